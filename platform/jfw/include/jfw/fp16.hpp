// Half-precision and bfloat16 conversions with explicit rounding modes, and
// the half-precision arithmetic the int8 forward reproduces on the host.
#pragma once

#include <fp16.h>

#include <cstdint>
#include <cmath>

namespace jfwtpu {

// Wraps the bits of each format in a struct and converts between the formats, integers and floats.
// The conversions that take a mode round first, mostly through right_shift, and then leave
// fp32_to_fp16 a value that it can pack exactly or that overflows. fp16_sub and fp16_mul compute
// in single precision and round back with mode 0. The to<> templates are thin names over these
// functions.
struct fp16 {
  uint16_t bits;
};
struct bf16 {
  uint16_t bits;
};
struct fp32 {
  uint32_t bits;
};

// 0 nearest-even, 1 nearest-away, 2 towards zero, 3 down, 4 up,
// 5 nearest with ties up, 6 nearest with ties down.
typedef int nc_rounding_mode_t;

inline fp32 fp16_to_fp32(fp16 h) {
  // Every half NaN becomes this one pattern; its sign and payload are lost.
  if ((h.bits & 0x7C00) == 0x7C00 && (h.bits & 0x03FF) != 0) return fp32{0xFFC00000u};
  // Signed zero: the widening helper would count leading zeros of 0.
  if ((h.bits & 0x7FFF) == 0) return fp32{uint32_t(h.bits) << 16};
  return fp32{fp16_ieee_to_fp32_bits(h.bits)};
}

inline fp16 fp32_to_fp16(fp32 x) {
  // NaNs collapse to 0x7FFF; the library call below rounds the rest to nearest-even.
  if ((x.bits & 0x7F800000u) == 0x7F800000u && (x.bits & 0x007FFFFFu) != 0) return fp16{0x7FFF};
  return fp16{fp16_ieee_from_fp32_value(fp32_from_bits(x.bits))};
}

inline fp32 bf16_to_fp32(bf16 h) { return fp32{uint32_t(h.bits) << 16}; }

inline bf16 fp32_to_bf16(fp32 x) {
  const uint32_t e = (x.bits >> 23) & 0xFF;
  if (e == 255) {
    if ((x.bits & 0x007FFFFFu) != 0) return bf16{0x7FFF};
    return bf16{uint16_t(x.bits >> 16)};
  }
  // Single-precision subnormals flush to a zero of the same sign.
  if (e == 0) return bf16{uint16_t((x.bits >> 16) & 0x8000)};
  // Nearest, ties to even, on the low 16 bits; a carry raises the exponent.
  const uint32_t rounded = x.bits + 0x7FFFu + ((x.bits >> 16) & 1u);
  // Ties: 0x3F808000 gives 0x3F80 (already even), 0x3F818000 gives 0x3F82. The largest finite
  // single carries into infinity, 0x7F80.
  return bf16{uint16_t(rounded >> 16)};
}

// Divides by 2^shift. The arithmetic shift makes q the floor and r a non-negative remainder, even
// for negative values, so each mode only chooses between q and q + 1. For -5 and shift 1, q is -3
// and r equals half: modes 0, 2, 4 and 5 give -2, modes 1, 3 and 6 give -3.
inline long long right_shift(long long value, int shift, nc_rounding_mode_t mode) {
  if (shift <= 0) return value;
  // Shifting a 64-bit value by 64 or more is undefined.
  if (shift > 63) shift = 63;
  const long long q = value >> shift;
  const unsigned long long r = static_cast<unsigned long long>(value) & ((1ULL << shift) - 1);
  const unsigned long long half = 1ULL << (shift - 1);
  switch (mode) {
    case 0:
      if (r > half) return q + 1;
      if (r == half) return (q + 1) & ~1LL;
      return q;
    case 1:
      if (value >= 0) return r >= half ? q + 1 : q;
      return r > half ? q + 1 : q;
    case 2:
      return (value < 0 && r != 0) ? q + 1 : q;
    case 3:
      return q;
    case 4:
      return r != 0 ? q + 1 : q;
    case 5:
      return r >= half ? q + 1 : q;
    case 6:
      return r > half ? q + 1 : q;
    default:
      return q;
  }
}

inline fp16 fp32_to_fp16_nc(fp32 x, nc_rounding_mode_t mode) {
  const uint32_t bits = x.bits;
  const uint32_t e = (bits >> 23) & 0xFF;
  const uint32_t m = bits & 0x7FFFFF;
  const bool negative = (bits >> 31) != 0;
  if (e == 255) {
    if (m != 0) return fp16{0x7FFF};
    return fp16{uint16_t(negative ? 0xFC00 : 0x7C00)};
  }
  if (e == 0 && m == 0) return fp16{uint16_t(negative ? 0x8000 : 0x0000)};
  // From exponent 113 (2^-14) up, the half is normal, and 13 mantissa bits have to go.
  if (e > 112) {
    const bool low_bits = (bits & 0x1FFF) != 0;
    long long pre;
    // The bits are sign and magnitude, so adding 1 moves away from zero: down for a negative
    // value, up for a positive one.
    if (mode == 3) {
      pre = (bits >> 13) + ((negative && low_bits) ? 1 : 0);
    } else if (mode == 4) {
      pre = (bits >> 13) + ((!negative && low_bits) ? 1 : 0);
    } else {
      pre = right_shift(static_cast<long long>(bits), 13, mode);
    }
    return fp32_to_fp16(fp32{static_cast<uint32_t>(pre << 13)});
  }
  // Half subnormals count in units of 2^-24, which makes the shift 126 - e. For 2^-15, e is 112
  // and 0x800000 >> 14 gives 0x0200. Rounding up to 0x400 yields the smallest normal half.
  if (e > 0) {
    const long long c = static_cast<long long>(m | 0x800000u);
    const long long d = right_shift(negative ? -c : c, 126 - static_cast<int>(e), mode);
    const long long magnitude = d < 0 ? -d : d;
    return fp16{uint16_t((negative ? 0x8000 : 0) | (magnitude & 0x7FFF))};
  }
  return fp32_to_fp16(x);  // a single-precision subnormal: a signed zero
}

// Counts the ones from bit count - 1 down to the first zero; given a complement, it counts leading
// zeros.
inline int get_first_zero(long long value, int count) {
  int ones = 0;
  for (int bit = count - 1; bit >= 0; --bit) {
    if (((static_cast<unsigned long long>(value) >> bit) & 1ULL) == 0) break;
    ++ones;
  }
  return ones;
}

// Reads an infinity as overflow: modes 0 and 1 keep it, 4 keeps the positive and 3 the negative
// one, and otherwise it becomes 65504 with its sign.
inline fp16 refine_fp16(fp16 h, nc_rounding_mode_t mode) {
  if (h.bits == 0x7C00) return (mode == 0 || mode == 1 || mode == 4) ? h : fp16{0x7BFF};
  if (h.bits == 0xFC00) return (mode == 0 || mode == 1 || mode == 3) ? h : fp16{0xFBFF};
  return h;
}

inline fp16 int32_to_fp16_nc(long long a, nc_rounding_mode_t mode) {
  const long long magnitude = a < 0 ? -a : a;
  const int z = get_first_zero(~magnitude, 32);
  float x;
  // Magnitudes from 2048 up exceed the half's 11 significant bits. 4098 has z = 19 and shift 2, so
  // mode 0 gives 1024 * 4 = 4096 and mode 1 gives 4100. Smaller ones are exact. The magnitude must
  // fit in 32 bits.
  if (z <= 20) {
    const long long d = right_shift(a, 21 - z, mode);
    x = std::ldexp(static_cast<float>(d), 21 - z);
  } else {
    x = static_cast<float>(a);
  }
  return refine_fp16(fp32_to_fp16(fp32{fp32_to_bits(x)}), mode);
}

inline fp16 fp16_sub(fp16 a, fp16 b) {
  const float r = fp32_from_bits(fp16_to_fp32(a).bits) - fp32_from_bits(fp16_to_fp32(b).bits);
  return fp32_to_fp16_nc(fp32{fp32_to_bits(r)}, 0);
}

// The product of two 11-bit significands fits in a float's 24 bits, so rounding happens once, on
// the way back.
inline fp16 fp16_mul(fp16 a, fp16 b) {
  const float r = fp32_from_bits(fp16_to_fp32(a).bits) * fp32_from_bits(fp16_to_fp32(b).bits);
  return fp32_to_fp16_nc(fp32{fp32_to_bits(r)}, 0);
}

inline fp16 operator-(const fp16& a, const fp16& b) { return fp16_sub(a, b); }
inline fp16 operator*(const fp16& a, const fp16& b) { return fp16_mul(a, b); }

// to<Target>(value) for the widening and bit-pattern forms;
// to<Source>(value, mode) for the narrowing forms, which give a half.
template <typename T> T to(const fp16& h);
template <typename T> T to(const bf16& h);
template <typename T> T to(const fp32& x);
template <typename T> T to(const unsigned short& bits);
template <typename T> fp16 to(const T& value, nc_rounding_mode_t mode);

template <> inline float to<float>(const fp16& h) { return fp32_from_bits(fp16_to_fp32(h).bits); }
template <> inline float to<float>(const bf16& h) { return fp32_from_bits(bf16_to_fp32(h).bits); }
template <> inline float to<float>(const fp32& x) { return fp32_from_bits(x.bits); }
template <> inline fp16 to<fp16>(const fp32& x) { return fp32_to_fp16(x); }
template <> inline bf16 to<bf16>(const fp32& x) { return fp32_to_bf16(x); }
// An unsigned short is a bit pattern here, not a number: 0x3C00 means 1.0. The signed short form
// below converts the numeric value.
template <> inline fp16 to<fp16>(const unsigned short& bits) { return fp16{bits}; }
template <> inline float to<float>(const unsigned short& bits) { return to<float>(fp16{bits}); }
template <> inline fp16 to<float>(const float& value, nc_rounding_mode_t mode) {
  return fp32_to_fp16_nc(fp32{fp32_to_bits(value)}, mode);
}
template <> inline fp16 to<signed char>(const signed char& value, nc_rounding_mode_t mode) {
  return int32_to_fp16_nc(value, mode);
}
template <> inline fp16 to<unsigned char>(const unsigned char& value, nc_rounding_mode_t mode) {
  return int32_to_fp16_nc(value, mode);
}
template <> inline fp16 to<short>(const short& value, nc_rounding_mode_t mode) {
  return int32_to_fp16_nc(value, mode);
}

}  // namespace jfwtpu
