#include "conv_v2_builder.h"

#include <cstdint>

#include "qycompiler_if_quant.h"
#include "zero_point.h"

// The checks print their conditions as written, size() against int.
#pragma GCC diagnostic ignored "-Wsign-compare"

namespace qylang {

namespace {

const void* host(const Tensor& t) { return t.get_memdata()->data(); }

int32 widened(const Tensor& t, int64 i) {
  return t.get_dtype() == INT8 ? static_cast<const int8*>(host(t))[i]
                               : static_cast<const uint8*>(host(t))[i];
}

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
  if (input_zp != nullptr) {
    is_izp_const = !input_zp->is_per_channel;
    if (is_izp_const) {
      izp_val = input_zp->value;
    } else {
      izp_vec = input_zp->vector;
    }
  }
  if (kernel_zp != nullptr) {
    is_kzp_const = !kernel_zp->is_per_channel;
    if (is_kzp_const) {
      kzp_val = kernel_zp->value;
    } else {
      kzp_vec = kernel_zp->vector;
    }
  }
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
  QYLANG_CHECK(inputs_[0] != outputs_[0]);
  QYLANG_CHECK(inputs_.size() == (has_bias_ ? 3u : 2u));
  QYLANG_CHECK_GT(kh_, 0);
  QYLANG_CHECK_GT(kw_, 0);
  QYLANG_CHECK_GT(stride_h_, 0);
  QYLANG_CHECK_GT(stride_w_, 0);
  QYLANG_CHECK_GE(pad_h_t_, 0);
  QYLANG_CHECK_GE(pad_h_b_, 0);
  QYLANG_CHECK_GE(pad_w_l_, 0);
  QYLANG_CHECK_GE(pad_w_r_, 0);
  QYLANG_CHECK_GE(groups_, 0);
  QYLANG_CHECK(groups_ > 0);
  QYLANG_CHECK(inputs_[0]->num_axes() == 4);
  QYLANG_CHECK(inputs_[1]->num_axes() == 4);
  QYLANG_CHECK(inputs_[0]->channel() % groups_ == 0);
  QYLANG_CHECK(inputs_[1]->shape()[0] % groups_ == 0);
  QYLANG_CHECK(inputs_[1]->shape()[1] == inputs_[0]->channel() / groups_);
  QYLANG_CHECK(inputs_[0]->get_dtype() == INT8 || inputs_[0]->get_dtype() == UINT8);
  QYLANG_CHECK(inputs_[1]->get_dtype() == INT8 || inputs_[1]->get_dtype() == UINT8);
  if (has_bias_) {
    QYLANG_CHECK(inputs_[2]->get_dtype() == INT32 || inputs_[2]->get_dtype() == UINT32);
    if (inputs_[2]->num_axes() == 1) {
      QYLANG_CHECK(inputs_[2]->shape()[0] == inputs_[1]->shape()[0]);
    } else if (inputs_[2]->num_axes() == 4) {
      QYLANG_CHECK(inputs_[2]->shape()[1] == inputs_[1]->shape()[0]);
      QYLANG_CHECK(inputs_[2]->count() == inputs_[1]->shape()[0]);
    } else {
      QYLANG_CHECK(0);
    }
  }
  const bool in_int8 = inputs_[0]->get_dtype() == INT8;
  check_zero_points(is_izp_const_, izp_val_, izp_vec_, inputs_[0]->channel(),
                    inputs_[0]->get_dtype());
  const bool w_int8 = inputs_[1]->get_dtype() == INT8;
  check_zero_points(is_kzp_const_, kzp_val_, kzp_vec_, inputs_[0]->channel(),
                    inputs_[1]->get_dtype());
  const bool is_signed = in_int8 || w_int8 || (has_bias_ && inputs_[2]->get_dtype() == INT32) ||
                         !is_izp_const_ || izp_val_ != 0 || !is_kzp_const_ || kzp_val_ != 0;
  if (is_signed) {
    QYLANG_CHECK(outputs_[0]->get_dtype() == INT32);
  } else {
    QYLANG_CHECK(outputs_[0]->get_dtype() == UINT32);
  }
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
  const size_t ic = static_cast<size_t>(inputs_[0]->channel());
  if (is_kzp_const_) kzp_vec_.assign(ic, kzp_val_);
  if (is_izp_const_) izp_vec_.assign(ic, izp_val_);
}

void ConvV2Builder::compute() {
  expand_zero_points();
  const Tensor& in = *inputs_[0];
  const Tensor& w = *inputs_[1];
  Tensor& out = *outputs_[0];
  const int n = in.shape()[0], c = in.shape()[1], h = in.shape()[2], wd = in.shape()[3];
  const int oc = out.shape()[1], oh = out.shape()[2], ow = out.shape()[3];
  const int icg = c / groups_, ocg = oc / groups_;
  int32* o = static_cast<int32*>(out.get_memdata()->data());
  for (int g = 0; g < groups_; ++g) {
    for (int b = 0; b < n; ++b) {
      for (int oy = 0; oy < oh; ++oy) {
        for (int ox = 0; ox < ow; ++ox) {
          for (int oo = 0; oo < ocg; ++oo) {
            const int och = g * ocg + oo;
            int64 acc = 0;
            const int y0 = oy * stride_h_ - pad_h_t_, x0 = ox * stride_w_ - pad_w_l_;
            for (int fy = 0; fy < kh_; ++fy) {
              for (int fx = 0; fx < kw_; ++fx) {
                const int iy = y0 + dh_ * fy, ix = x0 + dw_ * fx;
                if (iy < 0 || iy >= h || ix < 0 || ix >= wd) continue;
                for (int ci = 0; ci < icg; ++ci) {
                  const int ich = g * icg + ci;
                  const int64 kv =
                      widened(w, ((static_cast<int64>(och) * icg + ci) * kh_ + fy) * kw_ + fx);
                  const int64 iv =
                      widened(in, ((static_cast<int64>(b) * c + ich) * h + iy) * wd + ix);
                  acc += (kv - kzp_vec_[ich]) * (iv - izp_vec_[ich]);
                }
              }
            }
            if (has_bias_) {
              const Tensor& bt = *inputs_[2];
              acc += bt.get_dtype() == INT32
                         ? static_cast<int64>(static_cast<const int32*>(host(bt))[och])
                         : static_cast<int64>(static_cast<const uint32*>(host(bt))[och]);
            }
            o[((static_cast<int64>(b) * oc + och) * oh + oy) * ow + ox] =
                static_cast<int32>(static_cast<uint32>(static_cast<uint64_t>(acc)));
          }
        }
      }
    }
  }
}

void ConvV2Builder::build_for_npu() {
  const Tensor& in = *inputs_[0];
  const Tensor& w = *inputs_[1];
  Tensor& out = *outputs_[0];
  const int ic = in.channel(), oc = out.channel();
  const bool is_input_sign = in.get_dtype() == INT8;
  const bool is_weight_sign = w.get_dtype() == INT8;
  const bool is_bias_sign =
      !is_izp_const_ || izp_val_ != 0 || (has_bias_ && inputs_[2]->get_dtype() != UINT32);
  expand_zero_points();
  std::vector<int32> bias_v(static_cast<size_t>(oc), 0);
  bool has_bias = has_bias_;
  if (has_bias_) {
    const int32* b = static_cast<const int32*>(host(*inputs_[2]));
    for (int i = 0; i < oc; ++i) bias_v[i] = b[i];
  } else if (is_bias_sign) {
    has_bias = true;
  }
  // The input zero point folded over every tap of the window: the chip pads
  // with the zero point itself.
  if (is_bias_sign) {
    const int icg = ic / groups_, ocg = oc / groups_;
    for (int g = 0; g < groups_; ++g) {
      for (int oo = 0; oo < ocg; ++oo) {
        const int och = g * ocg + oo;
        int64 acc = 0;
        for (int fy = 0; fy < kh_; ++fy) {
          for (int fx = 0; fx < kw_; ++fx) {
            for (int ci = 0; ci < icg; ++ci) {
              const int ich = g * icg + ci;
              const int64 kv =
                  widened(w, ((static_cast<int64>(och) * icg + ci) * kh_ + fy) * kw_ + fx);
              acc += (kv - kzp_vec_[ich]) * izp_vec_[ich];
            }
          }
        }
        int64 bv = 0;
        if (has_bias_) {
          const Tensor& bt = *inputs_[2];
          bv = bt.get_dtype() == UINT32
                   ? static_cast<int64>(static_cast<const uint32*>(host(bt))[och])
                   : static_cast<int64>(static_cast<const int32*>(host(bt))[och]);
        }
        bias_v[och] = static_cast<int32>(static_cast<uint32>(static_cast<uint64_t>(bv - acc)));
      }
    }
  }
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
