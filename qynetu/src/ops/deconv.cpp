// Deconvolution layers: the float transposed convolution (2-D and 3-D), the
// symmetric 8-bit form (one right shift for the layer) and the asymmetric
// form (zero points, int32 accumulator, per-channel requantisation).
#include <glog/logging.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "conv_geometry.h"
#include "deconv3d_builder.h"
#include "deconv_builder.h"
#include "deconv_v2_builder.h"
#include "held_layer.h"
#include "jfw/common.hpp"
#include "ops_elementwise.h"
#include "qynetu/base_op.h"
#include "qynetu/blob_tensor.h"
#include "qynetu/conv_test_params.h"
#include "qynetu/utils.h"
#include "session.h"
#include "stop_sites.h"

namespace qynetu {

namespace {

using DeconvLayer = jfw::DeconvolutionLayer<float>;

bool isDeconv3D(const jfw::ConvolutionParameter& param, const jfw::Blob<float>* bottom) {
  return is_3d_layer(param, bottom);
}

qylang::ConvParam getDeconvParam(const DeconvLayer& layer) { return conv2d_geometry(layer); }

}  // namespace

class Deconvolution : public BaseOp {
 public:
  explicit Deconvolution(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void*, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::deconv_log_qynetu_add_layer_fix8b_layer)
        << "qynetu: Deconvolution::add_layer_fix8b(): layer-name=" << name();
    cast_layer();
    QYNETU_LOG(INFO, Stop::deconv_log_version) << "version:" << static_cast<int>(param().version());
    if (param().version() == 10) {
      add_layer_quant_asymmetric(bottoms, tops);
    } else {
      add_layer_quant_symmetric(bottoms, tops);
    }
    return 0;
  }
  int add_layer_fp32(void*, const Blobs& bottoms, const Blobs& tops) override;
  void gen_test_layer_param(jfw::LayerParameter& layer_param,
                            std::vector<std::vector<int>>& bottom_shapes,
                            std::vector<jfw::blob_data_type>& bottom_dtypes,
                            std::vector<jfw::blob_type>& bottom_types,
                            std::vector<std::shared_ptr<float>>& bottom_data,
                            const std::string* layer_name,
                            const std::vector<std::string>* bottom_names,
                            const std::vector<std::string>* top_names, bool fast) override;
  std::string layer_param_brief_info(const jfw::LayerParameter& layer_param,
                                     const std::vector<std::vector<int>>& bottom_shapes,
                                     const std::vector<jfw::blob_data_type>& bottom_dtypes,
                                     const std::vector<jfw::blob_type>& bottom_types) override;

  void add_layer_quant_symmetric(const Blobs& bottoms, const Blobs& tops);
  void add_layer_quant_asymmetric(const Blobs& bottoms, const Blobs& tops);

 private:
  DeconvLayer& cast_layer() {
    auto* p = held_layer<DeconvLayer>(*this, Stop::deconv_p);
    return *p;
  }
  // The weights {C, outputs per group, kh, kw} fit the bottom, and the bias
  // (when the layer has one) holds one value per output channel: the
  // language reads both by these extents.
  void check_blobs(DeconvLayer& p, const jfw::Blob<float>& bottom) {
    const size_t need = p.get_bias_term_param() ? 2 : 1;
    QYNETU_REFUSE_UNLESS(p.blobs().size() >= need)
        << "layer '" << name() << "' (Deconvolution): " << p.blobs().size() << " weight blobs, "
        << need << " needed";
    const jfw::Blob<float>& w = *p.blobs()[0];
    QYNETU_REFUSE_UNLESS(w.num_axes() == bottom.num_axes() && w.shape(0) == bottom.shape(1))
        << "layer '" << name() << "' (Deconvolution): weight shape" << w.shape_string()
        << " does not fit the input shape" << bottom.shape_string();
    if (p.get_bias_term_param()) {
      const int64_t oc = int64_t(w.shape(1)) * p.get_groups_param();
      QYNETU_REFUSE_UNLESS(p.blobs()[1]->count() == oc)
          << "layer '" << name() << "' (Deconvolution): bias of " << p.blobs()[1]->count()
          << " values for " << oc << " output channels";
    }
  }
};

