// The non-zero coordinates kernel's limit, one definition for the kernel
// (nodechip_where.cpp asserts with it) and for the compiler (a where that
// breaks it stays on the host).
#ifndef WHERE_LIMITS_H_
#define WHERE_LIMITS_H_

#include <cstdint>

namespace where_limits {

// Flat indices are split into coordinates in FP32, exact below 2^24.
inline constexpr int64_t kMaxElements = int64_t{1} << 24;

// Whether a tensor of `elements` elements has its coordinates found on
// the chip.
inline constexpr bool elements_fit(int64_t elements) {
  return elements >= 0 && elements < kMaxElements;
}

// The element count of a shape, capped at kMaxElements (no overflow).
inline int64_t capped_elements(const int32_t* shape, int dims) {
  int64_t e = 1;
  for (int i = 0; i < dims; ++i) {
    if (shape[i] < 0) return -1;
    e = e * shape[i] < kMaxElements ? e * shape[i] : kMaxElements;
  }
  return e;
}

}  // namespace where_limits

#endif  // WHERE_LIMITS_H_
