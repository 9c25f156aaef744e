// Number conversions of the QY7104X C model. Every rule here reproduces the
// chip bit for bit, odd corners included (NaN and denormal handling differ on
// purpose between the conversions).
#include "chip_number.h"

#include <cstring>

#include "backend_assert.h"
#include "half_number.h"

namespace {

// Converts between binary32, the two 16-bit floats and integers, and holds an iterative divide.
// Rounding to an integral float and converting 32-bit integers share one path: RightShiftRound
// applies the mode to a signed integer, and exact_fp32 turns the quotient into a float without
// rounding again. Narrowing by mode is handed to half_number, while 16-bit floats reach integers
// by way of binary32. No state is kept between calls.
inline uint32_t exp_field(fp32 x) { return (x.bits >> 23) & 0xff; }
inline uint32_t mantissa(fp32 x) { return x.bits & 0x7fffff; }
inline bool is_negative(fp32 x) { return (x.bits >> 31) != 0; }
inline bool is_nan(fp32 x) { return exp_field(x) == 0xff && mantissa(x) != 0; }

inline fp32 fp32_from_float(float f) {
  fp32 r;
  r.fval = f;
  return r;
}

inline fp16 make_fp16(uint32_t bits) {
  fp16 r;
  r.bits = static_cast<uint16_t>(bits);
  return r;
}

inline bf16 make_bf16(uint32_t bits) {
  bf16 r;
  r.bits = static_cast<uint16_t>(bits);
  return r;
}

// Binary32 pattern of q * 2^s, where |q| * 2^s is exactly representable and
// the sign of zero follows `negative`.
fp32 exact_fp32(int64_t q, int s, bool negative) {
  const uint64_t mag = q < 0 ? 0 - static_cast<uint64_t>(q) : static_cast<uint64_t>(q);
  fp32 r;
  r.fval = static_cast<float>(mag);  // exact: at most 24 significant bits
  // Adding s to the exponent field multiplies by 2^s. Zero is left out, since its pattern would
  // otherwise turn into a nonzero number.
  if (mag != 0) r.bits += static_cast<uint32_t>(s) << 23;
  if (negative) r.bits |= 0x80000000u;
  return r;
}

// Number of significant bits of |v| within 32 bits.
int significant_bits(int64_t v) {
  const int64_t mag = v < 0 ? static_cast<int64_t>(0 - static_cast<uint64_t>(v)) : v;
  // Leading ones of ~mag are leading zeros of mag: 5 gives 29 of them, so 3 significant bits. Zero
  // gives 0.
  return 32 - get_first_zero(~mag, INT32);
}

// Rounds a finite binary32 to an integral value by one of the five modes that
// the float-to-integer conversions accept; |x| stays below 2^32 here.
// Denormals take part like any small value (the ceiling of a positive one is 1).
int64_t round_to_integer(fp32 x, ROUND_MODE mode) {
  const uint32_t e = exp_field(x);
  const int64_t m = e == 0 ? mantissa(x) : mantissa(x) + (int64_t(1) << 23);
  const int64_t signed_m = is_negative(x) ? -m : m;
  // For 2.5, e is 128 and m is 10485760, so exp2 is -22 and the quotient 2.5 goes to 2 under
  // half-to-even.
  const int exp2 = (e == 0 ? 1 : static_cast<int>(e)) - 150;  // value = m * 2^exp2
  if (exp2 >= 0) return signed_m * (int64_t(1) << exp2);
  return RightShiftRound(signed_m, -exp2, mode);
}

bool supported_int_mode(ROUND_MODE mode) {
  return mode == RM_HALF_TO_EVEN || mode == RM_HALF_AWAY_FROM_ZERO || mode == RM_TOWARDS_ZERO ||
         mode == RM_DOWN || mode == RM_UP;
}

}  // namespace

// Counts the ones above the highest zero within the width, so 0xE5 as 8 bits gives 3 and a value
// of all ones gives the full width. Any precision other than INT16 and INT32 is taken as 8 bits.
int get_first_zero(int64_t x, PREC prec) {
  const int w = prec == INT16 ? 16 : prec == INT32 ? 32 : 8;
  int n = 0;
  for (int bit = w - 1; bit >= 0 && ((x >> bit) & 1) != 0; --bit) ++n;
  return n;
}

fp32 fp16_to_fp32(fp16 h) {
  fp32 r;
  r.bits = half_number::fp16_widen_canonical_nan(h.bits);
  return r;
}

fp16 fp32_to_fp16(fp32 x) { return make_fp16(half_number::fp16_narrow_canonical_nan(x.bits)); }