int Deconvolution::add_layer_fp32(void*, const Blobs& bottoms, const Blobs& tops) {
  QYNETU_LOG(INFO, Stop::deconv_log_qynetu_add_layer_fp32_layer)
      << "qynetu: Deconvolution::add_layer_fp32(): layer-name=" << name();
  DeconvLayer& p = cast_layer();
  if (bottoms.size() > 1) {
    printf("Cannot support bottom_size > 1");
    fflush(stdout);
    exit(-1);
  }
  check_blobs(p, *bottoms[0]);
  qylang::Tensor input = ToQylangTensor(bottoms[0], true, true, false);
  qylang::Tensor output = ToQylangTensor(tops[0], false, true, false);
  qylang::Tensor weight = ToQylangTensor(p.blobs()[0].get(), jfw::DTYPE_FP32, name() + "@weight");
  std::vector<qylang::Tensor*> inputs{&input, &weight};
  qylang::Tensor bias;
  if (p.get_bias_term_param()) {
    bias = ToQylangTensor(p.blobs()[1].get(), jfw::DTYPE_FP32, name() + "@bias");
    inputs.push_back(&bias);
  }
  if (isDeconv3D(p.layer_param().convolution_param(), bottoms[0])) {
    // The float form leaves the record's zero points unread.
    qylang::deconv3d(inputs, output, asymmetric_3d_record(p, *bottoms[0]));
  } else {
    qylang::deconv(inputs, output, getDeconvParam(p));
  }
  return 0;
}

void Deconvolution::add_layer_quant_symmetric(const Blobs& bottoms, const Blobs& tops) {
  QYNETU_LOG(INFO, Stop::deconv_log_qynetu_deconvolution) << "qynetu: Deconvolution"
                                                          << "add_layer_quant_symmetric";
  DeconvLayer& p = cast_layer();
  QYNETU_CHECK(Stop::deconv_bottoms_size_le_1, bottoms.size() <= 1)
      << "Cannot support bottom_size > 1\n";
  // The symmetric form has no 3-D deconvolution: building the 2-D one from
  // the leading values would compute another layer.
  QYNETU_REFUSE_UNLESS(bottoms[0]->num_axes() == 4)
      << "layer '" << name() << "' (Deconvolution): the symmetric 8-bit form takes a 4-axis input, "
      << "not" << bottoms[0]->shape_string();
  check_blobs(p, *bottoms[0]);
  const jfw::Blob<float>& w = *p.blobs()[0];
  // A shift outside 0..31 (such as the float marker 255) would scale every
  // result to zero or beyond the chip's shifter.
  QYNETU_REFUSE_UNLESS(w.rshiftNum() >= 0 && w.rshiftNum() <= 31)
      << "layer '" << name() << "' (Deconvolution): right shift " << w.rshiftNum()
      << " outside 0..31";
  qylang::Tensor input = ToQylangTensor(bottoms[0], true, false, false);
  qylang::Tensor output = ToQylangTensor(tops[0], false, false, false);
  qylang::Tensor weight = ToQylangTensor(
      &w, w.fixed_sign_type() != 0 ? jfw::DTYPE_INT8 : jfw::DTYPE_UINT8, name() + "@weight");
  std::vector<qylang::Tensor*> inputs{&input, &weight};
  qylang::Tensor bias;
  if (p.get_bias_term_param()) {
    const jfw::Blob<float>& b = *p.blobs()[1];
    bias = ToQylangTensor(&b, b.get_blob_dtype(), name() + "@bias");
    inputs.push_back(&bias);
  }
  qylang::ConvParam g = getDeconvParam(p);
  g.scale = std::ldexp(1.0, -w.rshiftNum());
  qylang::deconv(inputs, output, g);
}

