/*
 * Builds a quantized 2D transposed convolution with zero points for input and kernel, each given
 * as one constant or as a vector. The free function at the end checks the operand list, fills a
 * builder from the parameters and runs it. The builder derives the output shape, then has two ways
 * to produce a result: computing on host tensors, or emitting a layer into the compiler handle.
 * Both first expand the zero points in the member vectors and use the same geometry.
 */
#include "deconv_v2_builder.h"

#include "asym_quant_common.h"
#include "qycompiler_if_quant.h"

namespace qylang {

namespace {
const void* host(const Tensor& t) { return t.get_memdata()->data(); }
}  // namespace

DeconvV2Builder::DeconvV2Builder(const std::vector<const Tensor*>& inputs,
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
  // A vector is stored just for the non-constant case, while the matching scalar is then forced to
  // 0, so the scalar means nothing unless its flag is set.
  if (!is_izp_const) izp_vec_ = izp_vec;
  if (!is_kzp_const) kzp_vec_ = kzp_vec;
}

void DeconvV2Builder::pre_build() {
  QYLANG_ASYM_CONV2D_CHECK_WINDOW();
  // Weight axis 0 holds input channels and axis 1 holds output channels per group, the reverse of
  // a normal convolution, hence the multiplication by groups below.
  QYLANG_CHECK(inputs_[1]->shape()[0] == inputs_[0]->channel());
  QYLANG_ASYM_CONV2D_CHECK_OPERANDS(inputs_[1]->shape()[1] * groups_);
}

// Inverts the convolution size formula. With input height 16, stride 2, kernel 4, dilation 1 and
// pads 1 and 1, the height is 15 * 2 + 4 - 2 = 32. Large pads can push the result to zero or
// below, which the check rejects.
void DeconvV2Builder::reshape() {
  const int kh_ext = dh_ * (kh_ - 1) + 1;
  const int kw_ext = dw_ * (kw_ - 1) + 1;
  const int oh = (inputs_[0]->shape(2) - 1) * stride_h_ + kh_ext - pad_h_b_ - pad_h_t_;
  const int ow = (inputs_[0]->shape(3) - 1) * stride_w_ + kw_ext - pad_w_l_ - pad_w_r_;
  QYLANG_CHECK(oh > 0 && ow > 0);
  outputs_[0]->reshape(inputs_[0]->shape(0), inputs_[1]->shape(1) * groups_, oh, ow);
}

void DeconvV2Builder::compute() {
  asym::expand_zero_points(inputs_[0]->channel(), is_izp_const_, izp_val_, &izp_vec_, is_kzp_const_,
                           kzp_val_, &kzp_vec_);
  // Geometry takes the top and left pads alone; the bottom and right pads act here through the
  // output size set in reshape.
  const asym::Geometry g =
      asym::planar_geometry(groups_, kh_, kw_, dh_, dw_, pad_h_t_, pad_w_l_, stride_h_, stride_w_);
  asym::deconv_compute(*inputs_[0], *inputs_[1], has_bias_ ? inputs_[2] : nullptr, *outputs_[0], g,
                       izp_vec_, kzp_vec_);
}

void DeconvV2Builder::build_for_npu() {
  const Tensor& in = *inputs_[0];
  const Tensor& w = *inputs_[1];
  Tensor& out = *outputs_[0];
  asym::expand_zero_points(in.channel(), is_izp_const_, izp_val_, &izp_vec_, is_kzp_const_,
                           kzp_val_, &kzp_vec_);
  // A per-channel input zero point must be tested by its flag, because its scalar is 0. With a
  // constant 0 and no bias operand, a null bias is passed below.
  const bool fold = !is_izp_const_ || izp_val_ != 0;
  const asym::Geometry g =
      asym::planar_geometry(groups_, kh_, kw_, dh_, dw_, pad_h_t_, pad_w_l_, stride_h_, stride_w_);
  const std::vector<int32> bias = asym::folded_bias(
      w, has_bias_ ? inputs_[2] : nullptr, out.channel(), g, izp_vec_, kzp_vec_, fold, true);
  const bool pass_bias = has_bias_ || fold;
  add_int8_asym_quant_deconv_layer(
      p_qycompiler, const_cast<int*>(in.shape().data()), in.num_axes(), in.name().c_str(),
      const_cast<int*>(out.shape().data()), out.num_axes(), out.name().c_str(), host(w),
      pass_bias ? bias.data() : nullptr, kh_, kw_, groups_, pad_h_t_, pad_h_b_, pad_w_l_, pad_w_r_,
      stride_h_, stride_w_, dh_, dw_, kzp_vec_.data(), !is_kzp_const_, izp_vec_.data(),
      !is_izp_const_, static_cast<DATA_TYPE_T>(in.get_dtype()),
      static_cast<DATA_TYPE_T>(w.get_dtype()), DTYPE_INT32,
      static_cast<DATA_TYPE_T>(out.get_dtype()));
}

void deconv_v2(const std::vector<Tensor*>& inputs, Tensor& output, const ConvV2Param& param) {
  std::vector<const Tensor*> srcs(inputs.begin(), inputs.end());
  std::vector<Tensor*> dsts{&output};
  QYLANG_CHECK(inputs.size() == 2 || inputs.size() == 3);
  QYLANG_CHECK(inputs[1]->num_axes() == 4);
  DeconvV2Builder builder(srcs, dsts, param.group, inputs[1]->shape(2), inputs[1]->shape(3),
                          param.dh, param.dw, param.pad_h_t, param.pad_h_b, param.pad_w_l,
                          param.pad_w_r, param.stride_h, param.stride_w, param.has_bias,
                          param.is_izp_const, param.izp_val, param.izp_vec, param.is_kzp_const,
                          param.kzp_val, param.kzp_vec);
  builder.build();
}

}  // namespace qylang
