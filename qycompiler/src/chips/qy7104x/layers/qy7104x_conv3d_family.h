// What the QY7104X 3-D convolution and deconvolution classes share: the
// generic slice in the records' order, and the work buffer (they differ only
// in the output extent and the constant-pad flag).
#ifndef QYCOMPILER_LAYERS_QY7104X_QY7104X_CONV3D_FAMILY_H_
#define QYCOMPILER_LAYERS_QY7104X_QY7104X_CONV3D_FAMILY_H_

#include <algorithm>

#include "chips/qy7104x/layers/qy7104x_conv_records.h"
#include "graph/qycompiler_basics.h"
#include "layers/conv/qycompiler_conv3dlayers.h"
#include "qycompiler_core.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

inline int qy7104x_eu_align(const TPUInfo& chip, int x, DATA_TYPE_T t) {
  const int eu = chip.get_eu_num(t);
  return ceiling_func(x, eu) * eu;
}

// The generic slice in the order of the family's records.
inline qy7104x_conv_slice qy7104x_slice_3d(const qycompiler_conv3d_family_layer& l) {
  qy7104x_conv_slice s;
  s.input_addr = l.input_offset;
  s.weight_addr = l.weight_offset;
  s.buffer_addr = l.imm_offset;
  const int order[5] = {2, 0, 1, 3, 4};  // d, n, c, h, w
  for (int i = 0; i < 5; ++i) s.input_shape[i] = l.input_shape[order[i]];
  for (int i = 0; i < 6; ++i) s.pads[i] = l.pad[i];
  return s;
}

// c, h, w: the input slice; oh, ow: the output extent of the slice.
inline int qy7104x_conv3d_family_buffer(const TPUInfo& chip, DATA_TYPE_T dt, DATA_TYPE_T out_t,
                                        int groups, int kt, int c, int h, int w, int oc, int oh,
                                        int ow, bool pad_is_const) {
  const int npu = chip.get_npu_num();
  const bool half = dt == DTYPE_FP16 || dt == DTYPE_BFP16;
  int rows = 0;  // output channel rows of the busiest group
  for (int i = 0; i < groups; ++i) {
    rows = std::max(rows, ceiling_func((groups * i) % npu + oc / groups, npu));
  }
  int size = 0;
  // A float accumulator across the depth taps.
  if (half && out_t != DTYPE_FP32 && kt > 1)
    size += qy7104x_eu_align(chip, oh * ow, DTYPE_FP32) * rows * 4;
  if (groups > 1) {
    const int gcc = ceiling_func(c / groups, npu);
    if (half) size += qy7104x_eu_align(chip, h * w, DTYPE_FP16) * gcc * 2;
    if (dt == DTYPE_INT8 || dt == DTYPE_UINT8) {
      size = gcc * (qy7104x_eu_align(chip, h * w, DTYPE_INT8) + (pad_is_const ? 0 : 2));
    }
  }
  return size;
}

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QY7104X_QY7104X_CONV3D_FAMILY_H_
