// Random convolution parameters, the convolution output shape and stored
// blobs of generated test layers.
#include <glog/logging.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "jfw/common.hpp"
#include "qynetu/conv_test_params.h"
#include "qynetu/utils.h"

namespace qynetu {

void gen_random_conv_parameter(jfw::ConvolutionParameter* param,
                               const std::vector<int>& input_shape, bool is_3d, bool per_channel) {
  if (is_3d) {
    JFW_CHECK_TEXT(input_shape.size() == 5, "input_shape.size() == 5");
  } else {
    JFW_CHECK_TEXT(input_shape.size() == 4, "input_shape.size() == 4");
  }
  param->clear_engine();
  param->clear_pad_h();
  param->clear_pad_w();
  param->clear_kernel_h();
  param->clear_kernel_w();
  param->clear_stride_h();
  param->clear_stride_w();
  param->clear_output_padding();
  param->clear_weight_filler();
  param->clear_bias_filler();
  param->set_axis(1);
  const size_t axes = input_shape.size() - 2;
  for (size_t a = 0; a < axes; ++a) {
    const int extent = input_shape[2 + a];
    param->add_kernel_size(rand() % extent + 1);
    param->add_stride(rand() % std::min(extent, 15) + 1);
    param->add_dilation(1);
  }
  // Leading pads of every axis, then trailing ones, each below its kernel.
  for (int round = 0; round < 2; ++round) {
    for (size_t a = 0; a < axes; ++a) {
      param->add_pad(rand() % static_cast<int>(param->kernel_size(static_cast<int>(a))));
    }
  }
  param->set_bias_term((rand() & 1) != 0);
  param->set_num_coeff(param->bias_term() ? 2 : 1);
  for (;;) {
    param->set_num_output(rand() % 256 + 1);
    param->set_group(1);
    param->set_force_nd_im2col(false);
    param->set_per_channel_en(per_channel);
    if (per_channel) {
      std::string shifts(param->num_output(), '\0');
      for (char& s : shifts) s = static_cast<char>(rand() % 32);
      param->set_rshift_per_layer(shifts);
    }
    param->set_use_winograd(false);
    std::vector<int> out = get_conv_output_shape(param, input_shape);
    if (get_tensor_size(out) < 2147483647u) return;
    LOG(WARNING) << "output_shape=" << get_shape_string(out, "[", "]")
                 << " is too big, try another OC!";
  }
}

std::vector<int> get_conv_output_shape(const jfw::ConvolutionParameter* param,
                                       const std::vector<int>& input_shape) {
  JFW_CHECK_TEXT(param->group() == 1, "param->group() == 1") << "FIXME: add support for group>1";
  JFW_CHECK_TEXT(input_shape[0] > 0, "input_shape[0] > 0") << "input N should > 0!";
  JFW_CHECK_TEXT(param->num_output() > 0, "param->num_output() > 0") << "output N should > 0!";
  std::vector<int> out{input_shape[0], static_cast<int>(param->num_output())};
  const int rank = static_cast<int>(input_shape.size());
  if (rank != 4 && rank != 5) JFW_FATAL() << "input tensor should be either NCHW or NCTHW!";
  const int axes = rank - 2;
  auto extent = [&](int a) {
    const int k = static_cast<int>(param->kernel_size(a));
    const int d = static_cast<int>(param->dilation(a));
    const int e = (k - 1) * (d - 1) + k;
    return (input_shape[2 + a] + static_cast<int>(param->pad(a)) +
            static_cast<int>(param->pad(a + axes)) - e) /
               static_cast<int>(param->stride(a)) +
           1;
  };
  if (rank == 5) {
    const int ot = extent(0);
    JFW_CHECK_TEXT(ot > 0, "ot > 0") << "Output T should be > 0!";
    out.push_back(ot);
  }
  const int oh = extent(axes - 2), ow = extent(axes - 1);
  JFW_CHECK_TEXT(oh > 0, "oh > 0") << "Output H should be > 0!";
  JFW_CHECK_TEXT(ow > 0, "ow > 0") << "Output W should be > 0!";
  out.push_back(oh);
  out.push_back(ow);
  return out;
}

}  // namespace qynetu
