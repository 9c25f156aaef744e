// The QY7104X binary layers' global calls of the broadcast-binary kernel,
// planned by the kernel's own limits (bcbinary_limits.h) before they emit.
#ifndef QYCOMPILER_LAYERS_QY7104X_QY7104X_BCBINARY_CALLS_H_
#define QYCOMPILER_LAYERS_QY7104X_QY7104X_BCBINARY_CALLS_H_

#include "bcbinary_limits.h"
#include "layer_param_records.h"
#include "layers/dynamic_layer.h"

namespace qycompiler {

// The kernel form the operand types (compiler codes) and the record's
// scales and shifts give.
bcbinary_limits::Form qy7104x_bcbinary_form(int a_dtype, int b_dtype, int out_dtype,
                                            const bcbinary_common_spec_t& p);

// The layer's global call of `entry` through the planned calls; refuses
// (status 255, naming the layer) when there is no plan.
void qy7104x_call_bcbinary(dynamic_layer& layer, const char* entry, bcbinary_common_spec_t& p);

// The integer kernels multiply an operand by its scale in an 8-bit multiplier
// (INT8 when negative, UINT8 otherwise).
constexpr int kMinOperandScale = -128, kMaxOperandScale = 255;

// An integer operand whose scale the multiplier cannot hold is refused
// (status 255, naming the layer and the operand).
void qy7104x_refuse_wide_scale(const dynamic_layer& layer, const int* scales, int count);

// Refuses (status 255, naming the layer) what the kernel has no form for: a
// comparison of operands of two types as it reads them (a scaled or shifted
// operand widened into 16 bits), a minimum or maximum of operands not of the
// output's type, and a scale the multiplier cannot hold.
void qy7104x_refuse_mixed_compare(const dynamic_layer& layer, const bcbinary_common_spec_t& p);

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QY7104X_QY7104X_BCBINARY_CALLS_H_
