// Pieces the global float and 8-bit reduction families share: 64-bit local
// sizes, and the canonical form of a shape and its reduced axes. Each unit
// that includes this gets its own file-local copies.
#ifndef GLOBAL_REDUCE_SHAPE_H_
#define GLOBAL_REDUCE_SHAPE_H_

#include <cstdint>

#include "tpu_kernel.h"

namespace {

constexpr int kReduceMaxDims = 8;

inline int64_t reduce_ceil_div(int64_t a, int64_t b) { return (a + b - 1) / b; }

inline int64_t reduce_volume(const int* shape, int dims) {
  int64_t v = 1;
  for (int i = 0; i < dims; ++i) v *= shape[i];
  return v;
}

// tpu_aligned_feature_size in 64 bits: planes of long rows overflow int.
inline int64_t reduce_feature_bytes(int64_t h, int64_t w, data_type_t dtype) {
  const int eu = tpu_eu_num(dtype);
  return reduce_ceil_div(h * w, eu) * eu * tpu_data_type_size(dtype);
}

inline int64_t reduce_bank_up(int64_t bytes) {
  const int64_t bank = tpu_local_mem_size_per_npu() / tpu_bank_num();
  return reduce_ceil_div(bytes, bank) * bank;
}

// Canonical form of a shape and its reduced axes: dimensions of extent 1
// dropped, then right-aligned into four dimensions, or, with more than four
// left, neighbouring kept dimensions merged. Returns the dimension count.
inline int process_shape(int new_shape[kReduceMaxDims], int axes[kReduceMaxDims], int* axis_num,
                         const int* shape, int dims) {
  bool reduced[kReduceMaxDims] = {};
  for (int k = 0; k < *axis_num; ++k) reduced[axes[k]] = true;
  int compact[kReduceMaxDims];
  bool flag[kReduceMaxDims];
  int count = 0;
  for (int d = 0; d < dims; ++d) {
    if (shape[d] == 1) continue;
    compact[count] = shape[d];
    flag[count++] = reduced[d];
  }
  for (int i = 0; i < kReduceMaxDims; ++i) new_shape[i] = 1;
  int merged = 0;
  if (count <= 4) {
    const int shift = 4 - count;
    for (int i = 0; i < count; ++i) new_shape[i + shift] = compact[i];
    *axis_num = 0;
    for (int i = 0; i < count; ++i)
      if (flag[i]) axes[(*axis_num)++] = i + shift;
    return 4;
  }
  bool mflag[kReduceMaxDims];
  for (int i = 0; i < count; ++i) {
    if (merged > 0 && !flag[i] && !mflag[merged - 1]) {
      new_shape[merged - 1] *= compact[i];
    } else {
      new_shape[merged] = compact[i];
      mflag[merged++] = flag[i];
    }
  }
  *axis_num = 0;
  for (int i = 0; i < merged; ++i)
    if (mflag[i]) axes[(*axis_num)++] = i;
  return merged;
}

// The four-dimension form: an intermediate shape whose reduced extents
// became 1 is brought back to canonical form.
inline void process_shape4(int shape[4], int axes[kReduceMaxDims], int* axis_num) {
  int out[kReduceMaxDims];
  const int in[4] = {shape[0], shape[1], shape[2], shape[3]};
  process_shape(out, axes, axis_num, in, 4);
  for (int i = 0; i < 4; ++i) shape[i] = out[i];
}

}  // namespace

#endif  // GLOBAL_REDUCE_SHAPE_H_
