// Work-buffer arithmetic shared by the QY7104X binary-operation classes, and
// the common part of the broadcast-binary record (also read by the bias add).
#ifndef QYCOMPILER_LAYERS_QY7104X_QY7104X_BINARY_BUFFERS_H_
#define QYCOMPILER_LAYERS_QY7104X_QY7104X_BINARY_BUFFERS_H_

#include <map>
#include <string>

#include "binary_op_codes.h"
#include "graph/qycompiler_basics.h"
#include "int_binary_width.h"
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

// An 8- or 16-bit integer operand k whose scale or shift is active is
// multiplied into a 16-bit copy in the work buffer first (the kernel's
// prescale: a 16-bit operand too, which wrote past a buffer of 0 bytes);
// shape is that operand's (n, c, h, w).
inline int qy7104x_scaled_operand_bytes(const TPUInfo& chip, const eltwise_binary_layer_param& b,
                                        int k, DATA_TYPE_T dtype, const int* shape) {
  const bool integer = qy7104x_is_8bit(dtype) || dtype == DTYPE_INT16 || dtype == DTYPE_UINT16;
  if (!integer || (b.bottom_scale[k] == 1 && b.rshift_num[k] == 0)) return 0;
  return shape[0] * ceiling_func(shape[1], chip.get_npu_num()) *
         qy7104x_cstride_local(chip, shape[2], shape[3], DTYPE_INT16) * 2;
}

// The integer kernel computes a sum, difference or product of operands one
// of which is signed (as it reads them: a negative scale makes one so) into
// an unsigned output wider, then casts it: an INT16 block of the output's
// (n, c, h, w) at the buffer's start, or an INT32 one (into UINT16 and
// UINT32) behind the prescaled operands' copies.
inline int qy7104x_signed_into_unsigned_bytes(const TPUInfo& chip,
                                              const eltwise_binary_layer_param& b,
                                              const DATA_TYPE_T in[2], int inputs, DATA_TYPE_T out,
                                              const int* shape) {
  auto is_int = [](DATA_TYPE_T t) {
    return qy7104x_is_8bit(t) || t == DTYPE_INT16 || t == DTYPE_UINT16 || t == DTYPE_INT32 ||
           t == DTYPE_UINT32;
  };
  if (b.binary_op < BINARY_ADD || b.binary_op > BINARY_MUL || !is_int(out) || out == DTYPE_INT8 ||
      out == DTYPE_INT16)
    return 0;
  bool signed_in = false;
  for (int k = 0; k < inputs; ++k) {
    if (!is_int(in[k])) return 0;
    signed_in = signed_in || in[k] == DTYPE_INT8 || in[k] == DTYPE_INT16 || b.bottom_scale[k] < 0;
  }
  if (!signed_in || out == DTYPE_INT32) return 0;
  const bool wide = int_binary_wide_bytes(TPUInfo::get_data_byte_size(out), false) == 4;
  return shape[0] * ceiling_func(shape[1], chip.get_npu_num()) *
         qy7104x_cstride_local(chip, shape[2], shape[3], wide ? DTYPE_INT32 : DTYPE_INT16) *
         (wide ? 4 : 2);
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
