// Random convolution parameters, the convolution output shape and stored
// blobs of generated test layers.
#include <glog/logging.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "jfw/common.hpp"
#include "ops/test_layer_names.h"
#include "qynetu/base_op.h"
#include "qynetu/conv_test_params.h"
#include "qynetu/utils.h"
#include "stop_sites.h"

namespace qynetu {

// Fills param for an input of shape N, C and then two or three spatial extents, each of which must
// be at least 1 because it serves as a modulus. The kernel_size, stride, dilation and pad lists
// are appended to, so they must arrive empty. Values come from rand() in a fixed order; reordering
// the draws changes what a given seed produces.
void gen_random_conv_parameter(jfw::ConvolutionParameter* param,
                               const std::vector<int>& input_shape, bool is_3d, bool per_channel) {
  if (is_3d) {
    QYNETU_CHECK_TEXT(Stop::conv_test_params_input_shape_size_eq_5, input_shape.size() == 5,
                      "input_shape.size() == 5");
  } else {
    QYNETU_CHECK_TEXT(Stop::conv_test_params_input_shape_size_eq_4, input_shape.size() == 4,
                      "input_shape.size() == 4");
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
    // The kernel is 1 to extent and the dilation 1, so it fits the input even without padding. The
    // stride is also capped at 15: an extent of 8 allows strides 1 to 8, an extent of 100 allows 1
    // to 15.
    param->add_kernel_size(rand() % extent + 1);
    param->add_stride(rand() % std::min(extent, 15) + 1);
    param->add_dilation(1);
  }
  // Leading pads of every axis, then trailing ones, each below its kernel.
  for (int round = 0; round < 2; ++round) {
    for (size_t a = 0; a < axes; ++a) {
      // With two axes the list reads pad 0, pad 1 (leading), then pad 0, pad 1 (trailing), the
      // layout get_conv_output_shape indexes as a and a + axes. A kernel of 1 always gets pad 0.
      param->add_pad(rand() % static_cast<int>(param->kernel_size(static_cast<int>(a))));
    }
  }
  param->set_bias_term((rand() & 1) != 0);
  // Counts the stored coefficient blobs: the weight, plus the bias when there is one.
  param->set_num_coeff(param->bias_term() ? 2 : 1);
  // Only the output channel count, and the shifts that depend on it, are drawn again when the
  // output would reach 2^31-1 elements; kernel, stride and pads stay as first drawn.
  for (;;) {
    param->set_num_output(rand() % 256 + 1);
    param->set_group(1);
    param->set_force_nd_im2col(false);
    param->set_per_channel_en(per_channel);
    if (per_channel) {
      // One byte per output channel, each a shift of 0 to 31. The string is rebuilt in every round
      // so that its length keeps matching num_output.
      std::string shifts(param->num_output(), '\0');
      for (char& s : shifts) s = static_cast<char>(rand() % 32);
      param->set_rshift_per_layer(shifts);
    }
    param->set_use_winograd(false);
    std::vector<int> out = get_conv_output_shape(param, input_shape);
    if (get_tensor_size(out) < 2147483647u) return;
    QYNETU_LOG(WARNING, Stop::conv_test_params_log_output_shape)
        << "output_shape=" << get_shape_string(out, "[", "]") << " is too big, try another OC!";
  }
}

// Returns N, num_output and then the output extent of each spatial axis, in input order. Group
// must be 1 and the rank 4 or 5. All checks on the parameter lists come before extent() reads
// them.
std::vector<int> get_conv_output_shape(const jfw::ConvolutionParameter* param,
                                       const std::vector<int>& input_shape) {
  QYNETU_CHECK_TEXT(Stop::conv_test_params_param_group_eq_1, param->group() == 1,
                    "param->group() == 1")
      << "FIXME: add support for group>1";
  if (input_shape.empty())
    QYNETU_FATAL(Stop::conv_test_params_fatal_input_tensor_should_be_either)
        << "input tensor should be either NCHW or NCTHW!";
  QYNETU_CHECK_TEXT(Stop::conv_test_params_input_shape_0_gt_0, input_shape[0] > 0,
                    "input_shape[0] > 0")
      << "input N should > 0!";
  QYNETU_CHECK_TEXT(Stop::conv_test_params_param_num_output_gt_0, param->num_output() > 0,
                    "param->num_output() > 0")
      << "output N should > 0!";
  std::vector<int> out{input_shape[0], static_cast<int>(param->num_output())};
  const int rank = static_cast<int>(input_shape.size());
  if (rank != 4 && rank != 5)
    QYNETU_FATAL(Stop::conv_test_params_fatal_input_tensor_should_be_either_2)
        << "input tensor should be either NCHW or NCTHW!";
  const int axes = rank - 2;
  // One kernel, stride and dilation value per spatial axis, two pads.
  const struct {
    const char* name;
    int count, needed;
  } lists[] = {{"kernel_size", param->kernel_size_size(), axes},
               {"stride", param->stride_size(), axes},
               {"dilation", param->dilation_size(), axes},
               {"pad", param->pad_size(), 2 * axes}};
  // extent() indexes these lists without looking at their length, so a short one has to stop here.
  // Surplus entries are accepted and ignored.
  for (const auto& l : lists) {
    if (l.count < l.needed) {
      QYNETU_FATAL(Stop::conv_test_params_fatal_get_conv_output_shape)
          << "get_conv_output_shape: " << l.name << " holds " << l.count
          << " values where an input of rank " << rank << " needs " << l.needed;
    }
  }
  auto extent = [&](int a) {
    const int k = static_cast<int>(param->kernel_size(a));
    const int d = static_cast<int>(param->dilation(a));
    // Span of the kernel once d - 1 gaps are put between neighbours. Kernel 3 with dilation 2
    // spans 2 * 1 + 3 = 5; on an input of 8 with pads 1 and 1 and stride 2 the result is (10 - 5)
    // / 2 + 1 = 3.
    const int e = (k - 1) * (d - 1) + k;
    const int padded = input_shape[2 + a] + static_cast<int>(param->pad(a)) +
                       static_cast<int>(param->pad(a + axes));
    // The truncating division would make 1 of a kernel that does not fit.
    if (e > padded) {
      QYNETU_FATAL(Stop::conv_test_params_fatal_get_conv_output_shape_the)
          << "get_conv_output_shape: the dilated kernel " << e << " of spatial axis " << a
          << " is larger than the padded input " << padded;
    }
    const int s = static_cast<int>(param->stride(a));
    // Also keeps a zero stride out of the division below.
    if (s <= 0) {
      QYNETU_FATAL(Stop::conv_test_params_fatal_get_conv_output_shape_the_2)
          << "get_conv_output_shape: the stride " << s << " of spatial axis " << a
          << " must be at least 1";
    }
    return (padded - e) / s + 1;
  };
  if (rank == 5) {
    const int ot = extent(0);
    QYNETU_CHECK_TEXT(Stop::conv_test_params_ot_gt_0, ot > 0, "ot > 0")
        << "Output T should be > 0!";
    out.push_back(ot);
  }
  // The last two axes are height and width for both ranks: indices 0 and 1 for rank 4, 1 and 2 for
  // rank 5, where index 0 is T.
  const int oh = extent(axes - 2), ow = extent(axes - 1);
  QYNETU_CHECK_TEXT(Stop::conv_test_params_oh_gt_0, oh > 0, "oh > 0") << "Output H should be > 0!";
  QYNETU_CHECK_TEXT(Stop::conv_test_params_ow_gt_0, ow > 0, "ow > 0") << "Output W should be > 0!";
  out.push_back(oh);
  out.push_back(ow);
  return out;
}

// Generates one random convolution layer with its stored weight and optional bias. An empty
// bottom_shapes is filled with a shape made here; a given one must hold a single shape, whose rank
// then decides between 2-D and 3-D.
void gen_conv_test_layer(const std::string& type, bool transposed, int& counter,
                         jfw::LayerParameter& layer_param,
                         std::vector<std::vector<int>>& bottom_shapes,
                         std::vector<jfw::blob_data_type>& bottom_dtypes,
                         std::vector<jfw::blob_type>& bottom_types,
                         std::vector<std::shared_ptr<float>>& bottom_data,
                         const std::string* layer_name,
                         const std::vector<std::string>* bottom_names,
                         const std::vector<std::string>* top_names, bool fast) {
  // Drawn even when a given shape overrides it below; making the draw conditional would shift
  // every later rand() value for callers that pass a shape.
  const bool d3 = rand() % 3 == 0;
  begin_test_layer_names(layer_param, type, counter, layer_name, bottom_names, top_names,
                         {Stop::conv_test_params_bottom_names_size_eq_1,
                          "bottom_names->size() == 1", Stop::conv_test_params_top_names_size_eq_1});
  bool is_3d = d3;
  if (!bottom_shapes.empty()) {
    QYNETU_CHECK_TEXT(Stop::conv_test_params_bottom_shapes_size_eq_1, bottom_shapes.size() == 1,
                      "bottom_shapes.size() == 1");
    QYNETU_CHECK_TEXT(Stop::conv_test_params_bottom_shapes_0_size_eq,
                      bottom_shapes[0].size() == 4 || bottom_shapes[0].size() == 5,
                      "(bottom_shapes[0].size() == 4) || (bottom_shapes[0].size() == 5)")
        << "Currently only support bottom of rank 4 or 5";
    is_3d = bottom_shapes[0].size() == 5;
  } else if (transposed) {
    const unsigned r = d3 ? 5 : 4;
    bottom_shapes.push_back(
        gen_random_shape(r, r, fast ? 8 : 32, fast ? 8 : 256, fast ? 8 : 4096, 2147483647u));
  } else if (d3) {
    bottom_shapes.push_back(
        gen_random_shape(5, 5, fast ? 8 : 32, fast ? 8 : 256, fast ? 8 : 4096, 67108863u));
  } else {
    // Plain 2-D convolutions get this fixed shape, which limits their kernels and strides to 1 to
    // 8.
    bottom_shapes.push_back({1, 1, 8, 8});
  }
  take_one_8bit_neuron_bottom(bottom_dtypes, bottom_types, bottom_data);
  jfw::ConvolutionParameter* p = layer_param.mutable_convolution_param();
  // Per-channel shifts are requested for plain convolutions only, not for transposed ones.
  gen_random_conv_parameter(p, bottom_shapes[0], is_3d, !transposed);
  const int outputs = static_cast<int>(p->num_output());
  // Leaves the weight as blob 0, where conv_test_layer_brief looks for it, and the bias as blob 1.
  layer_param.clear_blobs();
  // Transposed-convolution weights hold the input channels first.
  std::vector<int> weight =
      transposed ? std::vector<int>{bottom_shapes[0][1], outputs}
                 : std::vector<int>{outputs, bottom_shapes[0][1]};
  // For 16 outputs, 4 input channels and a 3 x 5 kernel the shape is {16, 4, 3, 5}, or {4, 16, 3,
  // 5} when transposed.
  for (int k = 0; k < p->kernel_size_size(); ++k) weight.push_back(p->kernel_size(k));
  const int shift = rand() % 32;
  // The null data pointer makes append_one_blob_to_a_layer draw the values itself.
  append_one_blob_to_a_layer(layer_param, weight, jfw::DTYPE_INT8, shift, nullptr);
  if (p->bias_term())
    append_one_blob_to_a_layer(layer_param, {outputs}, jfw::DTYPE_INT16, 0, nullptr);
}

// Builds the one-line summary of a generated layer. Blob 0 must exist, and the weight and bias
// types are fixed text that has to follow the types gen_conv_test_layer stores.
std::string conv_test_layer_brief(const jfw::LayerParameter& layer_param,
                                  const std::vector<int>& bottom_shape,
                                  jfw::blob_data_type bottom_dtype,
                                  const std::vector<int>& output_shape) {
  std::vector<int> weight;
  for (auto d : layer_param.blobs(0).shape().dim()) weight.push_back(static_cast<int>(d));
  return "; input: " + get_shape_string(bottom_shape, "[", "]") + "," +
         get_dtype_string(bottom_dtype) + "; weight: " + get_shape_string(weight, "[", "]") +
         ",I8" + "; bias_term=" + (layer_param.convolution_param().bias_term() ? "1,I16" : "0") +
         "; output: " + get_shape_string(output_shape, "[", "]");
}

}  // namespace qynetu