fp32 fp32_to_fp32(fp32 x, ROUND_MODE mode) {
  const uint32_t e = exp_field(x);
  // From exponent 150 on the lowest mantissa bit is worth at least 1, so the value is already
  // integral; infinities and NaNs also leave here unchanged.
  if (e >= 150) return x;
  const bool neg = is_negative(x);
  // Denormals become a signed zero in every mode, even RM_UP, unlike in round_to_integer.
  if (e == 0) return exact_fp32(0, 0, neg);
  const int64_t m = mantissa(x) + (int64_t(1) << 23);
  return exact_fp32(RightShiftRound(neg ? -m : m, 150 - static_cast<int>(e), mode), 0, neg);
}

fp16 fp16_to_fp16(fp16 h, ROUND_MODE mode) {
  const uint32_t e = (h.bits >> 10) & 0x1f;
  const uint32_t mant = h.bits & 0x3ff;
  if (e >= 25 || (h.bits & 0x7fff) == 0) return h;
  const bool neg = (h.bits & 0x8000) != 0;
  // A denormal is mant * 2^-24: exponent 1 without the hidden bit.
  const int64_t m = e == 0 ? mant : mant + 1024;
  // The value is m * 2^-shift. For 1.5, e is 15 and m is 1536, so a shift of 10 leaves 1.5 to be
  // rounded.
  const int shift = 25 - static_cast<int>(e == 0 ? 1 : e);
  const int64_t q = RightShiftRound(neg ? -m : m, shift, mode);
  return make_fp16(fp32_to_fp16(exact_fp32(q, 0, neg)).bits);
}

bf16 bf16_to_bf16(bf16 b, ROUND_MODE mode) {
  const uint32_t e = (b.bits >> 7) & 0xff;
  if (e >= 134) return b;
  const bool neg = (b.bits & 0x8000) != 0;
  if (e == 0) return make_bf16(neg ? 0x8000 : 0);
  const int64_t m = (b.bits & 0x7f) + 128;
  const int64_t q = RightShiftRound(neg ? -m : m, 134 - static_cast<int>(e), mode);
  // After a shift of at least 1, q is at most 128 in magnitude, so the 16 bits dropped here are
  // zero.
  return make_bf16(exact_fp32(q, 0, neg).bits >> 16);
}

int32_t fp32_to_int(fp32 x, ROUND_MODE mode) {
  const double d = x.fval;
  // Saturation comes before the mode check, so an out-of-range value returns its limit even with
  // an unsupported mode. A NaN fails both comparisons and is settled further down.
  if (d > 2147483647.0) return INT32_MAX;
  if (d < -2147483648.0) return INT32_MIN;
  if (!supported_int_mode(mode)) {
    QY_ASSERT_FAIL_AS(__func__, "not supported round mode:%d for fp32 to int\n\n",
                      static_cast<int>(mode));
    return 0;
  }
  if (is_nan(x)) return INT32_MIN;
  return static_cast<int32_t>(round_to_integer(x, mode));
}

uint32_t fp32_to_u32(fp32 x, ROUND_MODE mode) {
  const double d = x.fval;
  if (d > 4294967295.0) return UINT32_MAX;
  // The sign is read from the bits: under denormals-are-zero (on in the
  // simulators) a negative denormal widens to -0.0 and would floor to -1.
  if ((x.bits >> 31) != 0 && (x.bits & 0x7FFFFFFFu) != 0 && !is_nan(x)) return 0;
  if (!supported_int_mode(mode)) {
    QY_ASSERT_FAIL_AS(__func__, "not supported round mode:%d for fp32 to u32\n\n",
                      static_cast<int>(mode));
    return 0;
  }
  if (is_nan(x)) return 0;
  return static_cast<uint32_t>(round_to_integer(x, mode));
}

int32_t fp16_to_int(fp16 h, ROUND_MODE mode) { return fp32_to_int(fp16_to_fp32(h), mode); }
int32_t bf16_to_int(bf16 b, ROUND_MODE mode) { return fp32_to_int(bf16_to_fp32(b), mode); }
uint32_t fp16_to_u32(fp16 h, ROUND_MODE mode) { return fp32_to_u32(fp16_to_fp32(h), mode); }
uint32_t bf16_to_u32(bf16 b, ROUND_MODE mode) { return fp32_to_u32(bf16_to_fp32(b), mode); }

fp32 int32_to_fp32(int64_t v, ROUND_MODE mode) {
  const int L = significant_bits(v);
  if (L <= 24) return exact_fp32(v, 0, v < 0);
  // Keeps 24 bits: 33554435 has 26, so s is 2, and half-to-even takes 8388608.75 to 8388609,
  // giving 33554436. A carry to 2^24 is still exact in exact_fp32.
  const int s = L - 24;
  return exact_fp32(RightShiftRound(v, s, mode), s, v < 0);
}

