// Local scratch sizes shared by the QY7104 layer classes.
#ifndef QYCOMPILER_LAYERS_QY7104_QY7104_LOCAL_SIZES_H_
#define QYCOMPILER_LAYERS_QY7104_QY7104_LOCAL_SIZES_H_

#include <cstdint>
#include <initializer_list>

#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

// The chip's allocator sizes buffers in 32-bit ints; the products wrap as
// they do there (computed unsigned, so the wrap is defined).
inline int wrap32_add(int a, int b) {
  return static_cast<int>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int wrap32_product(std::initializer_list<int> factors) {
  uint32_t r = 1;
  for (int f : factors) r *= static_cast<uint32_t>(f);
  return static_cast<int>(r);
}
// (a + b - 1) / b with the sum wrapped.
inline int wrap32_ceil(int a, int b) { return wrap32_add(a, b - 1) / b; }
// x rounded up to whole EU lines of FP32 elements.
inline int wrap32_eu_lines(const TPUInfo& chip, int x) {
  const int eu = chip.get_eu_num(DTYPE_FP32);
  return wrap32_product({wrap32_ceil(x, eu), eu});
}

// Bytes of `batches` FP32 planes of c channels and hw elements per lane,
// rows aligned to whole EU lines (32-bit arithmetic, as the chip's
// allocator computes it).
inline int qy7104_fp32_lane_bytes(const TPUInfo& chip, int batches, int c, int hw) {
  return wrap32_product(
      {batches, wrap32_ceil(c, chip.get_npu_num()), wrap32_eu_lines(chip, hw), 4});
}

// The 32-bit partial results of an 8-bit slice, two batches per word group.
inline int qy7104_fix8b_partial_bytes(const TPUInfo& chip, const int* nchw) {
  return qy7104_fp32_lane_bytes(chip, wrap32_ceil(nchw[0], 2), nchw[1],
                                wrap32_product({nchw[2], nchw[3]}));
}

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QY7104_QY7104_LOCAL_SIZES_H_
