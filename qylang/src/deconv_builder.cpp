#include "deconv_builder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "conv_core.h"
#include "data_cast.h"
#include "data_info.h"
#include "ops_elementwise.h"
#include "permute_core.h"
#include "qycompiler_if.h"
#include "qycompiler_if_quant.h"
#include "qycompiler_if_unified_datatype.h"
#include "rounding.h"

namespace qylang {

namespace {
void* host(const Tensor& t) { return t.get_memdata()->data(); }

// The int32 truncation of a single-precision product; out of range or NaN
// gives the lowest value.
int32 scaled(int32 v, float scale) {
  const float p = static_cast<float>(v) * scale;
  if (!(p >= -2147483648.0f && p < 2147483648.0f)) return INT32_MIN;
  return static_cast<int32>(p);
}

// Whether the single-precision product of every sum up to `bound` and the
// scale lies within int32: exact in double, kept a rounding step (128)
// below 2^31 so that the float product stays below too.
bool products_fit_int32(long long bound, float scale) {
  const double reach = static_cast<double>(bound) * std::fabs(static_cast<double>(scale));
  return std::isfinite(reach) && reach <= 2147483648.0 - 128.0;
}

// r when the scale is exactly 2^-r (0 <= r <= 31), else -1. The unified
// builder hands such a scale to the chip as a right shift alone.
int power_of_two_shift(float scale) {
  int e = 0;
  if (std::frexp(scale, &e) != 0.5f || e > 1 || e < -30) return -1;
  return 1 - e;
}

// The chip's right shift of the 32-bit sum, rounding halves up: arithmetic
// when an operand is signed, else on the sum taken as unsigned.
int32 shifted(int32 v, int r, bool is_signed) {
  if (r == 0) return v;
  if (is_signed) return static_cast<int32>(((static_cast<int64>(v) >> (r - 1)) + 1) >> 1);
  const uint32_t u = static_cast<uint32_t>(v);
  return static_cast<int32>(((u >> (r - 1)) + 1) >> 1);
}

bool is_byte(DataType t) { return t == INT8 || t == UINT8; }
bool is_half_word(DataType t) { return t == INT16 || t == UINT16; }

// One 8-bit part of an integer operand: its type, the power of 256 it
// counts (0 or 1), its largest magnitude and, for stored weights, its codes.
struct BytePart {
  DataType t;
  int e;
  long long max;
  std::vector<int32> codes;
};

// An 8-bit operand is its one part. A 16-bit one is v = 256 h + l with l
// its low byte, unsigned, and h = floor(v / 256). Stored INT16 weights take
// the low byte signed instead, so that small weights of either sign have
// small parts (the bound of the partial sums stays near that of the whole
// ones), unless a weight at 32640 or above would need a high part of 128.
std::vector<BytePart> byte_parts(DataType t, const std::vector<int32>* codes) {
  if (is_byte(t)) {
    BytePart only{t, 0, t == INT8 ? 128 : 255, {}};
    if (codes) only.codes = *codes;
    return {only};
  }
  const bool low_signed =
      t == INT16 && codes &&
      std::all_of(codes->begin(), codes->end(), [](int32 v) { return v < 32640; });
  BytePart high{t == INT16 ? INT8 : UINT8, 1, t == INT16 ? 128 : 255, {}};
  BytePart low{low_signed ? INT8 : UINT8, 0, low_signed ? 128 : 255, {}};
  if (codes) {
    for (const int32 v : *codes) {
      const int32 l = low_signed ? static_cast<int32>(static_cast<int8_t>(v & 0xFF)) : (v & 0xFF);
      high.codes.push_back((v - l) / 256);
      low.codes.push_back(l);
    }
  }
  return {high, low};
}

std::vector<int32> stored_codes(const Tensor& t) {
  std::vector<int32> v(static_cast<size_t>(t.count()));
  cast_to_int32(t, v.data());
  return v;
}

std::vector<BytePart> weight_parts(const Tensor& w) {
  const std::vector<int32> codes = stored_codes(w);
  return byte_parts(w.get_dtype(), &codes);
}
}  // namespace

template <typename T>
void FlipData(T* data, int rows, int cols) {
  int swapped = 0;
  for (int hidx = 0; hidx < rows; ++hidx) {
    for (int widx = 0; widx < cols; ++widx) {
      if (swapped >= rows * cols / 2) return;
      const int idx = hidx * cols + widx;
      std::swap(data[idx], data[(rows - hidx) * cols - widx - 1]);
      ++swapped;
    }
  }
}

template void FlipData<float>(float*, int, int);
template void FlipData<int>(int*, int, int);
template void FlipData<fp16>(fp16*, int, int);
template void FlipData<bf16>(bf16*, int, int);

DeconvBuilder::DeconvBuilder(const std::vector<const Tensor*>& inputs,
                             std::vector<Tensor*>& outputs, int groups, int kh, int kw, int dh,
                             int dw, int pad_h_t, int pad_h_b, int pad_w_l, int pad_w_r,
                             int stride_h, int stride_w, float scale, QCalMode mode)
    : IRBuilder(inputs, outputs),
      groups_(groups),
      have_bias_(inputs.size() == 2 ? 0 : 1),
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
      scale_(scale),
      quantize_mode_(mode) {}

void DeconvBuilder::pre_build() {
  QYLANG_CHECK_GT(kh_, 0);
  QYLANG_CHECK_GT(kw_, 0);
  QYLANG_CHECK_GT(stride_h_, 0);
  QYLANG_CHECK_GT(stride_w_, 0);
  QYLANG_CHECK_GE(pad_h_t_, 0);
  QYLANG_CHECK_GE(pad_h_b_, 0);
  QYLANG_CHECK_GE(pad_w_l_, 0);
  QYLANG_CHECK_GE(pad_w_r_, 0);
  check_error_inplace(inputs_[0] == outputs_[0], "deconv");
  if (have_bias_) {
    QYLANG_CHECK_OP_TEXT((int)this->inputs_.size(), "(int)this->inputs_.size()", ==, 3, "3");
  } else {
    QYLANG_CHECK_OP_TEXT((int)this->inputs_.size(), "(int)this->inputs_.size()", ==, 2, "2");
  }
  QYLANG_CHECK_OP_TEXT(this->inputs_[0]->num_axes(), "this->inputs_[0]->num_axes()", <=, 4, "(4)");
  if (quantize_mode_ != LowPrecisionSymmetric) {
    QYLANG_FATAL("deconv only support LowPrecisionSymmetric mode now, got:%d\n",
                 static_cast<int>(quantize_mode_));
  }
  // The shape rule reads four axes of both operands and divides by the
  // group count.
  QYLANG_CHECK(inputs_[0]->num_axes() == 4);
  QYLANG_CHECK(inputs_[1]->num_axes() == 4);
  QYLANG_CHECK(groups_ > 0);
  QYLANG_CHECK_OP_TEXT(this->inputs_[0]->shape(1), "this->inputs_[0]->shape(1)", ==,
                       this->inputs_[1]->shape(0), "this->inputs_[1]->shape(0)");
  QYLANG_CHECK_OP_TEXT(this->inputs_[0]->shape(1) % groups_, "this->inputs_[0]->shape(1) % groups_",
                       ==, 0, "0");
  if (have_bias_) QYLANG_CHECK(inputs_[2]->count() == inputs_[1]->shape(1) * groups_);
  // The float forms read kernel and bias, and write the output, in the
  // input's own element type.
  const DataType t = inputs_[0]->get_dtype();
  const DataType w = inputs_[1]->get_dtype();
  const bool float_in = t == FLOAT32 || t == FLOAT16 || t == BF16;
  const bool float_w = w == FLOAT32 || w == FLOAT16 || w == BF16;
  if (float_in ? w != t : float_w) {
    QYLANG_REFUSE_DTYPES("deconv",
                         std::string("input ") + dtype_name(t) + " with kernel " + dtype_name(w));
  }
  if (float_in) {
    if (have_bias_) QYLANG_CHECK(inputs_[2]->get_dtype() == t);
    QYLANG_CHECK(outputs_[0]->get_dtype() == t);
  } else if (is_compile_en() && power_of_two_shift(scale_) < 0 &&
             ((sum_bound() >= (1LL << 24) && !int32_sums()) || !std::isfinite(scale_))) {
    // Other scales are composed in FP32: the sums must be exact there (or
    // taken as INT32 sums of 8- or 16-bit operands), and the scale finite.
    QYLANG_FATAL(
        "deconv layer %s: an 8-bit scale of %g has no chip form; the chip rounds the scaled sum "
        "where the operator truncates it (scales 2^-r, r in 0..31, or other finite scales of sums "
        "below 2^24, or of 8- and 16-bit operands and stored weights whose sums of one pair of "
        "bytes stay within INT32, compile)\n",
        outputs_[0]->name().c_str(), static_cast<double>(scale_));
  }
}

// Whether sums past FP32's exact range are taken as INT32 sums: the
// chip's 8-bit transposed convolution into INT32 takes 8-bit operands, and
// 16-bit ones (stored weights) are split into bytes whose sums are added up
// in INT32. The chip's INT32 adds saturate where the operator's sums wrap:
// every sum of one pair of parts must fit (a margin of 2^16 below 2^31 for
// the floor shifts of the wrapped combination).
bool DeconvBuilder::int32_sums() const {
  const DataType t = inputs_[0]->get_dtype(), w = inputs_[1]->get_dtype();
  if (is_byte(t) && is_byte(w)) return sum_bound() < (1LL << 31);
  return (is_byte(t) || is_half_word(t)) && (is_byte(w) || is_half_word(w)) &&
         inputs_[1]->get_tensor_type() == COEFF_TENSOR &&
         (parts_sum_bound() < (1LL << 31) || parts_sum_bound(true) < (1LL << 31) - (1LL << 16));
}

// Per output channel, the sum over the pairs of an input and a weight part
// of 256^(their powers) times their largest products, plus the bias: it
// bounds every partial and running sum of `int32_sums_into_output`. With
// `one_pair`, the largest of the pairs' own bounds instead.
long long DeconvBuilder::parts_sum_bound(bool one_pair) const {
  const Tensor& w = *inputs_[1];
  const std::vector<BytePart> xs = byte_parts(inputs_[0]->get_dtype(), nullptr);
  const std::vector<BytePart> ws = weight_parts(w);
  const int ic = w.shape(0), oc = w.shape(1), plane = w.shape(2) * w.shape(3);
  long long worst = 0;
  for (int g = 0; g < groups_; ++g) {
    for (int o = 0; o < oc; ++o) {
      long long bias = 0;
      if (have_bias_) {
        const Tensor& b = *inputs_[2];
        bias = b.get_tensor_type() == COEFF_TENSOR
                   ? std::llabs(static_cast<long long>(cast_to_int32(b, g * oc + o)))
                   : 1LL << 31;
      }
      long long total = 0, pair = 0;
      for (const BytePart& xp : xs) {
        for (const BytePart& wp : ws) {
          long long taps = 0;
          for (int c = g * (ic / groups_); c < (g + 1) * (ic / groups_); ++c) {
            for (int j = 0; j < plane; ++j) {
              taps += std::llabs(static_cast<long long>(wp.codes[(c * oc + o) * plane + j]));
            }
          }
          const bool last = &xp == &xs.back() && &wp == &ws.back();
          pair = std::max(pair, taps * xp.max + (last ? bias : 0));
          total += (taps * xp.max) << (8 * (xp.e + wp.e));
        }
      }
      worst = std::max(worst, one_pair ? pair : total + bias);
    }
  }
  return worst;
}

// The largest magnitude a sum can take: per output channel, the kernel's
// magnitudes (its values when stored, else its type's bound) times the
// input type's bound, plus the bias.
long long DeconvBuilder::sum_bound() const {
  const auto bound = [](DataType t) -> long long {
    return t == INT8     ? 128
           : t == UINT8  ? 255
           : t == INT16  ? 32768
           : t == UINT16 ? 65535
                         : 1LL << 31;
  };
  const Tensor& w = *inputs_[1];
  const long long x_max = bound(inputs_[0]->get_dtype());
  const int ic = w.shape(0), oc = w.shape(1), plane = w.shape(2) * w.shape(3);
  const bool stored = w.get_tensor_type() == COEFF_TENSOR;
  long long worst = 0;
  for (int g = 0; g < groups_; ++g) {
    for (int o = 0; o < oc; ++o) {
      long long total = 0;
      for (int c = g * (ic / groups_); c < (g + 1) * (ic / groups_); ++c) {
        for (int j = 0; j < plane; ++j) {
          const long long v =
              stored
                  ? std::llabs(static_cast<long long>(cast_to_int32(w, (c * oc + o) * plane + j)))
                  : bound(w.get_dtype());
          total += v * x_max;
        }
      }
      if (have_bias_) {
        const Tensor& b = *inputs_[2];
        total += b.get_tensor_type() == COEFF_TENSOR
                     ? std::llabs(static_cast<long long>(cast_to_int32(b, g * oc + o)))
                     : bound(b.get_dtype());
      }
      worst = std::max(worst, total);
    }
  }
  return worst;
}

void DeconvBuilder::reshape() {
  const int kh_ext = dh_ * (kh_ - 1) + 1;
  const int kw_ext = dw_ * (kw_ - 1) + 1;
  const int oh = (inputs_[0]->shape(2) - 1) * stride_h_ + kh_ext - pad_h_t_ - pad_h_b_;
  const int ow = (inputs_[0]->shape(3) - 1) * stride_w_ + kw_ext - pad_w_l_ - pad_w_r_;
  QYLANG_CHECK(oh > 0 && ow > 0);
  outputs_[0]->reshape(inputs_[0]->shape(0), inputs_[1]->shape(1) * groups_, oh, ow);
}

void DeconvBuilder::compute() {
  const DataType t = inputs_[0]->get_dtype();
  if (t == FLOAT32) {
    calc<float>(false);
  } else if (t == FLOAT16) {
    calc<fp16>(false);
  } else if (t == BF16) {
    calc<bf16>(false);
  } else {
    calc<int>(true);
  }
}

template <typename T>
void DeconvBuilder::calc(bool is_quant) {
  const Tensor& in = *inputs_[0];
  const Tensor& wt = *inputs_[1];
  Tensor& out = *outputs_[0];
  const int inp_n = in.shape(0), inp_c = in.shape(1), inp_h = in.shape(2), inp_w = in.shape(3);
  const int oup_c = out.shape(1), oup_h = out.shape(2), oup_w = out.shape(3);
  const int knl_c = oup_c / groups_, sub_in_c = inp_c / groups_;
  const int kh_ext = dh_ * (kh_ - 1) + 1, kw_ext = dw_ * (kw_ - 1) + 1;
  const int pad_h_t = kh_ext - pad_h_t_ - 1, pad_h_b = kh_ext - pad_h_b_ - 1;
  const int pad_w_l = kw_ext - pad_w_l_ - 1, pad_w_r = kw_ext - pad_w_r_ - 1;
  const int ins_h = stride_h_ - 1, ins_w = stride_w_ - 1;
  const int ins_last_h = (pad_h_t_ + oup_h + pad_h_b_ - kh_ext) % stride_h_;
  const int ins_last_w = (pad_w_l_ + oup_w + pad_w_r_ - kw_ext) % stride_w_;
  const int plane = kh_ * kw_;

  std::vector<T> in_buf, bias_buf;
  std::vector<T> kernel(static_cast<size_t>(wt.count()));
  std::vector<int32> out_buf;
  T* in_ptr = nullptr;
  T* bias_ptr = nullptr;
  T* out_ptr = nullptr;
  if (is_quant) {
    in_buf.resize(static_cast<size_t>(in.count()));
    cast_to_int32(in, reinterpret_cast<int32*>(in_buf.data()));
    cast_to_int32(wt, reinterpret_cast<int32*>(kernel.data()));
    if (have_bias_) {
      bias_buf.resize(static_cast<size_t>(inputs_[2]->count()));
      cast_to_int32(*inputs_[2], reinterpret_cast<int32*>(bias_buf.data()));
    }
    out_buf.resize(static_cast<size_t>(out.count()));
    in_ptr = in_buf.data();
    bias_ptr = have_bias_ ? bias_buf.data() : nullptr;
    out_ptr = reinterpret_cast<T*>(out_buf.data());
  } else {
    memcpy(kernel.data(), host(wt), kernel.size() * sizeof(T));
    in_ptr = static_cast<T*>(host(in));
    bias_ptr = have_bias_ ? static_cast<T*>(host(*inputs_[2])) : nullptr;
    out_ptr = static_cast<T*>(host(out));
  }
  for (int i = 0; i < knl_c; ++i) {
    for (int j = 0; j < inp_c; ++j) {
      FlipData(kernel.data() + (static_cast<int64>(i) * inp_c + j) * plane, kh_, kw_);
    }
  }
  std::vector<T> conv_kernel(kernel.size());
  const int from[4] = {groups_, sub_in_c, knl_c, kw_ * kh_};
  const int to[4] = {groups_, knl_c, sub_in_c, kw_ * kh_};
  std::vector<int> order{0, 2, 1, 3};
  compute_permute(kernel.data(), conv_kernel.data(), static_cast<int64>(kernel.size()), order, from,
                  to);
  compute_conv_core<T>(in_ptr, conv_kernel.data(), out_ptr, bias_ptr, have_bias_, groups_, inp_n,
                       inp_c, inp_h, inp_w, oup_c, oup_h, oup_w, kh_, kw_, dh_, dw_, pad_h_t,
                       pad_h_b, pad_w_l, pad_w_r, 1, 1, ins_h, ins_last_h, ins_w, ins_last_w, 0);
  if (is_quant) {
    // A power-of-two scale is the chip's rounding shift; any other keeps the
    // truncated single-precision product.
    const int r = power_of_two_shift(scale_);
    const bool is_signed = get_dtype_sign(in.get_dtype()) || get_dtype_sign(wt.get_dtype()) ||
                           (have_bias_ && get_dtype_sign(inputs_[2]->get_dtype()));
    for (int32& v : out_buf) v = r >= 0 ? shifted(v, r, is_signed) : scaled(v, scale_);
    cast_from_int32(out, out_buf.data());
  }
}

template void DeconvBuilder::calc<float>(bool);
template void DeconvBuilder::calc<fp16>(bool);
template void DeconvBuilder::calc<bf16>(bool);
template void DeconvBuilder::calc<int>(bool);

void DeconvBuilder::build_for_npu() {
  qycompiler::DataInfo in = describe_tensor(*inputs_[0]);
  qycompiler::DataInfo out = describe_tensor(*outputs_[0]);
  qycompiler::DataInfo weight = describe_tensor(*inputs_[1]);
  qycompiler::DataInfo bias;
  memset(&bias, 0, sizeof(bias));
  bias.scale = 1;
  if (have_bias_) bias = describe_tensor(*inputs_[2]);
  qycompiler::QyConvParam param;
  memset(&param, 0, sizeof(param));
  param.layer_name = nullptr;
  param.kh = kh_;
  param.kw = kw_;
  param.pad_h_t = pad_h_t_;
  param.pad_h_b = pad_h_b_;
  param.pad_w_l = pad_w_l_;
  param.pad_w_r = pad_w_r_;
  param.stride_h = stride_h_;
  param.stride_w = stride_w_;
  param.dh = dh_;
  param.dw = dw_;
  param.have_bias = have_bias_ != 0;
  param.groups = groups_;
  param.use_winograd = false;
  param.scale = scale_;
  param.mode = quantize_mode_;
  param.is_tf_same_pad = false;
  const Tensor& y = *outputs_[0];
  const DataType t = inputs_[0]->get_dtype();
  if (t == FLOAT32 || t == FLOAT16 || t == BF16 || power_of_two_shift(scale_) >= 0) {
    add_deconv_layer_unified(p_qycompiler, in, out, weight, bias, param);
    return;
  }
  const std::vector<int> shape = y.shape();
  if (sum_bound() >= (1LL << 24)) {
    int32_sums_into_output();
    return;
  }
  // The chip rounds a scaled sum where the operator truncates the single-
  // precision product. The 8-bit kernel writes 8 or 16 bits only, so the
  // layer runs in FP32, where every partial sum is an integer below 2^24
  // (checked before) and so exact; the sums are multiplied by the scale and
  // truncated toward zero into the output with saturation.
  const std::string x_name = y.name() + "@deconv_x", sum_name = y.name() + "@deconv_fp32";
  const std::string w_name = y.name() + "@deconv_w", b_name = y.name() + "@deconv_b";
  const Tensor& x = *inputs_[0];
  add_dtype_convert_layer(p_qycompiler, x.shape().data(), x.num_axes(), x.name().c_str(),
                          x_name.c_str(), static_cast<DATA_TYPE_T>(t), DTYPE_FP32);
  in.name = const_cast<char*>(x_name.c_str());
  in.data_type = DTYPE_FP32;
  std::vector<float> w_fp32(static_cast<size_t>(inputs_[1]->count()));
  cast_to_fp32(*inputs_[1], w_fp32.data());
  weight.name = const_cast<char*>(w_name.c_str());
  weight.data = w_fp32.data();
  weight.data_type = DTYPE_FP32;
  std::vector<float> b_fp32;
  if (have_bias_) {
    b_fp32.resize(static_cast<size_t>(inputs_[2]->count()));
    cast_to_fp32(*inputs_[2], b_fp32.data());
    bias.name = const_cast<char*>(b_name.c_str());
    bias.data = b_fp32.data();
    bias.data_type = DTYPE_FP32;
  }
  qycompiler::DataInfo sum = describe_output(y);
  sum.name = const_cast<char*>(sum_name.c_str());
  sum.data_type = DTYPE_FP32;
  add_deconv_layer_unified(p_qycompiler, in, sum, weight, bias, param);
  scale_into_output(sum_name);
}

namespace {
// The sum of the INT32 terms t * 256^e (e in 0..2, each |t| below 2^31 -
// 2^16) modulo 2^32, as a signed INT32, built of the chip's saturating
// binary shifts so that no value passes INT32: the low half L sums each
// term's part below 2^16 (t mod 2^(16 - 8e), lifted by 256^e), the high
// half H the part above (floor(t / 2^(16 - 8e)); for e = 2, t mod 2^16);
// L's carry moves into H, H is taken modulo 2^16 into [-2^15, 2^15), and
// the sum is 2^16 H + (L mod 2^16). `make` names a new INT32 tensor.
qycompiler::DataInfo wrapped_sum(
    void* handle, const std::vector<std::pair<qycompiler::DataInfo, int>>& terms,
    const std::function<qycompiler::DataInfo(const std::string&)>& make) {
  const ROUND_MODE_T half_up = round_to_qycompiler(ROUNDING_HALF_UP);
  int n = 0;
  const auto op = [&](int shift, int binary, const qycompiler::DataInfo& a,
                      const qycompiler::DataInfo* b, int c) {
    const qycompiler::DataInfo out = make(std::to_string(n++));
    add_binary_shift_layer_unified(handle, shift, binary, b ? 0 : 1, c, 0, a, b ? *b : a, out,
                                   half_up, true);
    return out;
  };
  // floor(v / 2^s) as the half-up shift of v - 2^(s-1), and v - 2^s floor(v / 2^s).
  const auto floor_of = [&](const qycompiler::DataInfo& v, int s) {
    return op(s, BINARY_ADD, v, nullptr, -(1 << (s - 1)));
  };
  // v 2^s (s a multiple of 8) in steps of 256.
  const auto lift = [&](qycompiler::DataInfo v, int s) {
    for (; s > 0; s -= 8) v = op(0, BINARY_MUL, v, nullptr, 256);
    return v;
  };
  const auto rest_of = [&](const qycompiler::DataInfo& v, const qycompiler::DataInfo& f, int s) {
    const qycompiler::DataInfo lifted = lift(f, s);
    return op(0, BINARY_SUB, v, &lifted, 0);
  };
  qycompiler::DataInfo low, high;
  bool have_low = false, have_high = false;
  const auto add_to = [&](qycompiler::DataInfo& to, bool& have, const qycompiler::DataInfo& v) {
    to = have ? op(0, BINARY_ADD, to, &v, 0) : v;
    have = true;
  };
  for (const auto& [t, e] : terms) {
    const int s = 16 - 8 * e;
    if (s == 0) {
      add_to(high, have_high, rest_of(t, floor_of(t, 16), 16));
      continue;
    }
    const qycompiler::DataInfo f = floor_of(t, s);
    const qycompiler::DataInfo r = rest_of(t, f, s);
    add_to(high, have_high, f);
    add_to(low, have_low, lift(r, 8 * e));
  }
  QYLANG_CHECK(have_low && have_high);
  const qycompiler::DataInfo carry = floor_of(low, 16);
  const qycompiler::DataInfo low16 = rest_of(low, carry, 16);
  high = op(0, BINARY_ADD, high, &carry, 0);
  // floor(H / 2^16 + 1/2): H less 2^16 times it lies in [-2^15, 2^15).
  const qycompiler::DataInfo turns = op(16, BINARY_ADD, high, nullptr, 0);
  const qycompiler::DataInfo high16 = rest_of(high, turns, 16);
  const qycompiler::DataInfo top = lift(high16, 16);
  return op(0, BINARY_ADD, top, &low16, 0);
}
}  // namespace

// Sums past 2^24 are not exact in FP32: the chip sums 8-bit operands into
// INT32 (zero points 0), and the sums are converted to FP32 rounding to
// nearest even, as the operator converts them, before the product. A 16-bit
// operand is taken as its bytes, v = 256 h + l: the input split on the chip
// (h = floor(v / 256) as a half-up shift of v - 128, l = v - 256 h), the
// weights at compile time; one 8-bit deconvolution per pair of parts, and
// the sums added up by powers of 256 (s = 256 (256 s_hh + s_hl + s_lh) +
// s_ll), the bias in the last. Where each running sum fits INT32 the chip's
// saturating adds are exact. Else (each pair's own sum fits, checked before)
// the sum is formed modulo 2^32, as the operator's INT32 sums wrap, in two
// 16-bit halves that never pass INT32: see `wrapped_sum`.
void DeconvBuilder::int32_sums_into_output() {
  const Tensor& x = *inputs_[0];
  const Tensor& y = *outputs_[0];
  const std::vector<int> shape = y.shape();
  const ROUND_MODE_T half_up = round_to_qycompiler(ROUNDING_HALF_UP);
  std::deque<std::string> names;  // the records point into these strings
  const auto tensor = [&](const Tensor& like, const std::string& name, DataType t) {
    names.push_back(name);
    qycompiler::DataInfo d = describe_output(like);
    d.name = const_cast<char*>(names.back().c_str());
    d.data_type = static_cast<DATA_TYPE_T>(t);
    return d;
  };
  const std::vector<BytePart> xs = byte_parts(x.get_dtype(), nullptr);
  const std::vector<BytePart> ws = weight_parts(*inputs_[1]);
  std::vector<qycompiler::DataInfo> x_parts{describe_tensor(x)};
  if (xs.size() == 2) {
    const qycompiler::DataInfo whole = x_parts[0];
    const qycompiler::DataInfo high = tensor(x, y.name() + "@deconv_x_high", xs[0].t);
    add_binary_shift_layer_unified(p_qycompiler, 8, BINARY_ADD, 1, -128, 0, whole, whole, high,
                                   half_up, true);
    const qycompiler::DataInfo lifted = tensor(x, y.name() + "@deconv_x_high256", x.get_dtype());
    add_binary_shift_layer_unified(p_qycompiler, 0, BINARY_MUL, 1, 256, 0, high, high, lifted,
                                   half_up, true);
    const qycompiler::DataInfo low = tensor(x, y.name() + "@deconv_x_low", xs[1].t);
    add_binary_shift_layer_unified(p_qycompiler, 0, BINARY_SUB, 0, 0, 0, whole, lifted, low,
                                   half_up, true);
    x_parts = {high, low};
  }
  std::vector<int32> b32;
  if (have_bias_) b32 = stored_codes(*inputs_[2]);
  const std::vector<int> zeros(static_cast<size_t>(x.channel()), 0);
  const bool one_pair = xs.size() == 1 && ws.size() == 1;
  const bool wrap = !one_pair && parts_sum_bound() >= (1LL << 31);
  // The pairs' sums and their powers of 256, where they wrap.
  std::vector<std::pair<qycompiler::DataInfo, int>> terms;
  // The running sum, from the highest power of 256 down.
  qycompiler::DataInfo sum;
  bool have_sum = false;
  int k = 0;
  for (int e = xs[0].e + ws[0].e; e >= 0; --e) {
    if (have_sum && !wrap) {
      const qycompiler::DataInfo from = sum;
      sum = tensor(y, y.name() + "@deconv_i32_lift" + std::to_string(e), INT32);
      add_binary_shift_layer_unified(p_qycompiler, 0, BINARY_MUL, 1, 256, 0, from, from, sum,
                                     half_up, true);
    }
    for (size_t i = 0; i < xs.size(); ++i) {
      for (size_t j = 0; j < ws.size(); ++j) {
        if (xs[i].e + ws[j].e != e) continue;
        const bool last = e == 0 && i + 1 == xs.size() && j + 1 == ws.size();
        const qycompiler::DataInfo part = tensor(
            y, y.name() + (one_pair ? "@deconv_i32" : "@deconv_i32_part" + std::to_string(k++)),
            INT32);
        std::vector<uint8_t> w8(ws[j].codes.size());
        for (size_t n = 0; n < w8.size(); ++n) w8[n] = static_cast<uint8_t>(ws[j].codes[n] & 0xFF);
        add_int8_asym_quant_deconv_layer(
            p_qycompiler, const_cast<int*>(x.shape().data()), x.num_axes(), x_parts[i].name,
            const_cast<int*>(shape.data()), y.num_axes(), part.name, w8.data(),
            have_bias_ && last ? b32.data() : nullptr, kh_, kw_, groups_, pad_h_t_, pad_h_b_,
            pad_w_l_, pad_w_r_, stride_h_, stride_w_, dh_, dw_, zeros.data(), false, zeros.data(),
            false, static_cast<DATA_TYPE_T>(xs[i].t), static_cast<DATA_TYPE_T>(ws[j].t),
            DTYPE_INT32, DTYPE_INT32);
        if (wrap) {
          terms.emplace_back(part, e);
          continue;
        }
        if (!have_sum) {
          sum = part;
          have_sum = true;
          continue;
        }
        const qycompiler::DataInfo from = sum;
        sum = tensor(y, y.name() + "@deconv_i32_sum" + std::to_string(k), INT32);
        add_binary_shift_layer_unified(p_qycompiler, 0, BINARY_ADD, 0, 0, 0, from, part, sum,
                                       half_up, true);
      }
    }
  }
  if (wrap) {
    sum = wrapped_sum(p_qycompiler, terms, [&](const std::string& tag) {
      return tensor(y, y.name() + "@deconv_wrap_" + tag, INT32);
    });
  }
  const std::string f_name = y.name() + "@deconv_fp32";
  add_dtype_convert_layer_v2(p_qycompiler, const_cast<int*>(shape.data()), y.num_axes(), sum.name,
                             f_name.c_str(), DTYPE_INT32, DTYPE_FP32, ROUND_EVEN);
  scale_into_output(f_name);
}

// The FP32 sums `f_name` times the scale, truncated toward zero into the
// output with saturation. Past the int32 range the operator gives its
// lowest value where the chip's conversion saturates either way: a product
// at or above 2^31 is first moved far below the range (2^40 less), where
// the conversion gives the lowest value too.
void DeconvBuilder::scale_into_output(const std::string& f_name) {
  const Tensor& y = *outputs_[0];
  const std::vector<int> shape = y.shape();
  qycompiler::DataInfo f = describe_output(y);
  f.name = const_cast<char*>(f_name.c_str());
  f.data_type = DTYPE_FP32;
  float factor = scale_;
  add_const_binary_layer_unified(p_qycompiler, 0, BINARY_MUL, f, describe_fp32_constant(&factor),
                                 f);
  std::string scaled_name = f_name;
  if (!products_fit_int32(sum_bound(), scale_)) {
    const std::string past_name = f_name + "@past", drop_name = f_name + "@drop";
    scaled_name = f_name + "@in_range";
    qycompiler::DataInfo past = f, drop = f, in_range = f;
    past.name = const_cast<char*>(past_name.c_str());
    drop.name = const_cast<char*>(drop_name.c_str());
    in_range.name = const_cast<char*>(scaled_name.c_str());
    float top = 2147483648.0f, far = 1099511627776.0f;  // 2^31, 2^40
    add_const_binary_layer_unified(p_qycompiler, 0, BINARY_GE, f, describe_fp32_constant(&top),
                                   past);
    add_const_binary_layer_unified(p_qycompiler, 0, BINARY_MUL, past, describe_fp32_constant(&far),
                                   drop);
    add_binary_layer_unified(p_qycompiler, BINARY_SUB, f, drop, in_range);
  }
  add_dtype_convert_layer_v2(p_qycompiler, const_cast<int*>(shape.data()), y.num_axes(),
                             scaled_name.c_str(), y.name().c_str(), DTYPE_FP32,
                             static_cast<DATA_TYPE_T>(y.get_dtype()), TRIM_ZERO);
}

void deconv(std::vector<Tensor*> tensor_i, Tensor& tensor_o, ConvParam param) {
  std::vector<const Tensor*> srcs(tensor_i.begin(), tensor_i.end());
  std::vector<Tensor*> dsts{&tensor_o};
  // The kernel's extent is read before the builder's checks run.
  QYLANG_CHECK(tensor_i.size() == 2 || tensor_i.size() == 3);
  QYLANG_CHECK(tensor_i[1]->num_axes() == 4);
  DeconvBuilder builder(srcs, dsts, param.groups, tensor_i[1]->shape(2), tensor_i[1]->shape(3),
                        param.dh, param.dw, param.pad_h_t, param.pad_h_b, param.pad_w_l,
                        param.pad_w_r, param.stride_h, param.stride_w,
                        static_cast<float>(param.scale), param.mode);
  builder.build();
}

}  // namespace qylang
