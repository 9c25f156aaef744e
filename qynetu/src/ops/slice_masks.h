// Bit masks of the strided-slice layers, one bit per slice entry, and the
// reading of begins and ends counted from the end of their axis.
#pragma once

#include <cstddef>
#include <vector>

namespace qynetu {

// Element i is bit i of `mask` (0 or 1).
inline std::vector<int> mask_bits(int mask, int n) {
  std::vector<int> bits;
  for (int i = 0; i < n; ++i) bits.push_back((mask >> (i % 32)) & 1);
  return bits;
}

// The index of the first element equal to 1, or -1.
inline int first_set_bit(const std::vector<int>& bits) {
  for (size_t i = 0; i < bits.size(); ++i)
    if (bits[i] == 1) return static_cast<int>(i);
  return -1;
}

// A negative begin or end counts from the end of its axis, clamped at 0, as
// numpy reads it; the graph language's slice takes only offsets.
inline int from_axis_end(int v, int extent) { return v >= 0 ? v : v + extent < 0 ? 0 : v + extent; }

}  // namespace qynetu
