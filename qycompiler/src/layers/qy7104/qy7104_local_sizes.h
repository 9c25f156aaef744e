// Local scratch sizes shared by the QY7104 layer classes.
#ifndef QYCOMPILER_LAYERS_QY7104_QY7104_LOCAL_SIZES_H_
#define QYCOMPILER_LAYERS_QY7104_QY7104_LOCAL_SIZES_H_

#include "qycompiler_core.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

// Bytes of `batches` FP32 planes of c channels and hw elements per lane,
// rows aligned to whole EU lines (32-bit arithmetic, as the chip's
// allocator computes it).
inline int qy7104_fp32_lane_bytes(int batches, int c, int hw) {
  const int eu = TPUInfo::get_eu_num(DTYPE_FP32);
  return batches * ceiling_func(c, TPUInfo::get_npu_num()) * ceiling_func(hw, eu) * eu * 4;
}

// The 32-bit partial results of an 8-bit slice, two batches per word group.
inline int qy7104_fix8b_partial_bytes(const int* nchw) {
  return qy7104_fp32_lane_bytes(ceiling_func(nchw[0], 2), nchw[1], nchw[2] * nchw[3]);
}

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QY7104_QY7104_LOCAL_SIZES_H_