fp16 int32_to_fp16(int64_t v, ROUND_MODE mode) {
  const int L = significant_bits(v);
  fp16 r;
  if (L <= 11) {
    r = fp32_to_fp16(exact_fp32(v, 0, v < 0));
  } else {
    const int s = L - 11;
    // Rounding to 11 bits first means that, within fp16 range, the narrowing has nothing left to
    // round; otherwise the value would be rounded twice.
    r = fp32_to_fp16(exact_fp32(RightShiftRound(v, s, mode), s, v < 0));
  }
  return refine_fp16(r, mode);
}

bf16 int32_to_bf16(int64_t v, ROUND_MODE mode) {
  const int L = significant_bits(v);
  if (L <= 8) return make_bf16(exact_fp32(v, 0, v < 0).bits >> 16);
  const int s = L - 8;
  return make_bf16(exact_fp32(RightShiftRound(v, s, mode), s, v < 0).bits >> 16);
}

fp16 int16_to_fp16(int64_t v, ROUND_MODE mode) {
  return refine_fp16(fp32_to_fp16_all(fp32_from_float(static_cast<float>(v)), mode), mode);
}

bf16 int16_to_bf16(int64_t v, ROUND_MODE mode) {
  return fp32_to_bf16_all(fp32_from_float(static_cast<float>(v)), mode);
}

fp32 int16_to_fp32(int64_t v) { return fp32_from_float(static_cast<float>(v)); }
fp32 int8_to_fp32(int64_t v) { return fp32_from_float(static_cast<float>(v)); }
// No mode is needed, as an 8-bit integer fits the 11 significant bits of fp16 and the 8 of bf16.
fp16 int8_to_fp16(int64_t v) { return fp32_to_fp16(fp32_from_float(static_cast<float>(v))); }
bf16 int8_to_bf16(int64_t v) { return fp32_to_bf16(fp32_from_float(static_cast<float>(v))); }

fp16 fp32_to_fp16_all(fp32 x, ROUND_MODE mode) {
  return make_fp16(half_number::fp16_narrow_by_mode(x.bits, mode));
}

bf16 fp32_to_bf16_all(fp32 x, ROUND_MODE mode) {
  return make_bf16(half_number::bf16_narrow_by_mode(x.bits, mode));
}

bf16 fp32_to_bf16_denorm(fp32 x, ROUND_MODE mode) {
  return make_bf16(half_number::bf16_narrow_denormal_by_mode(x.bits, mode));
}

fp16 refine_fp16(fp16 h, ROUND_MODE mode) {
  return make_fp16(half_number::fp16_refine(h.bits, mode));
}

// Approximates 1/sqrt(x) with n Newton steps, y * (1.5 - x/2 * y * y), from a first guess made on
// the bits; n of 0 returns that guess. Each step rounds, so regrouping the products can change the
// result bits.
fp32 microp_nr(fp32 x, int n) {
  fp32 y;
  y.bits = 0x5f3759dfu - (x.bits >> 1);
  const float h = x.fval * 0.5f;
  for (int i = 0; i < n; ++i) {
    const float hy = h * y.fval;
    const float hyy = hy * y.fval;
    const float t = 1.5f - hyy;
    y.fval = y.fval * t;
  }
  return y;
}

// Computes a / b as a * (1/sqrt(|b|))^2. The root needs a non-negative operand, so the sign of b
// moves onto a: 6 / -2 becomes about 0.5 * -6.
float div_function(float a, float b, int n) {
  fp32 fa = fp32_from_float(a);
  fp32 fb = fp32_from_float(b);
  fp32 abs_b;
  abs_b.bits = fb.bits & 0x7fffffffu;
  const float r = microp_nr(abs_b, n).fval;
  fp32 signed_a;
  signed_a.bits = (fa.bits & 0x7fffffffu) | ((fa.bits ^ fb.bits) & 0x80000000u);
  const float rr = r * r;
  return rr * signed_a.fval;
}

bf16 bf16_near_normal_round_up(fp32 v, double v64) {
  if (exp_field(v) == 0) {
    uint64_t bits;
    static_assert(sizeof(bits) == sizeof(v64), "binary64");
    std::memcpy(&bits, &v64, sizeof(bits));
    const uint64_t e64 = (bits >> 52) & 0x7ff;
    const uint64_t top8 = (bits >> 44) & 0xff;
    // True for |v64| from 2^-126 * (1 - 2^-9) up to just below 2^-126. Such a value becomes the
    // smallest normal bf16 with the sign of v, instead of being converted as a denormal.
    if (e64 == 896 && top8 == 0xff) return make_bf16(is_negative(v) ? 0x8080 : 0x0080);
  }
  return fp32_to_bf16(v);
}
