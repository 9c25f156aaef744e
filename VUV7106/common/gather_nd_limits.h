// The TensorFlow-style gather-nd kernel's limits a layer can break, one
// definition for the kernel's assertions (nodechip_gather_nd_tf.cpp) and for
// the compiler's layer, which refuses the rest naming the node.
#ifndef GATHER_ND_LIMITS_H_
#define GATHER_ND_LIMITS_H_

#include <cstdint>

namespace gather_nd_limits {

inline constexpr int kBanks = 16;

// An index tuple of k components addresses the first k axes of the params;
// the tuples and their components take k + 1 banks' share of local memory.
// A tuple of none (a whole-params gather) has no form: the kernel writes
// nothing for it, so the layer refuses it.
inline constexpr bool components_fit(int64_t k, int64_t input_dims) { return k <= input_dims; }
inline constexpr bool banks_fit(int64_t k) { return k >= 0 && kBanks / (k + 1) >= 1; }
inline constexpr bool tuple_fits(int64_t k, int64_t input_dims) {
  return k >= 1 && components_fit(k, input_dims) && banks_fit(k);
}

// The gathered rows (the first k axes folded) and their width (the rest)
// are 32-bit counts.
inline constexpr bool rows_fit(int64_t rows, int64_t width) {
  return rows > 0 && width > 0 && rows <= INT32_MAX && width <= INT32_MAX;
}

}  // namespace gather_nd_limits

#endif  // GATHER_ND_LIMITS_H_
