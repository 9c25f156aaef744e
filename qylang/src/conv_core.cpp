#include "conv_core.h"

#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "conv_predicates.h"
#include "fatal.h"
#include "qylog.h"

namespace qylang {
namespace {

constexpr unsigned kMxcsrFtz = 0x8000;
constexpr unsigned kMxcsrDaz = 0x40;

// The chip flushes subnormals: the convolution runs with FTZ and DAZ and
// gives the thread its own floating-point control back afterwards.
class FlushToZeroScope {
 public:
  FlushToZeroScope() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | kMxcsrFtz | kMxcsrDaz); }
  ~FlushToZeroScope() { _mm_setcsr(saved_); }
  FlushToZeroScope(const FlushToZeroScope&) = delete;
  FlushToZeroScope& operator=(const FlushToZeroScope&) = delete;

 private:
  unsigned saved_;
};

// One product and one sum in the element type; int wraps modulo 2^32.
template <typename T>
T mac_mul(const T& a, const T& b) {
  return a * b;
}
template <typename T>
T mac_add(const T& a, const T& b) {
  return a + b;
}
template <>
int mac_mul<int>(const int& a, const int& b) {
  return static_cast<int>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
template <>
int mac_add<int>(const int& a, const int& b) {
  return static_cast<int>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

template <typename T>
T mac_terms(T* input_col, T* weight, int conv_mac_size, int result_add, T output, int with_bias,
            T bias) {
  const int n = conv_mac_size + (with_bias ? 1 : 0) + (result_add ? 1 : 0);
  auto term = [&](int k) -> T {
    if (k < conv_mac_size) return mac_mul<T>(input_col[k], weight[k]);
    if (k == conv_mac_size && with_bias) return bias;
    return output;
  };
  const T zero = T(0);
  if (n <= 0) return zero;
  if (n <= 3) {
    T sum = zero;
    for (int k = 0; k < n; ++k) sum = mac_add<T>(sum, term(k));
    return sum;
  }
  if (n == 5) {
    return mac_add<T>(mac_add<T>(mac_add<T>(term(0), term(1)), mac_add<T>(term(2), term(3))),
                      term(4));
  }
  // Two interleaved partial sums, the order of the chip's adder tree.
  T y1 = mac_add<T>(term(0), term(1));
  T y2 = mac_add<T>(term(2), term(3));
  for (int k = 4; k < n; ++k) {
    if (k % 2 == 0) {
      y1 = mac_add<T>(y1, term(k));
    } else {
      y2 = mac_add<T>(y2, term(k));
    }
  }
  return mac_add<T>(y1, y2);
}

template <typename T>
void col_conv_terms(T* input_col, T* weight, T* output, T* bias, int input_c, int output_c, int oh,
                    int ow, int kh, int kw, int with_bias, int result_add) {
  const int64 conv_mac_size = static_cast<int64>(input_c) * kh * kw;
  const int64 spatial = static_cast<int64>(oh) * ow;
  for (int oc_idx = 0; oc_idx < output_c; ++oc_idx) {
    const T b = with_bias ? bias[oc_idx] : T(0);
    for (int64 o = 0; o < spatial; ++o) {
      T& out = output[o + spatial * oc_idx];
      const T previous = result_add ? out : T(0);
      out = mac_terms<T>(input_col + conv_mac_size * o, weight + conv_mac_size * oc_idx,
                         static_cast<int>(conv_mac_size), result_add, previous, with_bias, b);
    }
  }
}

template <typename T>
void conv_core_terms(T* inp_addr, T* weight_addr, T* oup_addr, T* bias_addr, int have_bias,
                     int group, int inp_n, int inp_c, int inp_h, int inp_w, int oup_c, int oup_h,
                     int oup_w, int kh, int kw, int dh, int dw, int pad_h_t, int pad_h_b,
                     int pad_w_l, int pad_w_r, int stride_h, int stride_w, int ins_h,
                     int ins_last_h, int ins_w, int ins_last_w, int result_add) {
  const int ic = inp_c / group;
  const int oc = oup_c / group;
  const int64 in_plane = static_cast<int64>(inp_h) * inp_w;
  const int64 out_plane = static_cast<int64>(oup_h) * oup_w;
  for (int nind = 0; nind < inp_n; ++nind) {
    for (int g = 0; g < group; ++g) {
      T* input_col = img2col<T>(inp_addr + nind * inp_c * in_plane + g * ic * in_plane, ic, inp_h,
                                inp_w, pad_h_t, pad_h_b, pad_w_l, pad_w_r, ins_h, ins_last_h, ins_w,
                                ins_last_w, stride_h, stride_w, dh, dw, kh, kw);
      col_conv_terms<T>(input_col, weight_addr + static_cast<int64>(g) * ic * oc * kh * kw,
                        oup_addr + nind * oup_c * out_plane + g * oc * out_plane,
                        have_bias ? bias_addr + g * oc : nullptr, ic, oc, oup_h, oup_w, kh, kw,
                        have_bias, result_add);
      delete[] input_col;
    }
  }
}

// round() half away from zero of a double, as int: NaN gives 0 and values
// beyond the int range its limits.
int round_to_int(double v) {
  const double r = std::round(v);
  if (std::isnan(r)) return 0;
  if (r <= static_cast<double>(std::numeric_limits<int>::min()))
    return std::numeric_limits<int>::min();
  if (r >= static_cast<double>(std::numeric_limits<int>::max()))
    return std::numeric_limits<int>::max();
  return static_cast<int>(r);
}

}  // namespace

template <typename T>
T* img2col(T* img, int input_c, int input_h, int input_w, int pad_h_t, int pad_h_b, int pad_w_l,
           int pad_w_r, int ins_h, int ins_h_last, int ins_w, int ins_w_last, int stride_h,
           int stride_w, int dh, int dw, int kh, int kw) {
  const int kh_ext = dh * (kh - 1) + 1;
  const int kw_ext = dw * (kw - 1) + 1;
  const int ih_ext = (input_h - 1) * (ins_h + 1) + 1 + ins_h_last + pad_h_t + pad_h_b;
  const int iw_ext = (input_w - 1) * (ins_w + 1) + 1 + ins_w_last + pad_w_l + pad_w_r;
  const int oh = (ih_ext - kh_ext) / stride_h + 1;
  const int ow = (iw_ext - kw_ext) / stride_w + 1;
  const int64 conv_mac_size = static_cast<int64>(input_c) * kh * kw;
  T* img_col = new T[static_cast<size_t>(static_cast<int64>(oh) * ow * conv_mac_size)];
  for (int cidx = 0; cidx < input_c; ++cidx) {
    for (int ohidx = 0; ohidx < oh; ++ohidx) {
      for (int owidx = 0; owidx < ow; ++owidx) {
        for (int khidx = 0; khidx < kh; ++khidx) {
          for (int kwidx = 0; kwidx < kw; ++kwidx) {
            const int ih_pos = stride_h * ohidx + dh * khidx - pad_h_t;
            const int iw_pos = stride_w * owidx + dw * kwidx - pad_w_l;
            const bool pos_ins0 = ih_pos % (ins_h + 1) > 0 || iw_pos % (ins_w + 1) > 0;
            const bool pos_pad_0 = ih_pos < 0 || iw_pos < 0;
            T value = T(0);
            if (!pos_ins0 && !pos_pad_0) {
              const int ih = ih_pos / (ins_h + 1);
              const int iw = iw_pos / (ins_w + 1);
              if (ih < input_h && iw < input_w)
                value = img[(static_cast<int64>(cidx) * input_h + ih) * input_w + iw];
            }
            img_col[(static_cast<int64>(ohidx) * ow + owidx) * conv_mac_size +
                    (static_cast<int64>(cidx) * kh + khidx) * kw + kwidx] = value;
          }
        }
      }
    }
  }
  return img_col;
}

template <typename T>
T conv_mac(T* input_col, T* weight, int conv_mac_size, int result_add, T output, int with_bias,
           T bias) {
  FlushToZeroScope ftz;
  return mac_terms<T>(input_col, weight, conv_mac_size, result_add, output, with_bias, bias);
}

template <typename T>
void col_conv(T* input_col, T* weight, T* output, T* bias, int input_c, int output_c, int oh,
              int ow, int kh, int kw, int with_bias, int result_add) {
  FlushToZeroScope ftz;
  col_conv_terms<T>(input_col, weight, output, bias, input_c, output_c, oh, ow, kh, kw, with_bias,
                    result_add);
}

template <typename T>
void compute_conv_core(T* inp_addr, T* weight_addr, T* oup_addr, T* bias_addr, int have_bias,
                       int group, int inp_n, int inp_c, int inp_h, int inp_w, int oup_c, int oup_h,
                       int oup_w, int kh, int kw, int dh, int dw, int pad_h_t, int pad_h_b,
                       int pad_w_l, int pad_w_r, int stride_h, int stride_w, int ins_h,
                       int ins_last_h, int ins_w, int ins_last_w, int result_add) {
  FlushToZeroScope ftz;
  conv_core_terms<T>(inp_addr, weight_addr, oup_addr, bias_addr, have_bias, group, inp_n, inp_c,
                     inp_h, inp_w, oup_c, oup_h, oup_w, kh, kw, dh, dw, pad_h_t, pad_h_b, pad_w_l,
                     pad_w_r, stride_h, stride_w, ins_h, ins_last_h, ins_w, ins_last_w, result_add);
}

#define QYLANG_CONV_CORE_INSTANCES(T)                                                              \
  template void compute_conv_core<T>(T*, T*, T*, T*, int, int, int, int, int, int, int, int, int,  \
                                     int, int, int, int, int, int, int, int, int, int, int, int,   \
                                     int, int, int);                                               \
  template T* img2col<T>(T*, int, int, int, int, int, int, int, int, int, int, int, int, int, int, \
                         int, int, int);                                                           \
  template void col_conv<T>(T*, T*, T*, T*, int, int, int, int, int, int, int, int);               \
  template T conv_mac<T>(T*, T*, int, int, T, int, T);
QYLANG_CONV_CORE_INSTANCES(float)
QYLANG_CONV_CORE_INSTANCES(int)
QYLANG_CONV_CORE_INSTANCES(fp16)
QYLANG_CONV_CORE_INSTANCES(bf16)
#undef QYLANG_CONV_CORE_INSTANCES

void compute_conv_core_for_tpu_float(int* inp_addr, int* weight_addr, int* bias_addr, int* buff,
                                     bool have_bias, int group, int inp_n, int inp_c, int inp_h,
                                     int inp_w, int oup_c, int oup_h, int oup_w, int kh, int kw,
                                     int dh, int dw, int pad_h_t, int pad_h_b, int pad_w_l,
                                     int pad_w_r, int stride_h, int stride_w, int ins_h,
                                     int ins_last_h, int ins_w, int ins_last_w,
                                     QuantizeParams& quantize_param, int left_zero_point,
                                     int right_zero_point, int output_zero_point, int in_sign,
                                     int w_sign, int o_sign) {
  const int64 in_size = static_cast<int64>(inp_n) * inp_c * inp_h * inp_w;
  const int64 weight_size = static_cast<int64>(oup_c) * inp_c * kh * kw / group;
  const int64 out_size = static_cast<int64>(inp_n) * oup_c * oup_h * oup_w;
  std::vector<float> input(in_size), weight(weight_size), bias(have_bias ? oup_c : 0),
      out(out_size);
  for (int64 i = 0; i < in_size; ++i) input[i] = static_cast<float>(inp_addr[i] + left_zero_point);
  for (int64 i = 0; i < weight_size; ++i)
    weight[i] = static_cast<float>(weight_addr[i] + right_zero_point);
  for (int c = 0; have_bias && c < oup_c; ++c) bias[c] = static_cast<float>(bias_addr[c]);
  compute_conv_core<float>(input.data(), weight.data(), out.data(),
                           have_bias ? bias.data() : nullptr, have_bias, group, inp_n, inp_c, inp_h,
                           inp_w, oup_c, oup_h, oup_w, kh, kw, dh, dw, pad_h_t, pad_h_b, pad_w_l,
                           pad_w_r, stride_h, stride_w, ins_h, ins_last_h, ins_w, ins_last_w, 0);
  const float scale = static_cast<float>(quantize_param.scale[0]);
  const float zero_point = static_cast<float>(output_zero_point);
  for (int64 i = 0; i < out_size; ++i) {
    const float product = out[i] * scale;
    const float v = product + zero_point;
    int r = round_to_int(static_cast<double>(v));
    if (o_sign == 0 && output_zero_point == 0 && r < 0) r = 0;
    buff[i] = r;
  }
}

void compute_conv_core_for_tpu_asym_fix8b(
    int* inp_addr, int* weight_addr, int* bias_addr, int* buff, bool have_bias, int group,
    int inp_n, int inp_c, int inp_h, int inp_w, int oup_c, int oup_h, int oup_w, int kh, int kw,
    int dh, int dw, int pad_h_t, int pad_h_b, int pad_w_l, int pad_w_r, int stride_h, int stride_w,
    int ins_h, int ins_last_h, int ins_w, int ins_last_w, QuantizeParams& quantize_param,
    int left_zero_point, int right_zero_point, int output_zero_point, int in_sign, int w_sign,
    int o_sign) {
  if (has_one_channel_per_group(group, inp_c, oup_c)) {
    compute_conv_core_for_tpu_float(inp_addr, weight_addr, bias_addr, buff, have_bias, group, inp_n,
                                    inp_c, inp_h, inp_w, oup_c, oup_h, oup_w, kh, kw, dh, dw,
                                    pad_h_t, pad_h_b, pad_w_l, pad_w_r, stride_h, stride_w, ins_h,
                                    ins_last_h, ins_w, ins_last_w, quantize_param, left_zero_point,
                                    right_zero_point, output_zero_point, in_sign, w_sign, o_sign);
    return;
  }
  const double scale = quantize_param.scale[0];
  // The power-of-two shift of this path must be a usable shift count.
  const double shift_value = std::floor(std::log2(1.0 / scale));
  if (!(shift_value >= 0 && shift_value <= 31)) {
    QYLANG_FATAL("Asymmetric 8-bit convolution: right shift %g of scale %g is outside 0..31\n",
                 shift_value, scale);
  }
  const int right_shift = static_cast<int>(shift_value);

  std::vector<int> working_bias;
  if (have_bias) working_bias.assign(bias_addr, bias_addr + oup_c);

  const int64 in_size = static_cast<int64>(inp_n) * inp_c * inp_h * inp_w;
  const int64 weight_size = static_cast<int64>(oup_c) * inp_c * kh * kw / group;
  const int64 out_size = static_cast<int64>(inp_n) * oup_c * oup_h * oup_w;
  const int64 out_plane = static_cast<int64>(oup_h) * oup_w;

  // An unsigned input is moved into the int8 range; the offset keeps
  // input plus offset unchanged.
  if (in_sign == 0) {
    for (int64 i = 0; i < in_size; ++i) inp_addr[i] -= 128;
    left_zero_point += 128;
  }
  add_offset(weight_addr, right_zero_point, weight_size);

  // Kernel values beyond int8 are split into two int8 halves.
  std::vector<int> weight_left(weight_size), weight_right(weight_size);
  bool have_weight_right_part = false;
  for (int64 i = 0; i < weight_size; ++i) {
    const int w = weight_addr[i];
    if (w > 127) {
      weight_left[i] = 127;
      weight_right[i] = w - 127;
    } else if (w < -128) {
      weight_left[i] = -128;
      weight_right[i] = w + 128;
    } else {
      weight_left[i] = w;
      weight_right[i] = 0;
    }
    if (weight_right[i] != 0) have_weight_right_part = true;
  }

  const bool have_output_offset = left_zero_point != 0 && pad_h_t + pad_h_b + pad_w_l + pad_w_r > 0;
  std::vector<float> output_offset;
  if (left_zero_point != 0) {
    std::vector<int> ones(in_size, left_zero_point);
    std::vector<int> z(out_size);
    compute_conv_core<int>(ones.data(), weight_addr, z.data(), nullptr, 0, group, inp_n, inp_c,
                           inp_h, inp_w, oup_c, oup_h, oup_w, kh, kw, dh, dw, pad_h_t, pad_h_b,
                           pad_w_l, pad_w_r, stride_h, stride_w, ins_h, ins_last_h, ins_w,
                           ins_last_w, 0);
    if (have_output_offset) {
      // Z varies at the border: the correction travels per element, and
      // the bias with it.
      output_offset.resize(out_size);
      for (int64 i = 0; i < out_size; ++i) {
        const int b = have_bias ? working_bias[(i / out_plane) % oup_c] : 0;
        output_offset[i] = static_cast<float>(static_cast<double>(z[i] + b) * scale);
      }
      have_bias = false;
    } else {
      if (!have_bias) working_bias.assign(oup_c, 0);
      for (int c = 0; c < oup_c; ++c) working_bias[c] += z[c * out_plane];
      have_bias = true;
    }
  }

  bool have_float_bias = false;
  if (have_bias) {
    for (int c = 0; c < oup_c; ++c) {
      if (working_bias[c] < -32768 || working_bias[c] > 32767) have_float_bias = true;
    }
    if (have_float_bias) have_bias = false;
  }

  std::vector<int> r0(out_size), r1;
  compute_conv_core<int>(
      inp_addr, weight_left.data(), r0.data(), have_bias ? working_bias.data() : nullptr, have_bias,
      group, inp_n, inp_c, inp_h, inp_w, oup_c, oup_h, oup_w, kh, kw, dh, dw, pad_h_t, pad_h_b,
      pad_w_l, pad_w_r, stride_h, stride_w, ins_h, ins_last_h, ins_w, ins_last_w, 0);
  if (have_weight_right_part) {
    r1.resize(out_size);
    compute_conv_core<int>(inp_addr, weight_right.data(), r1.data(), nullptr, 0, group, inp_n,
                           inp_c, inp_h, inp_w, oup_c, oup_h, oup_w, kh, kw, dh, dw, pad_h_t,
                           pad_h_b, pad_w_l, pad_w_r, stride_h, stride_w, ins_h, ins_last_h, ins_w,
                           ins_last_w, 0);
  }

  const int64 half = right_shift > 0 ? (1LL << (right_shift - 1)) : 0;
  const double step = std::ldexp(1.0, right_shift) * static_cast<double>(static_cast<float>(scale));
  bool saturate_flag = false;
  std::vector<float> scaled(out_size);
  for (int64 i = 0; i < out_size; ++i) {
    int64 r =
        saturate<int64>((static_cast<int64>(r0[i]) + half) >> right_shift, INT16, &saturate_flag);
    if (have_weight_right_part) {
      r +=
          saturate<int64>((static_cast<int64>(r1[i]) + half) >> right_shift, INT16, &saturate_flag);
      r = saturate<int64>(r, INT16);
    }
    scaled[i] = static_cast<float>(step * static_cast<double>(static_cast<float>(r)));
  }
  if (saturate_flag) {
    QYLOG_TAG("QYLang", 2) << "Saturate happened when HignPresionAsym conv compile.";
  }

  std::vector<float> bias_float;
  if (have_float_bias) {
    bias_float.resize(oup_c);
    for (int c = 0; c < oup_c; ++c) {
      bias_float[c] =
          static_cast<float>(static_cast<double>(static_cast<float>(working_bias[c])) * scale);
    }
  }

  const float zero_point = static_cast<float>(output_zero_point);
  for (int64 i = 0; i < out_size; ++i) {
    const float o = have_output_offset ? output_offset[i] : 0.0f;
    const float f = have_float_bias ? bias_float[(i / out_plane) % oup_c] : 0.0f;
    const float v = ((o + f) + zero_point) + scaled[i];
    int r = round_to_int(static_cast<double>(v));
    if (o_sign == 0 && output_zero_point == 0 && r < 0) r = 0;
    buff[i] = r;
  }
}

}  // namespace qylang
