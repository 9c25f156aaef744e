// Work-buffer arithmetic shared by the QY7104X binary-operation classes, and
// the common part of the broadcast-binary record (also read by the bias add).
#ifndef QYCOMPILER_LAYERS_QY7104X_QY7104X_BINARY_BUFFERS_H_
#define QYCOMPILER_LAYERS_QY7104X_QY7104X_BINARY_BUFFERS_H_

#include <map>
#include <string>

#include "binary_op_codes.h"
#include "graph/qycompiler_basics.h"
#include "layer_param_records.h"
#include "qycompiler_core.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

// Per-channel stride of an h x w plane in local memory: h x w rounded up to
// the EU count of dtype (of FP32 on the QY7104, whose lanes are 32-bit only).
inline int qy7104x_cstride_local(const TPUInfo& chip, int h, int w, DATA_TYPE_T dtype) {
  const int eu = chip.get_compute_eu_num(dtype);
  return ceiling_func(h * w, eu) * eu;
}

inline bool qy7104x_is_8bit(DATA_TYPE_T t) { return t == DTYPE_INT8 || t == DTYPE_UINT8; }

// An 8-bit operand k whose scale or shift is active is widened to 16 bits
// in the work buffer first; shape is that operand's (n, c, h, w).
inline int qy7104x_scaled_operand_bytes(const TPUInfo& chip, const eltwise_binary_layer_param& b,
                                        int k, DATA_TYPE_T dtype, const int* shape) {
  if (!qy7104x_is_8bit(dtype) || (b.bottom_scale[k] == 1 && b.rshift_num[k] == 0)) return 0;
  return shape[0] * ceiling_func(shape[1], chip.get_npu_num()) *
         qy7104x_cstride_local(chip, shape[2], shape[3], DTYPE_INT16) * 2;
}

inline void qy7104x_bcbinary_common(const layer_param& lp, int binary_type,
                                    bcbinary_common_spec_t& p) {
  const eltwise_binary_layer_param& b = lp.layer_param_u.broadcast_binary_param;
  p.binary_type = binary_type;
  p.if_relu = lp.if_relu;
  p.relu_upper_limit = lp.relu_upper_limit;
  p.scale_A = b.bottom_scale[0];
  p.scale_B = b.bottom_scale[1];
  p.rshift_A = b.rshift_num[0];
  p.rshift_B = b.rshift_num[1];
}

// The chip divides in FP32 only (its divide sequence has no 16-bit form): in
// the 16-bit layer modes a division stays an FP32 layer, converted around.
inline bool qy7104x_binary_takes_dtype(int binary_op, DATA_TYPE_T dtype) {
  return binary_op != BINARY_DIV || (dtype != DTYPE_FP16 && dtype != DTYPE_BFP16);
}

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QY7104X_QY7104X_BINARY_BUFFERS_H_
