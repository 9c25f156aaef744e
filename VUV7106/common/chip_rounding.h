// The QY7104X's rounding modes and the integer rounding step every
// narrowing of the chip is built on (chip_number.h, half_number.cpp).
#ifndef CHIP_ROUNDING_H_
#define CHIP_ROUNDING_H_

#include <cstdint>

typedef enum {
  RM_HALF_TO_EVEN = 0,
  RM_HALF_AWAY_FROM_ZERO = 1,
  RM_TOWARDS_ZERO = 2,
  RM_DOWN = 3,  // toward minus infinity
  RM_UP = 4,    // toward plus infinity
  ROUND_HALF_UP = 5,
  ROUND_HALF_DOWN = 6,
} ROUND_MODE;

// Whether v / 2^s rounds up from its floor by `mode`, given the remainder r,
// the half step h = 2^(s-1), the floor's parity and v's sign.
inline bool rounds_up(uint64_t r, uint64_t h, bool q_odd, bool negative, ROUND_MODE mode) {
  switch (mode) {
    case RM_HALF_TO_EVEN:
      return r > h || (r == h && q_odd);
    case RM_HALF_AWAY_FROM_ZERO:
      return negative ? r > h : r >= h;
    case RM_TOWARDS_ZERO:
      return negative && r != 0;
    case RM_DOWN:
      return false;
    case RM_UP:
      return r != 0;
    case ROUND_HALF_UP:
      return r >= h;
    case ROUND_HALF_DOWN:
      return r > h;
    default:
      return false;
  }
}

// Integer rounding step shared by every integer-producing conversion: v / 2^k
// rounded by `mode` on the signed value. Shifts above 63 act as 63; a shift of
// zero or less returns v.
inline int64_t RightShiftRound(int64_t v, int k, ROUND_MODE mode) {
  if (k <= 0) return v;
  const int s = k < 63 ? k : 63;
  const int64_t q = v >> s;  // arithmetic shift: floor of v / 2^s
  const uint64_t r = static_cast<uint64_t>(v) & ((uint64_t(1) << s) - 1);
  const uint64_t h = uint64_t(1) << (s - 1);
  return rounds_up(r, h, (q & 1) != 0, v < 0, mode) ? q + 1 : q;
}

// RightShiftRound of a value known to be non-negative but held unsigned:
// unsigned products and accumulators may use all 64 bits.
inline uint64_t right_shift_round_unsigned(uint64_t v, int k, ROUND_MODE mode) {
  if (k <= 0) return v;
  const int s = k < 63 ? k : 63;
  const uint64_t q = v >> s, r = v & ((uint64_t(1) << s) - 1), h = uint64_t(1) << (s - 1);
  return rounds_up(r, h, (q & 1) != 0, false, mode) ? q + 1 : q;
}

#endif  // CHIP_ROUNDING_H_
