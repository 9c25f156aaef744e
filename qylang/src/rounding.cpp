/*
 * Rounds floats, integers and bit patterns by a caller-chosen RoundingMode. Integer shifts go
 * through RightShiftRound to shift_round, which takes the floor and then decides whether to add
 * one. The integer-to-float conversions first cut the value to the target's precision with
 * keep_significant, so the mode decides the rounding and not the cast. Narrowing from fp32 is
 * handed to half_number on raw bits.
 */
#include "rounding.h"

#include <cmath>

#include "fatal.h"
#include "half_number.h"

namespace qylang {
namespace {

bool known_mode(RoundingMode mode) { return mode >= 0 && mode <= 6; }

// Exact floor division by 2^n in 128 bits: the quotient, the dropped low
// bits and the half, for every n from 1 to 63 and any 64-bit source.
template <typename T>
T shift_round(T src, int n, RoundingMode mode) {
  const __int128 x = static_cast<__int128>(src);
  const __int128 p = static_cast<__int128>(1) << n;
  __int128 q = x / p;
  if (q * p > x) q -= 1;  // division truncates; make it the floor
  const __int128 r = x - q * p;
  const __int128 h = p / 2;
  const bool is_signed = std::is_signed<T>::value;
  bool up = false;
  switch (mode) {
    case ROUNDING_HALF_TO_EVEN:
      // For src = -5 and n = 1, q = -3, r = 1 and h = 1: a tie with q odd, so the result is -2.
      up = r > h || (r == h && (q & 1) != 0);
      break;
    case ROUNDING_HALF_AWAY_FROM_ZERO:
      // q is the floor, so a negative tie moves away from zero by staying on q: -2.5 gives -3.
      up = (is_signed && x < 0) ? r > h : r >= h;
      break;
    case ROUNDING_TOWARDS_ZERO:
      up = is_signed && x < 0 && r != 0;
      break;
    case ROUNDING_DOWN:
      break;
    case ROUNDING_UP:
      up = r != 0;
      break;
    case ROUNDING_HALF_UP:
      up = r >= h;
      break;
    case ROUNDING_HALF_DOWN:
      up = r > h;
      break;
    default:
      break;
  }
  return static_cast<T>(up ? q + 1 : q);
}

// Keeps `bits` significant bits of a, rounded by the mode on the signed
// value; the result is exact as a float.
long long keep_significant(long long a, int bits, RoundingMode mode) {
  const long long magnitude = a < 0 ? -a : a;
  // The first zero of the complement is the highest set bit. For a = 2049 and bits = 11, z = 20
  // and s = 1, so 1024.5 goes to 1024 under half-to-even and 2048 is returned. Zero gives z = 32
  // and comes back unchanged.
  const int z = get_first_zero(~magnitude, 32);
  const int s = (32 - bits) - z;
  if (s <= 0) return a;
  return RightShiftRound<long long>(a, s, mode) * (1LL << s);
}

}  // namespace

ROUND_MODE_T round_to_qycompiler(RoundingMode mode) {
  // Indexed by the mode's number: the entries must follow the enum's order, and the range check
  // must precede the lookup.
  static const ROUND_MODE_T table[] = {ROUND_EVEN, ROUND_INF, TRIM_ZERO, TRIM_DOWN,
                                       TRIM_UP,    ROUND_UP,  ROUND_DOWN};
  if (!known_mode(mode)) QYLANG_FATAL("Unknown rounding mode %d\n", static_cast<int>(mode));
  return table[mode];
}

float Round(float x, RoundingMode mode) {
  switch (mode) {
    case ROUNDING_HALF_TO_EVEN: {
      const float r = std::round(x);
      const float d = x - r;
      // std::round takes ties away from zero, so an odd r is moved back: 2.5 gives r = 3, d = -0.5
      // and x + d = 2.
      if ((d == 0.5f || d == -0.5f) && std::fmod(r, 2.0f) != 0.0f) return x + d;
      return r;
    }
    case ROUNDING_HALF_AWAY_FROM_ZERO:
      return std::round(x);
    case ROUNDING_TOWARDS_ZERO:
      return x < 0 ? std::ceil(x) : std::floor(x);
    case ROUNDING_DOWN:
      return std::floor(x);
    case ROUNDING_UP:
      return std::ceil(x);
    case ROUNDING_HALF_UP:
      // In float, 0.49999997 + 0.5 would round to 1 and the floor would be wrong; double keeps the
      // sum below 1.
      return static_cast<float>(std::floor(static_cast<double>(x) + 0.5));
    case ROUNDING_HALF_DOWN:
      return static_cast<float>(std::ceil(static_cast<double>(x) - 0.5));
    default:
      QYLANG_FATAL("Unknown rounding mode %d\n", static_cast<int>(mode));
  }
}

template <typename T>
T RightShiftRound(T src, int shift_num, RoundingMode round_mode) {
  if (shift_num < 0) QYLANG_FATAL("RightShiftRound: negative shift %d\n", shift_num);
  if (shift_num == 0) return src;
  // shift_round covers shifts up to 63. A 32-bit source is already below half of 2^63, so a larger
  // shift would not change its result.
  return shift_round<T>(src, shift_num > 63 ? 63 : shift_num, round_mode);
}

template uint32_t RightShiftRound<uint32_t>(uint32_t, int, RoundingMode);
template int32_t RightShiftRound<int32_t>(int32_t, int, RoundingMode);
template long long RightShiftRound<long long>(long long, int, RoundingMode);
template long RightShiftRound<long>(long, int, RoundingMode);

int get_first_zero(long long v, int count) {
  for (int i = 0; i < count; ++i) {
    // Counts from the top of the low count bits: v = 13 (1101) with count = 4 returns 2.
    if (((static_cast<unsigned long long>(v) >> (count - 1 - i)) & 1) == 0) return i;
  }
  return count;
}

fp16 fp32_to_fp16_all(fp32 src, RoundingMode mode) {
  return fp16_from_bits(half_number::fp16_narrow_by_mode(src.bits, mode));
}

bf16 fp32_to_bf16_all(fp32 src, RoundingMode mode) {
  return bf16_from_bits(half_number::bf16_narrow_by_mode(src.bits, mode));
}

bf16 fp32_to_bf16_denorm(fp32 src, RoundingMode mode) {
  return bf16_from_bits(half_number::bf16_narrow_denormal_by_mode(src.bits, mode));
}

fp16 refine_fp16(fp16 src, RoundingMode mode) {
  return fp16_from_bits(half_number::fp16_refine_symmetric(src.data.bits, mode));
}

float int32_to_fp32(long long src, RoundingMode mode) {
  // 24 bits fit a float exactly: 16777217 becomes 16777216 under half-to-even and 16777218 under
  // ROUNDING_UP.
  return static_cast<float>(keep_significant(src, 24, mode));
}

fp16 int32_to_fp16(long long src, RoundingMode mode) {
  fp32 f;
  f.fval = static_cast<float>(keep_significant(src, 11, mode));
  return refine_fp16(fp32_to_fp16(f), mode);
}

bf16 int32_to_bf16(long long src, RoundingMode mode) {
  fp32 f;
  f.fval = static_cast<float>(keep_significant(src, 8, mode));
  return fp32_to_bf16(f);
}

void get_stride(std::vector<int>& shape, std::vector<int>& stride) {
  const int n = static_cast<int>(shape.size());
  if (n == 0) return;
  stride[n - 1] = 1;
  // Row-major strides: shape {2, 3, 4} gives {12, 4, 1}. The caller must size stride beforehand;
  // the unsigned product wraps on overflow.
  for (int i = n - 2; i >= 0; --i) {
    stride[i] = static_cast<int>(static_cast<uint32_t>(stride[i + 1]) *
                                 static_cast<uint32_t>(shape[i + 1]));
  }
}

}  // namespace qylang
