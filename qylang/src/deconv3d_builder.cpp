#include "deconv3d_builder.h"

#include <vector>

#include "asym_quant_common.h"
#include "conv3d_builder.h"
#include "half_types.h"
#include "qycompiler_if.h"
#include "qycompiler_if_quant.h"

namespace qylang {

namespace {

const void* host(const Tensor& t) { return t.get_memdata()->data(); }

bool is_float_type(DataType t) { return t == FLOAT32 || t == FLOAT16 || t == BF16; }

// Host data widened to float (the core's float 3-D layers take float
// coefficients).
std::vector<float> as_floats(const Tensor& t) {
  std::vector<float> out(static_cast<size_t>(t.count()));
  const void* d = host(t);
  for (size_t i = 0; i < out.size(); ++i) {
    if (t.get_dtype() == FLOAT16) {
      out[i] = static_cast<float>(static_cast<const fp16*>(d)[i]);
    } else if (t.get_dtype() == BF16) {
      out[i] = static_cast<float>(static_cast<const bf16*>(d)[i]);
    } else {
      out[i] = static_cast<const float*>(d)[i];
    }
  }
  return out;
}

}  // namespace

Deconv3DBuilder::Deconv3DBuilder(const std::vector<const Tensor*>& inputs,
                                 std::vector<Tensor*>& outputs, int groups, int kt, int kh, int kw,
                                 int dt, int dh, int dw, int pad_t_0, int pad_t_1, int pad_h_0,
                                 int pad_h_1, int pad_w_0, int pad_w_1, int stride_t, int stride_h,
                                 int stride_w, bool has_bias, bool is_izp_const, int izp_val,
                                 const std::vector<int>& izp_vec, bool is_kzp_const, int kzp_val,
                                 const std::vector<int>& kzp_vec)
    : IRBuilder(inputs, outputs),
      groups_(groups),
      kt_(kt),
      kh_(kh),
      kw_(kw),
      dt_(dt),
      dh_(dh),
      dw_(dw),
      pad_t_0_(pad_t_0),
      pad_t_1_(pad_t_1),
      pad_h_0_(pad_h_0),
      pad_h_1_(pad_h_1),
      pad_w_0_(pad_w_0),
      pad_w_1_(pad_w_1),
      stride_t_(stride_t),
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

void Deconv3DBuilder::pre_build() {
  QYLANG_CHECK(inputs_[0] != outputs_[0]);
  QYLANG_CHECK(inputs_.size() == (has_bias_ ? 3u : 2u));
  QYLANG_CHECK_GT(kt_, 0);
  QYLANG_CHECK_GT(kh_, 0);
  QYLANG_CHECK_GT(kw_, 0);
  QYLANG_CHECK_GT(stride_t_, 0);
  QYLANG_CHECK_GT(stride_h_, 0);
  QYLANG_CHECK_GT(stride_w_, 0);
  QYLANG_CHECK_GE(pad_t_0_, 0);
  QYLANG_CHECK_GE(pad_t_1_, 0);
  QYLANG_CHECK_GE(pad_h_0_, 0);
  QYLANG_CHECK_GE(pad_h_1_, 0);
  QYLANG_CHECK_GE(pad_w_0_, 0);
  QYLANG_CHECK_GE(pad_w_1_, 0);
  QYLANG_CHECK_GE(groups_, 0);
  QYLANG_CHECK(groups_ > 0);
  QYLANG_CHECK(inputs_[0]->num_axes() == 5);
  QYLANG_CHECK(inputs_[1]->num_axes() == 5);
  QYLANG_CHECK(inputs_[0]->channel() % groups_ == 0);
  QYLANG_CHECK(inputs_[1]->shape()[0] == inputs_[0]->channel());
  const int oc = inputs_[1]->shape()[1] * groups_;
  if (has_bias_) {
    if (inputs_[2]->num_axes() == 1) {
      QYLANG_CHECK(inputs_[2]->shape()[0] == inputs_[1]->shape()[1] * groups_);
    } else if (inputs_[2]->num_axes() == 5) {
      QYLANG_CHECK(inputs_[2]->shape()[1] == inputs_[1]->shape()[1] * groups_);
    } else {
      QYLANG_CHECK(0);
    }
    QYLANG_CHECK(inputs_[2]->count() == oc);
  }
  const DataType in_t = inputs_[0]->get_dtype(), w_t = inputs_[1]->get_dtype();
  QYLANG_CHECK(is_float_type(in_t) || in_t == INT8 || in_t == UINT8);
  if (is_float_type(in_t)) {
    QYLANG_CHECK(w_t == in_t);
    if (has_bias_) QYLANG_CHECK(inputs_[2]->get_dtype() == in_t);
    QYLANG_CHECK(outputs_[0]->get_dtype() == in_t);
    return;
  }
  QYLANG_CHECK(w_t == INT8 || w_t == UINT8);
  if (has_bias_) {
    QYLANG_CHECK(inputs_[2]->get_dtype() == INT32 || inputs_[2]->get_dtype() == UINT32);
  }
  asym::check_zero_points(*inputs_[0], *inputs_[1], is_izp_const_, izp_val_, izp_vec_,
                          is_kzp_const_, kzp_val_, kzp_vec_);
  asym::check_result_type(
      *outputs_[0], asym::result_signed(*inputs_[0], *inputs_[1], has_bias_ ? inputs_[2] : nullptr,
                                        is_izp_const_, izp_val_, is_kzp_const_, kzp_val_));
}

void Deconv3DBuilder::reshape() {
  const Tensor& in = *inputs_[0];
  const int kt_ext = dt_ * (kt_ - 1) + 1, kh_ext = dh_ * (kh_ - 1) + 1,
            kw_ext = dw_ * (kw_ - 1) + 1;
  const int ot = (in.shape(2) - 1) * stride_t_ + kt_ext - pad_t_1_ - pad_t_0_;
  const int oh = (in.shape(3) - 1) * stride_h_ + kh_ext - pad_h_1_ - pad_h_0_;
  const int ow = (in.shape(4) - 1) * stride_w_ + kw_ext - pad_w_0_ - pad_w_1_;
  QYLANG_CHECK(ot > 0 && oh > 0 && ow > 0);
  outputs_[0]->reshape(in.shape(0), inputs_[1]->shape(1) * groups_, ot, oh, ow);
}

// The transposed convolution as a convolution: zeros inserted between the
// input's elements, the padding complemented to the kernel extent (a
// negative complement crops), and the kernel rotated in every plane with
// its channel axes swapped within each group.
template <typename T>
void Deconv3DBuilder::calc_float() {
  const Tensor& in = *inputs_[0];
  const Tensor& wt = *inputs_[1];
  Tensor& out = *outputs_[0];
  const int n = in.shape(0), ic = in.shape(1), oc = out.shape(1);
  const int icg = ic / groups_, ocg = oc / groups_;
  const int k[3] = {kt_, kh_, kw_}, dil[3] = {dt_, dh_, dw_},
            st[3] = {stride_t_, stride_h_, stride_w_};
  const int p0[3] = {pad_t_0_, pad_h_0_, pad_w_0_};
  const int is[3] = {in.shape(2), in.shape(3), in.shape(4)};
  int front[3], ext[3];
  for (int a = 0; a < 3; ++a) {
    const int kext = dil[a] * (k[a] - 1) + 1;
    front[a] = kext - p0[a] - 1;
    ext[a] = out.shape(2 + a) + kext - 1;
  }
  const T zero = T(0);
  std::vector<T> expanded(static_cast<size_t>(n) * ic * ext[0] * ext[1] * ext[2], zero);
  const T* src = static_cast<const T*>(host(in));
  for (int64 bc = 0; bc < static_cast<int64>(n) * ic; ++bc) {
    for (int z = 0; z < ext[0]; ++z) {
      const int qz = z - front[0];
      if (qz < 0 || qz % st[0] != 0 || qz / st[0] >= is[0]) continue;
      for (int y = 0; y < ext[1]; ++y) {
        const int qy = y - front[1];
        if (qy < 0 || qy % st[1] != 0 || qy / st[1] >= is[1]) continue;
        for (int x = 0; x < ext[2]; ++x) {
          const int qx = x - front[2];
          if (qx < 0 || qx % st[2] != 0 || qx / st[2] >= is[2]) continue;
          expanded[static_cast<size_t>(((bc * ext[0] + z) * ext[1] + y) * ext[2] + x)] =
              src[((bc * is[0] + qz / st[0]) * is[1] + qy / st[1]) * is[2] + qx / st[2]];
        }
      }
    }
  }
  const int64 taps = static_cast<int64>(kt_) * kh_ * kw_;
  std::vector<T> kernel(static_cast<size_t>(wt.count()));
  const T* w = static_cast<const T*>(host(wt));
  for (int g = 0; g < groups_; ++g) {
    for (int o = 0; o < ocg; ++o) {
      for (int ci = 0; ci < icg; ++ci) {
        const T* plane = w + ((static_cast<int64>(g) * icg + ci) * ocg + o) * taps;
        T* dst = kernel.data() + ((static_cast<int64>(g) * ocg + o) * icg + ci) * taps;
        for (int64 i = 0; i < taps; ++i) dst[i] = plane[taps - 1 - i];
      }
    }
  }
  Conv3dShape s;
  s.in[0] = n, s.in[1] = ic, s.in[2] = ext[0], s.in[3] = ext[1], s.in[4] = ext[2];
  s.weight[0] = oc, s.weight[1] = icg, s.weight[2] = kt_, s.weight[3] = kh_, s.weight[4] = kw_;
  for (int a = 0; a < 5; ++a) s.out[a] = out.shape(a);
  s.groups = groups_;
  for (int a = 0; a < 3; ++a) s.dilation[a] = dil[a], s.stride[a] = 1;
  for (int a = 0; a < 6; ++a) s.pad[a] = 0;
  T* dst = static_cast<T*>(out.get_memdata()->data());
  conv3d_reference<T>(expanded.data(), kernel.data(), dst, s);
  if (!has_bias_) return;
  const T* bias = static_cast<const T*>(host(*inputs_[2]));
  const int64 plane = static_cast<int64>(out.shape(2)) * out.shape(3) * out.shape(4);
  for (int64 i = 0; i < out.count(); ++i) dst[i] = dst[i] + bias[(i / plane) % oc];
}

void Deconv3DBuilder::compute() {
  const DataType t = inputs_[0]->get_dtype();
  if (t == FLOAT32) return calc_float<float>();
  if (t == FLOAT16) return calc_float<fp16>();
  if (t == BF16) return calc_float<bf16>();
  const size_t ic = static_cast<size_t>(inputs_[0]->channel());
  if (is_izp_const_) izp_vec_.assign(ic, izp_val_);
  if (is_kzp_const_) kzp_vec_.assign(ic, kzp_val_);
  const asym::Geometry g{groups_,
                         {kt_, kh_, kw_},
                         {dt_, dh_, dw_},
                         {pad_t_0_, pad_h_0_, pad_w_0_},
                         {stride_t_, stride_h_, stride_w_}};
  asym::deconv_compute(*inputs_[0], *inputs_[1], has_bias_ ? inputs_[2] : nullptr, *outputs_[0], g,
                       izp_vec_, kzp_vec_);
}

void Deconv3DBuilder::build_for_npu() {
  const Tensor& in = *inputs_[0];
  const Tensor& w = *inputs_[1];
  Tensor& out = *outputs_[0];
  if (is_float_type(in.get_dtype())) {
    const std::string layer_name = out.name() + "@layer";
    const std::vector<float> weight = as_floats(w);
    const std::vector<float> bias = has_bias_ ? as_floats(*inputs_[2]) : std::vector<float>();
    add_deconv3d_layer(p_qycompiler, in.shape().data(), in.num_axes(), in.name().c_str(),
                       out.shape().data(), out.num_axes(), out.name().c_str(), layer_name.c_str(),
                       weight.data(), has_bias_ ? bias.data() : nullptr, kt_, kh_, kw_, groups_,
                       pad_t_0_, pad_t_1_, pad_h_0_, pad_h_1_, pad_w_0_, pad_w_1_, stride_t_,
                       stride_h_, stride_w_, dt_, dh_, dw_, has_bias_);
    return;
  }
  const Tensor* bias = has_bias_ ? inputs_[2] : nullptr;
  const bool izp_zero = is_izp_const_ && izp_val_ == 0;
  bool is_bias_sign = !(izp_zero && has_bias_ && bias->get_dtype() == UINT32);
  // An unsigned result without a bias gets no bias at all, so that the
  // core types the layer's output UINT32 as well.
  if (!has_bias_ &&
      !asym::result_signed(in, w, bias, is_izp_const_, izp_val_, is_kzp_const_, kzp_val_)) {
    is_bias_sign = false;
  }
  const size_t ic = static_cast<size_t>(in.channel());
  if (is_kzp_const_) kzp_vec_.assign(ic, kzp_val_);
  if (is_izp_const_) izp_vec_.assign(ic, izp_val_);
  const asym::Geometry g{groups_,
                         {kt_, kh_, kw_},
                         {dt_, dh_, dw_},
                         {pad_t_0_, pad_h_0_, pad_w_0_},
                         {stride_t_, stride_h_, stride_w_}};
  const std::vector<int32> bias_v =
      asym::folded_bias(w, bias, out.channel(), g, izp_vec_, kzp_vec_, is_bias_sign, true);
  const bool pass_bias = has_bias_ || is_bias_sign;
  add_int8_asym_quant_deconv3d_layer(
      p_qycompiler, const_cast<int*>(in.shape().data()), in.num_axes(), in.name().c_str(),
      const_cast<int*>(out.shape().data()), out.num_axes(), out.name().c_str(), out.name().c_str(),
      host(w), pass_bias ? bias_v.data() : nullptr, kt_, kh_, kw_, groups_, pad_t_0_, pad_t_1_,
      pad_h_0_, pad_h_1_, pad_w_0_, pad_w_1_, stride_t_, stride_h_, stride_w_, dt_, dh_, dw_,
      pass_bias, kzp_vec_.data(), !is_kzp_const_, izp_vec_.data(), !is_izp_const_,
      in.get_dtype() == INT8, w.get_dtype() == INT8, is_bias_sign);
}

void deconv3d(const std::vector<Tensor*>& inputs, Tensor& output, const Conv3DV2Param& param) {
  std::vector<const Tensor*> srcs(inputs.begin(), inputs.end());
  std::vector<Tensor*> dsts{&output};
  QYLANG_CHECK(inputs.size() == (param.has_bias ? 3u : 2u));
  QYLANG_CHECK(inputs[1]->num_axes() == 5);
  Deconv3DBuilder builder(srcs, dsts, param.group, inputs[1]->shape(2), inputs[1]->shape(3),
                          inputs[1]->shape(4), param.dilation_t, param.dilation_h, param.dilation_w,
                          param.pad_t_0, param.pad_t_1, param.pad_h_0, param.pad_h_1, param.pad_w_0,
                          param.pad_w_1, param.stride_t, param.stride_h, param.stride_w,
                          param.has_bias, param.is_izp_const, param.izp_val, param.izp_vec,
                          param.is_kzp_const, param.kzp_val, param.kzp_vec);
  builder.build();
}

}  // namespace qylang
