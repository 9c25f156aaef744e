// The rescale of the quantised rectifiers in 32-bit two's complement: a
// positive shift is a right shift with halves rounded upwards, zero or a
// negative shift a left shift.
#ifndef QYLANG_SRC_RECTIFIER_RESCALE_H_
#define QYLANG_SRC_RECTIFIER_RESCALE_H_

#include <cstdint>

#include "fatal.h"

namespace qylang {
namespace rectifier {

inline int32_t wrap(uint32_t v) { return static_cast<int32_t>(v); }
inline int32_t mul(int32_t a, int32_t b) {
  return wrap(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int32_t sub(int32_t a, int32_t b) {
  return wrap(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// Shift counts in either direction stay below the 32 bits of the values.
inline void check_shift(int32_t s) {
  QYLANG_CHECK_LT(s, 32);
  QYLANG_CHECK_GT(s, -32);
}

inline int32_t rescale(int32_t d, int32_t m, int32_t s) {
  const int32_t p = mul(d, m);
  if (s > 0) return wrap(static_cast<uint32_t>(p) + (1u << (s - 1))) >> s;
  return wrap(static_cast<uint32_t>(p) << -s);
}

}  // namespace rectifier
}  // namespace qylang

#endif  // QYLANG_SRC_RECTIFIER_RESCALE_H_
