// Bit masks of the strided-slice layers, one bit per slice entry, and the
// reading of begins and ends counted from the end of their axis.
#pragma once

#include <cstddef>
#include <vector>

#include "ops_shape.h"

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

// An axis of size 1 inserted at each position whose bit is set, in ascending
// order, each at its place in the result so far; `steps` (empty on entry)
// keeps the intermediates. The last of them, or `in` when no bit is set.
inline const qylang::Tensor& insert_new_axes(const qylang::Tensor& in, const std::vector<int>& bits,
                                             std::vector<qylang::Tensor>& steps) {
  // Tensors stay where they were made once an operation has used them.
  steps.reserve(bits.size());
  const qylang::Tensor* current = &in;
  for (size_t i = 0; i < bits.size(); ++i) {
    if (bits[i] != 1) continue;
    steps.emplace_back(in.get_dtype());
    qylang::ExpandDimsParam param;
    param.axis = static_cast<int>(i);
    param.ndims = 1;
    qylang::expand_dims(*current, steps.back(), param);
    current = &steps.back();
  }
  return *current;
}

}  // namespace qynetu
