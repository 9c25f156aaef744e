// Random float patterns of the chip's float precisions for the element tests.
#ifndef FLOAT_TEST_UTIL_H_
#define FLOAT_TEST_UTIL_H_

#include <cstdint>
#include <random>

#include "chip_number.h"

// A random normal number of `prec` with its exponent in [-e, e].
inline uint32_t random_float(std::mt19937& rng, int prec, int e) {
  std::uniform_int_distribution<int> exp(-e, e);
  std::uniform_int_distribution<uint32_t> any;
  const uint32_t s = any(rng) & 1u;
  if (prec == FP16)
    return (s << 15) | (static_cast<uint32_t>(15 + exp(rng)) << 10) | (any(rng) & 0x3FF);
  if (prec == BFP16)
    return (s << 15) | (static_cast<uint32_t>(127 + exp(rng)) << 7) | (any(rng) & 0x7F);
  return (s << 31) | (static_cast<uint32_t>(127 + exp(rng)) << 23) | (any(rng) & 0x7FFFFF);
}

#endif  // FLOAT_TEST_UTIL_H_
