/*
 * Converts single values between binary32 and the two 16-bit formats on raw bit patterns, without
 * state shared between calls. The canonical-NaN functions settle NaN themselves and leave the
 * other inputs to the FP16 library's arithmetic. The narrowings by mode first sort out the
 * exponents 255 and 0, then round what remains by the bits to be dropped; the binary16 one ends in
 * fp16_narrow_canonical_nan, and the bfloat16 one hands nonzero denormals to
 * bf16_narrow_denormal_by_mode. The two refine functions take an already narrowed code, so they
 * belong after a narrowing.
 */
#include "half_number.h"

#include <fp16.h>

#include <cmath>
#include <cstring>

#include "chip_rounding.h"

namespace half_number {

// Zeros are answered by moving the sign into place: 0x8000 gives 0x80000000. Other codes go to the
// library, so 0x3C00 gives 0x3F800000.
uint32_t fp16_ieee_widen(uint16_t h) {
  // Signed zero: the widening helper would count leading zeros of 0.
  if ((h & 0x7FFFu) == 0) return static_cast<uint32_t>(h) << 16;
  // At least one of the low 15 bits is set here, so a denormal has a leading one to normalise on:
  // 0x0001 becomes 0x33800000, exactly 2^-24.
  return fp16_ieee_to_fp32_bits(h);
}

// The library rounds by binary32 multiplications and an addition, so the result relies on the
// default round-to-nearest floating-point environment. 65519 still gives 0x7BFF (65504), while
// 65520, the tie with 2^16, gives 0x7C00.
uint16_t fp16_ieee_narrow(float f) { return fp16_ieee_from_fp32_value(f); }

// Differs from fp16_ieee_widen for NaN codes alone; it shares that function's path for the rest,
// so the two cannot disagree on numbers, zeros or infinities.
uint32_t fp16_widen_canonical_nan(uint16_t h) {
  // Both tests are needed: infinity has the same full exponent but a zero fraction, and must go on
  // to become 0x7F800000. The sign is not looked at, so 0x7C01 and 0xFC01 both give 0xFFC00000.
  if ((h & 0x7C00u) == 0x7C00u && (h & 0x03FFu) != 0) return 0xFFC00000u;
  // Infinities arrive here too: 0xFC00 widens to 0xFF800000.
  return fp16_ieee_widen(h);
}

// Takes the bits and not a float, so a NaN's pattern is tested exactly as the caller holds it.
uint16_t fp16_narrow_canonical_nan(uint32_t f) {
  // This must come before the library call, which would return 0x7E00 with the input's sign
  // instead of 0x7FFF.
  if ((f & 0x7F800000u) == 0x7F800000u && (f & 0x007FFFFFu) != 0) return 0x7FFF;
  float v;
  // Copying the bytes reinterprets the bits without breaking the aliasing rules, as reading the
  // integer through a float pointer would.
  std::memcpy(&v, &f, sizeof(v));
  // Binary32 denormals lie far below half of 2^-24, so they come out as a zero with the input's
  // sign.
  return fp16_ieee_from_fp32_value(v);
}

// Rounding adds just under half of the dropped lower half, plus one when the kept part is odd.
// 0x3F808000 is a tie on an even code: adding 0x7FFF gives 0x3F80FFFF, so 0x3F80 stays. 0x3F818000
// is a tie on an odd one: adding 0x8000 gives 0x3F820000, so the result is 0x3F82. The largest
// finite codes can carry over: 0x7F7F8000 gives 0x7F80, infinity.
uint16_t bf16_narrow_flush_denormal(uint32_t a) {
  const uint32_t exp = (a >> 23) & 0xFFu;
  // Exponent 255 must leave before the rounding addition: 0x7F800001 would be cut to the infinity
  // 0x7F80, and 0x7FFFFFFF would carry into the sign bit and come out as 0x8000. An infinity has
  // an empty lower half, so the plain shift is exact.
  if (exp == 0xFFu) return (a & 0x007FFFFFu) != 0 ? 0x7FFF : static_cast<uint16_t>(a >> 16);
  // Single-precision denormals flush to a signed zero, as on the chip.
  if (exp == 0) return static_cast<uint16_t>((a >> 16) & 0x8000u);
  // Ties to even; a carry out of the fraction rounds up into the exponent
  // (and past the largest value to infinity).
  return static_cast<uint16_t>((a + 0x7FFFu + ((a >> 16) & 1u)) >> 16);
}

// Splits finite inputs at 2^-14, the smallest normal binary16 value. Below it the result is a
// count of fixed units of 2^-24; from there on the number of fraction bits kept is fixed at ten.
// Overflow becomes infinity even under the modes that round towards zero, and fp16_refine or
// fp16_refine_symmetric can replace it afterwards.
uint16_t fp16_narrow_by_mode(uint32_t f, int mode_code) {
  // The codes are those of ROUND_MODE, passed as a plain int; the cast does not check the range.
  const ROUND_MODE mode = static_cast<ROUND_MODE>(mode_code);
  const uint32_t e = (f >> 23) & 0xff;
  const uint32_t mant = f & 0x7fffff;
  const bool neg = (f >> 31) != 0;
  // NaN loses its sign and payload, infinity keeps its sign. Leaving here also keeps exponent 255
  // out of the rounding below, where an increment could disturb a special value.
  if (e == 0xff) return mant != 0 ? 0x7fff : neg ? 0xfc00 : 0x7c00;
  // The mode has no say here: even the smallest denormal under rounding up gives zero and not
  // 0x0001.
  if (e == 0) return fp16_narrow_canonical_nan(f);  // zeros and binary32 denormals: a signed zero
  // A biased exponent of 113 is 2^-14, so 112 is the last one whose values are denormal in
  // binary16.
  if (e <= 112) {
    // Below 2^-14: count units of 2^-24, rounding the signed value.
    const int64_t m = mant + (int64_t(1) << 23);
    // The input is m * 2^(e - 150), which in units of 2^-24 is m * 2^(e - 126), hence a right
    // shift by 126 - e. For 2^-24 itself e is 103 and m is 2^23, so the shift of 23 leaves 1, the
    // code 0x0001. The shift runs from 14 at e = 112 to 125 at e = 1.
    const int shift = 126 - static_cast<int>(e);
    // A negative input is negated before rounding, so that the directed modes act on the signed
    // value, and negated again after it, so that d is a magnitude for both signs.
    const int64_t d = neg ? -RightShiftRound(-m, shift, mode) : RightShiftRound(m, shift, mode);
    // Rounding can reach 1024 units, as for e = 112 with a full fraction under a mode that rounds
    // it up. That gives 0x0400, which is already the right code for 2^-14, so the carry needs no
    // case of its own.
    return static_cast<uint16_t>((neg ? 0x8000u : 0u) | (static_cast<uint32_t>(d) & 0x7fff));
  }
  // Round the upper 19 bits on the magnitude; the rest is an exact narrowing
  // (overflow goes to infinity whatever the mode).
  const uint32_t low = f & 0x1fff;
  // Holds the sign, the eight exponent bits and the ten fraction bits that binary16 keeps. An
  // increment that overflows the fraction therefore carries into the exponent, which is the next
  // binade's first value.
  uint32_t upper;
  if (mode == RM_DOWN) {
    // Adding one enlarges the magnitude, so rounding down does it for negative inputs with
    // something to drop. For 0xBF800001, just below -1, upper goes from 0x5FC00 to 0x5FC01, and
    // the result is 0xBC01. A positive input is cut.
    upper = (f >> 13) + (neg && low != 0 ? 1 : 0);
  } else if (mode == RM_UP) {
    // The mirror of rounding down: 0x3F800001 goes up to 0x3F802000 and gives 0x3C01, while
    // 0xBF800001 is cut back to 0xBC00.
    upper = (f >> 13) + (!neg && low != 0 ? 1 : 0);
  } else {
    // The unsigned pattern becomes a non-negative 64-bit number even when the sign bit is set, so
    // the shift rounds the magnitude. That is why down and up, which depend on the sign, have
    // branches of their own. Ties under the remaining modes are thus judged on the magnitude here,
    // but on the signed value in the branch below 2^-14.
    upper = static_cast<uint32_t>(RightShiftRound(static_cast<int64_t>(f), 13, mode));
  }
  // The thirteen low bits are zero now, so the library has nothing left to round within the
  // binary16 range. 65535 under a cut is 0x477FE000 here and gives 0x7BFF; rounded up it is
  // 0x47800000, which is 2^16 and gives 0x7C00. A carry out of exponent 254 leaves a zero
  // fraction, so it reads as infinity and not as NaN.
  return fp16_narrow_canonical_nan(upper << 13);
}

// Bfloat16 has binary32's exponent range, so a normal input needs no change of exponent: the upper
// half is the truncated answer, and the mode decides whether to add one to it. The addition works
// on the magnitude, since the sign is a separate bit.
uint16_t bf16_narrow_by_mode(uint32_t f, int mode_code) {
  const ROUND_MODE mode = static_cast<ROUND_MODE>(mode_code);
  const uint32_t e = (f >> 23) & 0xff;
  const bool neg = (f >> 31) != 0;
  // NaN is told by all 23 fraction bits, since its payload may sit in the lower half alone and
  // would vanish with it.
  if (e == 0xff) return (f & 0x7fffff) != 0 ? 0x7fff : neg ? 0xff80 : 0x7f80;
  if (e == 0) {
    if ((f & 0x7fffff) == 0) return neg ? 0x8000 : 0;
    // Denormals cannot share the code below: their results are limited to a zero or the smallest
    // normal, so the upper half with its fraction bits would be the wrong answer.
    return bf16_narrow_denormal_by_mode(f, mode);
  }
  // Kept in 32 bits so that the increment can carry through fraction and exponent before the final
  // cast.
  uint32_t hi = f >> 16;
  const uint32_t lo = f & 0xffff;
  bool up = false;
  // lo is the dropped part in units where 0x8000 is exactly half a step of the result.
  switch (mode) {
    case RM_HALF_TO_EVEN:
      // On a tie the lowest kept bit decides, so the result is even: 0x3F808000 stays at 0x3F80
      // and 0x3F818000 moves to 0x3F82.
      up = lo > 0x8000 || (lo == 0x8000 && (hi & 1) != 0);
      break;
    case RM_HALF_AWAY_FROM_ZERO:
    // Shares the rule of half away from zero because ties are judged on the magnitude: 0xBF808000
    // gives 0xBF81, the value further from zero.
    case ROUND_HALF_UP:
      up = lo >= 0x8000;
      break;
    case ROUND_HALF_DOWN:
      up = lo > 0x8000;
      break;
    case RM_DOWN:
      // Moving down means a larger magnitude for negative inputs and a cut for positive ones.
      // Testing lo keeps exact values unchanged.
      up = neg && lo != 0;
      break;
    case RM_UP:
      up = !neg && lo != 0;
      break;
    // Covers rounding towards zero and also a code outside the list, which therefore truncates.
    default:
      up = false;
      break;
  }
  // The largest finite input shows the carry: 0x7F7FFFFF rounded up goes from 0x7F7F to 0x7F80,
  // and the negative one from 0xFF7F to 0xFF80.
  if (up) ++hi;  // a carry into exponent 255 leaves the signed infinity
  return static_cast<uint16_t>(hi);
}

// Expects an input whose exponent field is zero; the field is not checked, and the exponent bits
// are ignored. The result is either the signed zero or the smallest normal 0x0080 with the sign,
// which is 2^-126, the value just past the largest denormal.
uint16_t bf16_narrow_denormal_by_mode(uint32_t f, int mode_code) {
  const ROUND_MODE mode = static_cast<ROUND_MODE>(mode_code);
  const uint32_t M = f & 0x7fffff;
  const bool neg = (f >> 31) != 0;
  const uint16_t zero = neg ? 0x8000 : 0;
  // Up to this bound the mode does not matter: a result other than zero needs all seven upper
  // fraction bits set and something nonzero below them. M = 0x7f0000 gives zero and M = 0x7f0001
  // is the first to reach the switch.
  if (M <= 0x7f0000) return zero;
  switch (mode) {
    case RM_HALF_TO_EVEN:
    case RM_HALF_AWAY_FROM_ZERO:
      // With the upper seven bits known to be ones, bit 15 tells whether the lower half has
      // reached the midpoint: 0x7f8000 gives 0x0080 and 0x7f7fff gives zero. The tie goes up in
      // both modes, as the code below it, 0x007f, is odd.
      return (M & 0x8000) != 0 ? zero | 0x0080 : zero;
    case RM_TOWARDS_ZERO:
      return zero;
    case RM_DOWN:
      // For a negative input the smallest normal is the next value downwards, so the magnitude
      // grows; a positive one drops to zero.
      return neg ? 0x8080 : 0x0000;
    // The codes left over, up, half up and half down among them, move a positive input to 0x0080
    // and a negative one to the negative zero, without looking at bit 15.
    default:
      return neg ? 0x8000 : 0x0080;
  }
}

// Works on the code alone, so an infinity that came from an infinite input is replaced just like
// one from overflow. Finite codes and NaN pass unchanged.
uint16_t fp16_refine(uint16_t h, int mode) {
  if (h == 0x7c00) {
    // The other modes keep +infinity, half up and half down included; fp16_refine_symmetric
    // differs from this function in exactly those two.
    if (mode == RM_TOWARDS_ZERO || mode == RM_DOWN) return 0x7bff;
  } else if (h == 0xfc00) {
    // Written as the list of modes that keep -infinity, so an unknown code gives 0xfbff here,
    // whereas it would keep +infinity above.
    if (mode != RM_HALF_TO_EVEN && mode != RM_HALF_AWAY_FROM_ZERO && mode != RM_DOWN) return 0xfbff;
  }
  return h;
}

// Under half up (5) or half down (6) both infinities become the largest finite value of their
// sign: 0x7C00 gives 0x7BFF, where fp16_refine would keep it.
uint16_t fp16_refine_symmetric(uint16_t h, int mode) {
  // Rounding up is the directed mode that can reach +infinity, so it keeps it; for -infinity
  // below, rounding down takes that place.
  if (h == 0x7C00 && mode != RM_HALF_TO_EVEN && mode != RM_HALF_AWAY_FROM_ZERO && mode != RM_UP) {
    return 0x7BFF;
  }
  if (h == 0xFC00 && mode != RM_HALF_TO_EVEN && mode != RM_HALF_AWAY_FROM_ZERO && mode != RM_DOWN) {
    return 0xFBFF;
  }
  return h;
}

// Reads the exponent field 31 like the others, so codes that are infinities or NaNs elsewhere come
// out as finite numbers from 2^16 up to 131008 (0x7FFF).
float fp16_widen_no_specials(uint16_t h) {
  const uint32_t sign = h >> 15, e = (h >> 10) & 0x1f, m = h & 0x3ff;
  // Exponent 0 has no implicit leading one, so the rebiasing below would be wrong for it. The
  // fraction counts units of 2^-24, and ten bits scaled by a power of two are exact in binary32.
  if (e == 0) {
    const float v = std::ldexp(static_cast<float>(m), -24);
    // Negating the float and not the integer keeps the sign of zero: 0x8000 gives -0.0.
    return sign ? -v : v;
  }
  // 112 is the difference of the exponent biases, 127 - 15, and 13 that of the fraction widths, 23
  // - 10. For 0x7C00 the exponent becomes 31 + 112 = 143, so the bits are 0x47800000, which is
  // 65536.
  const uint32_t bits = (sign << 31) | ((e + 112) << 23) | (m << 13);
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

}  // namespace half_number
