/*
 * Convolves 8-bit five-axis tensors with zero points on input and kernel and gives an unscaled
 * integer result. The parameter object gathers geometry and zero points, and the builder keeps
 * each zero point either as one constant or as a vector. Before the host computation or the core
 * layer is started, constants are spread into vectors, so that both paths hand the shared asym
 * helpers the same form. Both also need the output shape that reshape() sets.
 */
#include "conv3d_v2_builder.h"

#include "asym_quant_common.h"
#include "qycompiler_if_quant.h"

// The checks print their conditions as written, size() against int.
#pragma GCC diagnostic ignored "-Wsign-compare"

namespace qylang {

namespace {
const void* host(const Tensor& t) { return t.get_memdata()->data(); }
}  // namespace

// Null lists keep unit stride and dilation and zero padding; a list that is too short is refused,
// and extra entries are ignored. has_bias starts as false, so a caller passing three inputs has to
// set it, or conv3d_v2() rejects the input count.
Conv3DV2Param::Conv3DV2Param(int group, const std::vector<int>* stride, const std::vector<int>* pad,
                             const std::vector<int>* dilation, ValueParam* input_zp,
                             ValueParam* kernel_zp)
    : dilation_t(1),
      dilation_h(1),
      dilation_w(1),
      pad_t_0(0),
      pad_t_1(0),
      pad_h_0(0),
      pad_h_1(0),
      pad_w_0(0),
      pad_w_1(0),
      stride_t(1),
      stride_h(1),
      stride_w(1),
      group(group),
      has_bias(false),
      is_izp_const(true),
      izp_val(0),
      is_kzp_const(true),
      kzp_val(0) {
  if (stride != nullptr) {
    QYLANG_CHECK(stride->size() >= 3);
    stride_t = (*stride)[0], stride_h = (*stride)[1], stride_w = (*stride)[2];
  }
  if (pad != nullptr) {
    QYLANG_CHECK(pad->size() >= 6);
    pad_t_0 = (*pad)[0], pad_t_1 = (*pad)[1], pad_h_0 = (*pad)[2];
    pad_h_1 = (*pad)[3], pad_w_0 = (*pad)[4], pad_w_1 = (*pad)[5];
  }
  if (dilation != nullptr) {
    QYLANG_CHECK(dilation->size() >= 3);
    dilation_t = (*dilation)[0], dilation_h = (*dilation)[1], dilation_w = (*dilation)[2];
  }
  asym::take_zero_point(input_zp, &is_izp_const, &izp_val, &izp_vec);
  asym::take_zero_point(kernel_zp, &is_kzp_const, &kzp_val, &kzp_vec);
}

Conv3DV2Builder::Conv3DV2Builder(const std::vector<const Tensor*>& inputs,
                                 std::vector<Tensor*>& outputs, int groups, int kd, int kh, int kw,
                                 int dilation_d, int dilation_h, int dilation_w, int pad_d_0,
                                 int pad_d_1, int pad_h_0, int pad_h_1, int pad_w_0, int pad_w_1,
                                 int stride_d, int stride_h, int stride_w, bool has_bias,
                                 bool is_izp_const, int izp_val, const std::vector<int>& izp_vec,
                                 bool is_kzp_const, int kzp_val, const std::vector<int>& kzp_vec)
    : IRBuilder(inputs, outputs),
      groups_(groups),
      kd_(kd),
      kh_(kh),
      kw_(kw),
      dilation_d_(dilation_d),
      dilation_h_(dilation_h),
      dilation_w_(dilation_w),
      pad_d_0_(pad_d_0),
      pad_d_1_(pad_d_1),
      pad_h_0_(pad_h_0),
      pad_h_1_(pad_h_1),
      pad_w_0_(pad_w_0),
      pad_w_1_(pad_w_1),
      stride_d_(stride_d),
      stride_h_(stride_h),
      stride_w_(stride_w),
      has_bias_(has_bias),
      is_izp_const_(is_izp_const),
      is_kzp_const_(is_kzp_const),
      kzp_val_(is_kzp_const ? kzp_val : 0),
      izp_val_(is_izp_const ? izp_val : 0) {
  // Just the form in use is kept: a constant leaves the vector empty until expand_zero_points(),
  // and a vector leaves the scalar at 0.
  if (!is_izp_const) izp_vec_ = izp_vec;
  if (!is_kzp_const) kzp_vec_ = kzp_vec;
}

void Conv3DV2Builder::pre_build() {
  QYLANG_CHECK(inputs_[0] != outputs_[0]);
  QYLANG_CHECK(inputs_.size() == (has_bias_ ? 3u : 2u));
  QYLANG_CHECK_GT(kd_, 0);
  QYLANG_CHECK_GT(kh_, 0);
  QYLANG_CHECK_GT(kw_, 0);
  QYLANG_CHECK_GT(stride_d_, 0);
  QYLANG_CHECK_GT(stride_h_, 0);
  QYLANG_CHECK_GT(stride_w_, 0);
  QYLANG_CHECK_GE(pad_d_0_, 0);
  QYLANG_CHECK_GE(pad_d_1_, 0);
  QYLANG_CHECK_GE(pad_h_0_, 0);
  QYLANG_CHECK_GE(pad_h_1_, 0);
  QYLANG_CHECK_GE(pad_w_0_, 0);
  QYLANG_CHECK_GE(pad_w_1_, 0);
  QYLANG_CHECK_GE(groups_, 0);
  // Zero passes the check above, so it is stopped here, before the remainders below divide by it.
  QYLANG_CHECK(groups_ > 0);
  QYLANG_CHECK(inputs_[0]->num_axes() == 5);
  QYLANG_CHECK(inputs_[1]->num_axes() == 5);
  QYLANG_CHECK(inputs_[0]->channel() % groups_ == 0);
  QYLANG_CHECK(inputs_[1]->shape()[0] % groups_ == 0);
  QYLANG_CHECK(inputs_[1]->shape()[1] == inputs_[0]->channel() / groups_);
  QYLANG_CHECK(inputs_[0]->get_dtype() == INT8 || inputs_[0]->get_dtype() == UINT8);
  QYLANG_CHECK(inputs_[1]->get_dtype() == INT8 || inputs_[1]->get_dtype() == UINT8);
  if (has_bias_) {
    QYLANG_CHECK(inputs_[2]->get_dtype() == INT32 || inputs_[2]->get_dtype() == UINT32);
    if (inputs_[2]->num_axes() == 1) {
      QYLANG_CHECK(inputs_[2]->shape()[0] == inputs_[1]->shape()[0]);
    } else if (inputs_[2]->num_axes() == 5) {
      QYLANG_CHECK(inputs_[2]->shape()[1] == inputs_[1]->shape()[0]);
      // Together with the channel check this forces the other four axes to 1, so the bias holds
      // one value per output channel.
      QYLANG_CHECK(inputs_[2]->count() == inputs_[1]->shape()[0]);
    } else {
      QYLANG_CHECK(0);
    }
  }
  asym::check_zero_points(*inputs_[0], *inputs_[1], is_izp_const_, izp_val_, izp_vec_,
                          is_kzp_const_, kzp_val_, kzp_vec_);
  // The sign expected of the result comes from the same helper that build_for_npu() asks when it
  // chooses the bias sign, so both follow one rule.
  asym::check_result_type(
      *outputs_[0], asym::result_signed(*inputs_[0], *inputs_[1], has_bias_ ? inputs_[2] : nullptr,
                                        is_izp_const_, izp_val_, is_kzp_const_, kzp_val_));
}

void Conv3DV2Builder::reshape() {
  const Tensor& in = *inputs_[0];
  const int kde = dilation_d_ * (kd_ - 1) + 1, khe = dilation_h_ * (kh_ - 1) + 1,
            kwe = dilation_w_ * (kw_ - 1) + 1;
  // Depth 9 with pads 1 and 1, kernel span 3 and stride 2 gives (11 - 3) / 2 + 1 = 5.
  const int od = (in.shape(2) + pad_d_0_ + pad_d_1_ - kde) / stride_d_ + 1;
  const int oh = (in.shape(3) + pad_h_0_ + pad_h_1_ - khe) / stride_h_ + 1;
  const int ow = (in.shape(4) + pad_w_0_ + pad_w_1_ - kwe) / stride_w_ + 1;
  QYLANG_CHECK(od > 0 && oh > 0 && ow > 0);
  outputs_[0]->reshape(in.shape(0), inputs_[1]->shape(0), od, oh, ow);
}

// Spreads a constant to one entry per input channel, for the kernel's zero point as well: 5 with 4
// channels becomes {5, 5, 5, 5}. The flags stay as they were and assign() replaces the contents,
// so calling it again gives the same vectors.
void Conv3DV2Builder::expand_zero_points() {
  const size_t ic = static_cast<size_t>(inputs_[0]->channel());
  if (is_kzp_const_) kzp_vec_.assign(ic, kzp_val_);
  if (is_izp_const_) izp_vec_.assign(ic, izp_val_);
}

// Just the leading pads are handed on; the trailing ones are already reflected in the output's
// shape.
asym::Geometry Conv3DV2Builder::geometry() const {
  return {groups_,
          {kd_, kh_, kw_},
          {dilation_d_, dilation_h_, dilation_w_},
          {pad_d_0_, pad_h_0_, pad_w_0_},
          {stride_d_, stride_h_, stride_w_}};
}

void Conv3DV2Builder::compute() {
  // Has to come first, because a constant zero point has left its vector empty up to here.
  expand_zero_points();
  asym::conv_compute(*inputs_[0], *inputs_[1], has_bias_ ? inputs_[2] : nullptr, *outputs_[0],
                     geometry(), izp_vec_, kzp_vec_);
}

void Conv3DV2Builder::build_for_npu() {
  const Tensor& in = *inputs_[0];
  const Tensor& w = *inputs_[1];
  Tensor& out = *outputs_[0];
  const int oc = out.channel();
  const Tensor* bias = has_bias_ ? inputs_[2] : nullptr;
  const bool izp_zero = is_izp_const_ && izp_val_ == 0;
  // The bias counts as unsigned just when it is UINT32 and the input zero point is a constant 0;
  // has_bias_ is tested before the pointer is followed, since bias may be null. A UINT32 bias with
  // an input zero point of 3 is therefore passed as signed.
  bool is_bias_sign = !(izp_zero && has_bias_ && bias->get_dtype() == UINT32);
  // An unsigned result without a bias gets no bias at all, so that the
  // core types the layer's output UINT32 as well.
  if (!has_bias_ &&
      !asym::result_signed(in, w, bias, is_izp_const_, izp_val_, is_kzp_const_, kzp_val_)) {
    is_bias_sign = false;
  }
  expand_zero_points();
  const std::vector<int32> bias_v =
      asym::folded_bias(w, bias, oc, geometry(), izp_vec_, kzp_vec_, is_bias_sign, false);
  // A layer without a bias input still gets one when the result is signed, because folded_bias()
  // also takes the zero points into account. With no bias and an unsigned result, both the flag
  // and the pointer stay empty.
  const bool pass_bias = has_bias_ || is_bias_sign;
  add_int8_asym_quant_conv3d_layer(
      p_qycompiler, const_cast<int*>(in.shape().data()), in.num_axes(), in.name().c_str(),
      const_cast<int*>(out.shape().data()), out.num_axes(), out.name().c_str(), out.name().c_str(),
      host(w), pass_bias ? bias_v.data() : nullptr, kd_, kh_, kw_, groups_, pad_d_0_, pad_d_1_,
      pad_h_0_, pad_h_1_, pad_w_0_, pad_w_1_, stride_d_, stride_h_, stride_w_, dilation_d_,
      dilation_h_, dilation_w_, pass_bias, kzp_vec_.data(), !is_kzp_const_, izp_vec_.data(),
      !is_izp_const_, in.get_dtype() == INT8, w.get_dtype() == INT8, is_bias_sign);
}

void conv3d_v2(const std::vector<Tensor*>& inputs, Tensor& output, const Conv3DV2Param& param) {
  std::vector<const Tensor*> srcs(inputs.begin(), inputs.end());
  std::vector<Tensor*> dsts{&output};
  QYLANG_CHECK(inputs.size() == (param.has_bias ? 3u : 2u));
  // The kernel's extents are read from axes 2 to 4 before the builder's own checks run, so its
  // rank is tested here.
  QYLANG_CHECK(inputs[1]->num_axes() == 5);
  Conv3DV2Builder builder(srcs, dsts, param.group, inputs[1]->shape(2), inputs[1]->shape(3),
                          inputs[1]->shape(4), param.dilation_t, param.dilation_h, param.dilation_w,
                          param.pad_t_0, param.pad_t_1, param.pad_h_0, param.pad_h_1, param.pad_w_0,
                          param.pad_w_1, param.stride_t, param.stride_h, param.stride_w,
                          param.has_bias, param.is_izp_const, param.izp_val, param.izp_vec,
                          param.is_kzp_const, param.kzp_val, param.kzp_vec);
  builder.build();
}

}  // namespace qylang
