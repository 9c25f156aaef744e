#include "conv_v2_builder.h"

#include <cstdint>

#include "asym_quant_common.h"
#include "qycompiler_if_quant.h"

// The checks print their conditions as written, size() against int.
#pragma GCC diagnostic ignored "-Wsign-compare"

namespace qylang {

namespace {

const void* host(const Tensor& t) { return t.get_memdata()->data(); }

}  // namespace

ConvV2Param::ConvV2Param(int groups, const std::vector<int>* p_stride,
                         const std::vector<int>* p_pad, const std::vector<int>* p_dilation,
                         ValueParam* input_zp, ValueParam* kernel_zp)
    : dh(1),
      dw(1),
      pad_h_t(0),
      pad_h_b(0),
      pad_w_l(0),
      pad_w_r(0),
      stride_h(1),
      stride_w(1),
      group(groups),
      has_bias(false),
      is_izp_const(true),
      izp_val(0),
      is_kzp_const(true),
      kzp_val(0) {
  if (p_stride != nullptr) {
    stride_h = (*p_stride)[0];
    stride_w = (*p_stride)[1];
  }
  if (p_pad != nullptr) {
    pad_h_t = (*p_pad)[0];
    pad_h_b = (*p_pad)[1];
    pad_w_l = (*p_pad)[2];
    pad_w_r = (*p_pad)[3];
  }
  if (p_dilation != nullptr) {
    dh = (*p_dilation)[0];
    dw = (*p_dilation)[1];
  }
  asym::take_zero_point(input_zp, &is_izp_const, &izp_val, &izp_vec);
  asym::take_zero_point(kernel_zp, &is_kzp_const, &kzp_val, &kzp_vec);
}

ConvV2Builder::ConvV2Builder(const std::vector<const Tensor*>& inputs,
                             std::vector<Tensor*>& outputs, int groups, int kh, int kw, int dh,
                             int dw, int pad_h_t, int pad_h_b, int pad_w_l, int pad_w_r,
                             int stride_h, int stride_w, bool has_bias, bool is_izp_const,
                             int izp_val, const std::vector<int>& izp_vec, bool is_kzp_const,
                             int kzp_val, const std::vector<int>& kzp_vec)
    : IRBuilder(inputs, outputs),
      groups_(groups),
      kh_(kh),
      kw_(kw),
      dh_(dh),
      dw_(dw),
      pad_h_t_(pad_h_t),
      pad_h_b_(pad_h_b),
      pad_w_l_(pad_w_l),
      pad_w_r_(pad_w_r),
      stride_h_(stride_h),
      stride_w_(stride_w),
      has_bias_(has_bias),
      is_izp_const_(is_izp_const),
      is_kzp_const_(is_kzp_const),
      kzp_val_(is_kzp_const ? kzp_val : 0),
      izp_val_(is_izp_const ? izp_val : 0) {
  if (!is_izp_const) izp_vec_ = izp_vec;
  if (!is_kzp_const) kzp_vec_ = kzp_vec;
}

void ConvV2Builder::pre_build() {
  QYLANG_ASYM_CONV2D_CHECK_WINDOW();
  QYLANG_CHECK(inputs_[1]->shape()[0] % groups_ == 0);
  QYLANG_CHECK(inputs_[1]->shape()[1] == inputs_[0]->channel() / groups_);
  QYLANG_ASYM_CONV2D_CHECK_OPERANDS(inputs_[1]->shape()[0]);
}

void ConvV2Builder::reshape() {
  const int kh_ext = dh_ * (kh_ - 1) + 1;
  const int kw_ext = dw_ * (kw_ - 1) + 1;
  const int oh = (inputs_[0]->shape()[2] + pad_h_t_ + pad_h_b_ - kh_ext) / stride_h_ + 1;
  const int ow = (inputs_[0]->shape()[3] + pad_w_l_ + pad_w_r_ - kw_ext) / stride_w_ + 1;
  QYLANG_CHECK(oh > 0 && ow > 0);
  outputs_[0]->reshape(inputs_[0]->shape()[0], inputs_[1]->shape()[0], oh, ow);
}

void ConvV2Builder::expand_zero_points() {
  asym::expand_zero_points(inputs_[0]->channel(), is_izp_const_, izp_val_, &izp_vec_, is_kzp_const_,
                           kzp_val_, &kzp_vec_);
}

void ConvV2Builder::compute() {
  expand_zero_points();
  const asym::Geometry g =
      asym::planar_geometry(groups_, kh_, kw_, dh_, dw_, pad_h_t_, pad_w_l_, stride_h_, stride_w_);
  asym::conv_compute(*inputs_[0], *inputs_[1], has_bias_ ? inputs_[2] : nullptr, *outputs_[0], g,
                     izp_vec_, kzp_vec_);
}

void ConvV2Builder::build_for_npu() {
  const Tensor& in = *inputs_[0];
  const Tensor& w = *inputs_[1];
  Tensor& out = *outputs_[0];
  const int oc = out.channel();
  const bool is_input_sign = in.get_dtype() == INT8;
  const bool is_weight_sign = w.get_dtype() == INT8;
  const bool is_bias_sign =
      !is_izp_const_ || izp_val_ != 0 || (has_bias_ && inputs_[2]->get_dtype() != UINT32);
  expand_zero_points();
  const bool has_bias = has_bias_ || is_bias_sign;
  // The input zero point folded over every tap of the window: the chip pads
  // with the zero point itself.
  const asym::Geometry g =
      asym::planar_geometry(groups_, kh_, kw_, dh_, dw_, pad_h_t_, pad_w_l_, stride_h_, stride_w_);
  const std::vector<int32> bias_v = asym::folded_bias(w, has_bias_ ? inputs_[2] : nullptr, oc, g,
                                                      izp_vec_, kzp_vec_, is_bias_sign, false);
  add_int8_asym_quant_conv_layer(
      p_qycompiler, const_cast<int*>(in.shape().data()), in.num_axes(), in.name().c_str(),
      const_cast<int*>(out.shape().data()), out.num_axes(), out.name().c_str(), out.name().c_str(),
      host(w), has_bias ? bias_v.data() : nullptr, kh_, kw_, groups_, pad_h_t_, pad_h_b_, pad_w_l_,
      pad_w_r_, stride_h_, stride_w_, dh_, dw_, has_bias, kzp_vec_.data(), !is_kzp_const_,
      izp_vec_.data(), !is_izp_const_, is_input_sign, is_weight_sign, is_bias_sign);
}

void conv_v2(const std::vector<Tensor*>& inputs, Tensor& output, const ConvV2Param& param) {
  std::vector<const Tensor*> srcs(inputs.begin(), inputs.end());
  std::vector<Tensor*> dsts{&output};
  QYLANG_CHECK(inputs.size() == 2 || inputs.size() == 3);
  QYLANG_CHECK(inputs[1]->num_axes() == 4);
  ConvV2Builder builder(srcs, dsts, param.group, inputs[1]->shape()[2], inputs[1]->shape()[3],
                        param.dh, param.dw, param.pad_h_t, param.pad_h_b, param.pad_w_l,
                        param.pad_w_r, param.stride_h, param.stride_w, param.has_bias,
                        param.is_izp_const, param.izp_val, param.izp_vec, param.is_kzp_const,
                        param.kzp_val, param.kzp_vec);
  builder.build();
}

}  // namespace qylang