void Deconvolution::add_layer_quant_asymmetric(const Blobs& bottoms, const Blobs& tops) {
  QYNETU_LOG(INFO, Stop::deconv_log_qynetu_deconvolution_2) << "qynetu: Deconvolution"
                                                            << "add_layer_quant_asymmetric";
  DeconvLayer& p = cast_layer();
  QYNETU_CHECK(Stop::deconv_bottoms_size_le_1_2, bottoms.size() <= 1)
      << "Cannot support bottom_size > 1\n";
  qylang::set_mode(qylang::COMPILE_TPU);
  const jfw::LayerParameter& lp = p.layer_param();
  const jfw::ConvolutionParameter& cp = lp.convolution_param();
  check_blobs(p, *bottoms[0]);
  qylang::Tensor input, weight, bias;
  std::vector<qylang::Tensor*> inputs;
  asymmetric_operands(p, bottoms[0], &input, &weight, &bias, &inputs);
  qylang::Tensor acc(tops[0]->get_blob_name() + "_int32", qylang::INT32);
  if (isDeconv3D(cp, bottoms[0])) {
    qylang::deconv3d(inputs, acc, asymmetric_3d_record(p, *bottoms[0]));
  } else {
    qylang::deconv_v2(inputs, acc, asymmetric_2d_record(p, *bottoms[0]));
  }

  // The top's type is not checked here, unlike the convolution's.
  const qylang::RequantInt32Param rq =
      per_channel_requant(p, p.blobs()[0]->channels() * p.get_groups_param());
  qylang::Tensor output = ToQylangTensor(tops[0], false, false, false);
  qylang::requant_int32(acc, output, rq, 2);
}

void Deconvolution::gen_test_layer_param(jfw::LayerParameter& layer_param,
                                         std::vector<std::vector<int>>& bottom_shapes,
                                         std::vector<jfw::blob_data_type>& bottom_dtypes,
                                         std::vector<jfw::blob_type>& bottom_types,
                                         std::vector<std::shared_ptr<float>>& bottom_data,
                                         const std::string* layer_name,
                                         const std::vector<std::string>* bottom_names,
                                         const std::vector<std::string>* top_names, bool fast) {
  static int counter = 0;
  gen_conv_test_layer("Deconvolution", true, counter, layer_param, bottom_shapes, bottom_dtypes,
                      bottom_types, bottom_data, layer_name, bottom_names, top_names, fast);
  jfw::ConvolutionParameter* p = layer_param.mutable_convolution_param();
  const int outputs = static_cast<int>(p->num_output());
  layer_param.set_version(jfw::LayerParameter::VERSION_10);
  for (int c = 0; c < outputs; ++c) {
    p->add_shift_per_channel(9);
    p->add_scale_per_channel(1);
  }
}

std::string Deconvolution::layer_param_brief_info(
    const jfw::LayerParameter& layer_param, const std::vector<std::vector<int>>& bottom_shapes,
    const std::vector<jfw::blob_data_type>& bottom_dtypes, const std::vector<jfw::blob_type>&) {
  const jfw::ConvolutionParameter& p = layer_param.convolution_param();
  const std::vector<int>& in = bottom_shapes[0];
  // The transposed convolution's own output: (i - 1) * s + dilated kernel
  // less both pads on every spatial axis.
  std::vector<int> out{in[0], static_cast<int>(p.num_output())};
  const int axes = static_cast<int>(in.size()) - 2;
  for (int a = 0; a < axes; ++a) {
    const int k = static_cast<int>(p.kernel_size(a)), d = static_cast<int>(p.dilation(a));
    out.push_back((in[2 + a] - 1) * static_cast<int>(p.stride(a)) + d * (k - 1) + 1 -
                  static_cast<int>(p.pad(a)) - static_cast<int>(p.pad(a + axes)));
  }
  return conv_test_layer_brief(layer_param, in, bottom_dtypes[0], out);
}

static OpReg qy_register_Deconvolution("Deconvolution",
                                       [](const std::shared_ptr<jfw::Layer<float>>& layer) {
                                         return std::unique_ptr<BaseOp>(new Deconvolution(layer));
                                       });

}  // namespace qynetu
