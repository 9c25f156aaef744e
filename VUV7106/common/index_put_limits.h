// The limits of the QY7104X index put kernel (nodechip_index_put.cpp) that
// a layer's shapes and attributes can break, one definition for the
// kernel's assertions and for the compiler's layer, which refuses what
// breaks them before code generation.
#ifndef INDEX_PUT_LIMITS_H_
#define INDEX_PUT_LIMITS_H_

#include <cstdint>

namespace index_put_limits {

// The kernel scatters at most one value row to each row of the output's
// first axis.
inline constexpr bool indices_fit(int64_t rows, int64_t indices) { return indices <= rows; }

// Accumulation adds on the vector engine's float path only.
inline constexpr bool accumulate_fits(bool accumulate, bool is_float) {
  return !accumulate || is_float;
}

}  // namespace index_put_limits

#endif  // INDEX_PUT_LIMITS_H_
