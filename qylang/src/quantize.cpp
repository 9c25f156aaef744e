/*
 * Turns real-valued scales into the parameters of the selected quantisation mode and applies them
 * to int32 values. QuantizePreprocess fills a QuantizeParams and ScaleQuantize reads it back for
 * one value at a time; both branch on the global qylang_quantize_mode, which therefore has to be
 * the same for both calls. In TPU_DEBUG with LowPrecisionSymmetric, ScaleQuantize only shifts, and
 * QuantizePostProcess later multiplies the rest of the scale into the stored tensor. The other
 * functions convert values: saturation to a type's range, float to integer with halves to even,
 * and a wrapping offset.
 */
#include "quantize.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "data_cast.h"
#include "fatal.h"
#include "half_types.h"
#include "session.h"

namespace qylang {
namespace {

struct Range {
  int64 lower;
  int64 upper;
};

Range range_of(DataType dtype) {
  switch (dtype) {
    case INT8:
      return {-128, 127};
    case UINT8:
      return {0, 255};
    case INT16:
      return {-32768, 32767};
    case UINT16:
      return {0, 65535};
    // UINT32 ends at the int32 maximum, so a value saturated to it still fits a signed 32-bit
    // integer.
    case UINT32:
      return {0, 2147483647};
    default:
      return {-2147483648LL, 2147483647};
  }
}

// A double rounded value as int32: NaN gives 0, beyond the range its limits.
int32 double_to_int32(double v) {
  if (std::isnan(v)) return 0;
  if (v <= -2147483648.0) return std::numeric_limits<int32>::min();
  if (v >= 2147483647.0) return std::numeric_limits<int32>::max();
  return static_cast<int32>(v);
}

// Floor of x / 2^n (n in 0..63), also for negative x.
int64 floor_shift(int64 x, int n) { return x >> n; }

}  // namespace

// The new arrays hold indeterminate values. QuantizePreprocess fills multiplier and shift in
// TFLITE mode and scale in the other two, so an array that belongs to another mode must not be
// read.
void QuantizeParams::Init(int num) {
  if (ele_num != 0) Clear();
  ele_num = num;
  scale = new double[num];
  multiplier = new int32[num];
  shift = new int32[num];
}

// Resetting the pointers and the count makes a second Clear harmless and lets Init start afresh.
void QuantizeParams::Clear() {
  delete[] scale;
  delete[] multiplier;
  delete[] shift;
  scale = nullptr;
  multiplier = nullptr;
  shift = nullptr;
  ele_num = 0;
}

// Splits the multiplier into a 31-bit fraction and a power of two. 0.25 is 0.5 * 2^-1, so the
// fixed-point part is 2^30 = 1073741824 and the exponent is -1.
void TfliteQuantizeMultiplier(double multiplier_double, int32* multiplier_fixedpoint,
                              int* multiplier_exponent) {
  if (multiplier_double == 0.0) {
    *multiplier_fixedpoint = 0;
    *multiplier_exponent = 0;
    return;
  }
  const double q = std::frexp(multiplier_double, multiplier_exponent);
  int64 q_fixed = static_cast<int64>(std::round(q * 2147483648.0));
  // A fraction just below 1 can round up to 2^31, which does not fit an int32; halving it and
  // raising the exponent keeps the value.
  if (q_fixed == 2147483648LL) {
    q_fixed = 1LL << 30;
    ++*multiplier_exponent;
  }
  // A multiplier this small is flushed to zero.
  if (*multiplier_exponent < -31) {
    *multiplier_exponent = 0;
    q_fixed = 0;
  }
  *multiplier_fixedpoint = static_cast<int32>(q_fixed);
}

void QuantizePreprocess(QuantizeParams* quantize_param, double* multiplier_double, int num) {
  quantize_param->Init(num);
  quantize_param->right_shift = 64;
  // The common shift of TPU_DEBUG, kept as a double until it is known to be
  // a usable shift count.
  double common_shift = 64;
  double limiting_scale = 0;
  for (int i = 0; i < num; ++i) {
    switch (qylang_quantize_mode) {
      case TFLITE:
        TfliteQuantizeMultiplier(multiplier_double[i], &quantize_param->multiplier[i],
                                 &quantize_param->shift[i]);
        break;
      case TPU_DEBUG: {
        const float f = static_cast<float>(multiplier_double[i]);
        // Gives the largest right shift that keeps 2^r * scale below 2: for 0.3, log2(3.33) = 1.74
        // gives r = 2. All channels share the smallest r, so 0.3 and 0.1 (r = 4) together use 2.
        const double r = std::ceil(std::log2(static_cast<double>(1.0f / f)));
        // A NaN is taken over on purpose: no later r compares less than it, so it lasts until the
        // range check below, which it fails.
        if (r < common_shift || std::isnan(r)) {
          common_shift = r;
          limiting_scale = multiplier_double[i];
        }
        quantize_param->scale[i] = f;
        break;
      }
      case DEFAULT_QUANTIZE:
        quantize_param->scale[i] = multiplier_double[i];
        break;
      default:
        break;
    }
  }
  if (qylang_quantize_mode == TPU_DEBUG && num > 0) {
    // A scale above 1 needs a left shift and one below 2^-31 a shift the
    // 32-bit accumulator does not have: neither is expressible.
    if (!(common_shift >= 0 && common_shift <= 31)) {
      QYLANG_FATAL("TPU_DEBUG right shift %g of scale %g is outside 0..31\n", common_shift,
                   limiting_scale);
    }
    quantize_param->right_shift = static_cast<int32>(common_shift);
  }
}

void QuantizePreprocess(QuantizeParams* quantize_param, double multiplier_double) {
  QuantizePreprocess(quantize_param, &multiplier_double, 1);
}

// Multiplies in fixed point, then divides by a power of two, rounding in both steps. For 10 at
// 0.25 (multiplier 2^30, shift -1), 5.5 truncates to t = 5, and 5 / 2 = 2.5 becomes 3.
int32 TfliteScaleQuantize(int multiplier, int shift, const int32* output_addr) {
  const int left = shift > 0 ? shift : 0;
  int right = shift > 0 ? 0 : -shift;
  // In 128 bits the product cannot overflow; from a left shift of 63 on,
  // the low 32 bits of t are all zero anyway.
  const __int128 ab = static_cast<__int128>(static_cast<int64>(*output_addr) * multiplier) *
                      (static_cast<__int128>(1) << (left > 63 ? 63 : left));
  // With the truncating division below, this nudge rounds to the nearest integer, and halves go
  // upwards for either sign.
  const __int128 nudge =
      ab > 0 ? (static_cast<__int128>(1) << 30) : 1 - (static_cast<__int128>(1) << 30);
  const __int128 quotient = (ab + nudge) / (static_cast<__int128>(1) << 31);
  const int32 t =
      static_cast<int32>(static_cast<uint32_t>(static_cast<unsigned __int128>(quotient)));
  if (right > 63) right = 63;
  const int64 mask = static_cast<int64>((static_cast<unsigned long long>(1) << right) - 1);
  const int64 remainder = static_cast<int64>(t) & mask;
  // Halves go away from zero here: the larger threshold for negative t stops -5 >> 1 = -3 from
  // being raised to -2, while 5 >> 1 = 2 becomes 3.
  const int64 threshold = (mask >> 1) + (t < 0 ? 1 : 0);
  return static_cast<int32>(floor_shift(t, right) + (remainder > threshold ? 1 : 0));
}

int32 ScaleQuantize(const QuantizeParams& quantize_param, const int32* output_addr, int qidx) {
  QYLANG_CHECK(qidx < quantize_param.ele_num);
  const int32 x = *output_addr;
  switch (qylang_quantize_mode) {
    case TFLITE:
      return TfliteScaleQuantize(quantize_param.multiplier[qidx], quantize_param.shift[qidx],
                                 output_addr);
    case TPU_DEBUG: {
      const int rs = quantize_param.right_shift;
      // Half of the divisor, added before the floor shift, rounds halves upwards; a shift of 0 has
      // no half to add.
      const int64 h = rs > 0 ? (1LL << (rs - 1)) : 0;
      int32 v = static_cast<int32>(floor_shift(static_cast<int64>(x) + h, rs));
      // The high-precision modes finish the scaling here. With scale 0.3 and shift 2, 100 becomes
      // 25, and 4 * 0.3 * 25 gives 30. Other modes return the 25 as it is.
      if (quantize_param.mode == HighPrecisionSymmetric ||
          quantize_param.mode == HighPrecisionAsymmetric) {
        v = static_cast<int32>(saturate<int32>(v, INT16));
        const float product =
            static_cast<float>(std::ldexp(1.0, rs) *
                               static_cast<double>(static_cast<float>(quantize_param.scale[qidx])) *
                               static_cast<double>(static_cast<float>(v)));
        return double_to_int32(std::round(static_cast<double>(product)));
      }
      return v;
    }
    case DEFAULT_QUANTIZE:
      return double_to_int32(std::round(static_cast<double>(x) * quantize_param.scale[qidx]));
    default:
      return 0;
  }
}

void BiasQuantize(const Tensor& tensor, int32* buffer, bool isAsymmetric) {
  if (tensor.get_dtype() == FLOAT32) {
    // The buffer then holds float bit patterns, not integers, so its reader has to go by the
    // tensor's type.
    cast_to_fp32(tensor, reinterpret_cast<float*>(buffer));
  } else if (qylang_quantize_mode == TPU_DEBUG && !isAsymmetric) {
    bias_cast_to_int16_back_to_int32(tensor, buffer);
  } else {
    cast_to_int32(tensor, buffer);
  }
}

// Applies in place the part of the scale that the shift left over, so a second call would scale
// the data again. One multiplier serves the whole tensor, hence the stop on per-channel scales.
void QuantizePostProcess(Tensor& tensor, const QuantizeParams& quantize_param) {
  if (qylang_quantize_mode != TPU_DEBUG || quantize_param.mode != LowPrecisionSymmetric) return;
  if (quantize_param.ele_num > 1) {
    QYLANG_FATAL_LOG("LowPrecisionSymmetric mode cannot support per-channel scale");
  }
  const float s =
      static_cast<float>(std::ldexp(1.0, quantize_param.right_shift) *
                         static_cast<double>(static_cast<float>(quantize_param.scale[0])));
  int32 m = 1;
  int sh = 0;
  if (s != 1.0f) {
    // The leftover factor is kept in 1/128 steps: 4 * 0.3 = 1.2 gives m = 153, and an element of
    // 25 becomes (25 * 153 + 64) >> 7 = 30.
    m = static_cast<int32>(std::trunc(static_cast<double>(s) * 128.0));
    sh = 7;
  }
  const int32 h = sh > 0 ? (1 << (sh - 1)) : 0;
  const DataType dtype = tensor.get_dtype();
  if (dtype != INT8 && dtype != UINT8) return;
  const void* data = tensor.get_memdata()->data();
  for (int64 i = 0; i < tensor.count(); ++i) {
    const int32 element =
        dtype == INT8 ? static_cast<const int8*>(data)[i] : static_cast<const uint8*>(data)[i];
    const int32 v = static_cast<int32>(floor_shift(static_cast<int64>(element) * m + h, sh));
    cast_from_int32(tensor, i, v);
  }
}

// Clamps to the range of out_dtype; floating values inside it are cut towards zero. The flag is
// set on clamping and never cleared here, so one flag can gather over many calls if the caller
// starts it at false. NaN gives 0 and leaves the flag alone.
template <typename T>
int64 saturate(T data, DataType out_dtype, bool* flag) {
  const Range range = range_of(out_dtype);
  if (std::is_floating_point<T>::value) {
    const double v = static_cast<double>(data);
    if (v > static_cast<double>(range.upper)) {
      if (flag) *flag = true;
      return range.upper;
    }
    if (v < static_cast<double>(range.lower)) {
      if (flag) *flag = true;
      return range.lower;
    }
    if (std::isnan(v)) return 0;
    return static_cast<int64>(std::trunc(v));
  }
  const int64 v = static_cast<int64>(data);
  if (v > range.upper) {
    if (flag) *flag = true;
    return range.upper;
  }
  if (v < range.lower) {
    if (flag) *flag = true;
    return range.lower;
  }
  return v;
}

template int64 saturate<int32>(int32, DataType, bool*);
template int64 saturate<float>(float, DataType, bool*);
// This and the next line are distinct only where int64_t is not long long, as on 64-bit Linux.
template int64 saturate<long long>(long long, DataType, bool*);
template int64 saturate<int64_t>(int64_t, DataType, bool*);

// Splits a non-negative float into whole and fractional parts through its bits; sign only picks
// the saturation limit. For 2.5 the exponent is 1, so the significand shifted right by 22 gives 2
// and leaves 0.5.
void f32_to_i32_flt(float x, uint64_t* integer_part, float* sub_part, bool sign) {
  fp32 f;
  f.fval = x;
  const int e = static_cast<int>(f.format.exp) - 127;
  const uint64_t significand = f.format.frac | (1u << 23);
  if (e < 0) {
    *integer_part = 0;
    *sub_part = x;
  } else if (e <= 22) {
    *integer_part = significand >> (23 - e);
    // Clearing the fraction bits leaves the whole part as a float, so the subtraction is exact.
    fp32 whole = f;
    whole.bits &= ~((1u << (23 - e)) - 1);
    *sub_part = x - whole.fval;
  } else {
    // From 2^31 on (and for infinities and NaN) the integer saturates.
    if (e > 30) {
      *integer_part = sign ? (1ULL << 31) : (1ULL << 31) - 1;
    } else {
      *integer_part = significand << (e - 23);
    }
    *sub_part = 0;
  }
}

// Rounds to nearest with halves to even: 2.5 gives 2 and 3.5 gives 4. NaN ends at the int32
// maximum, unlike in double_to_int32, where it gives 0.
int32 f32_to_i32(float ifval) {
  const bool sign = ifval < 0;
  uint64_t integer = 0;
  float fraction = 0;
  f32_to_i32_flt(std::fabs(ifval), &integer, &fraction, sign);
  if (fraction > 0.5f || (fraction == 0.5f && (integer & 1) != 0)) ++integer;
  if (sign)
    return static_cast<int32>(-static_cast<int64>(integer < (1ULL << 31) ? integer : (1ULL << 31)));
  return static_cast<int32>(integer < (1ULL << 31) - 1 ? integer : (1ULL << 31) - 1);
}

// Saturates the rounded value to the target type, but an accumulating add wraps: for INT8, 100 on
// top of 100 stores -56.
void f32_to_fix(void* if32, void* o_integer, DataType fix_type, int accumulate) {
  const int32 v = f32_to_i32(*static_cast<const float*>(if32));
  switch (fix_type) {
    case INT32:
    case UINT32: {
      uint32_t stored = fix_type == INT32 ? static_cast<uint32_t>(v)
                                          : static_cast<uint32_t>(saturate<int32>(v, UINT32));
      uint32_t previous;
      // The copy allows an unaligned destination. It runs even when nothing is accumulated, so the
      // four bytes have to be readable.
      std::memcpy(&previous, o_integer, 4);
      if (accumulate) stored += previous;
      std::memcpy(o_integer, &stored, 4);
      break;
    }
    case INT16:
    case UINT16: {
      uint16_t stored = static_cast<uint16_t>(saturate<int32>(v, fix_type));
      uint16_t previous;
      std::memcpy(&previous, o_integer, 2);
      if (accumulate) stored = static_cast<uint16_t>(stored + previous);
      std::memcpy(o_integer, &stored, 2);
      break;
    }
    case INT8:
    case UINT8: {
      uint8_t stored = static_cast<uint8_t>(saturate<int32>(v, fix_type));
      if (accumulate) stored = static_cast<uint8_t>(stored + *static_cast<uint8_t*>(o_integer));
      *static_cast<uint8_t*>(o_integer) = stored;
      break;
    }
    default:
      QYLANG_FATAL_LOG("Unsupported data type!");
  }
}

// The sum is taken unsigned because signed overflow is undefined in C++; it wraps modulo 2^32.
void add_offset(int32* buffer, int32 offset, int64 count_l) {
  for (int64 i = 0; i < count_l; ++i) {
    buffer[i] =
        static_cast<int32>(static_cast<uint32_t>(buffer[i]) + static_cast<uint32_t>(offset));
  }
}

}  // namespace qylang
