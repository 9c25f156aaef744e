// Fixed-point builders: 8-bit tensors with per-tensor signs, integer
// scales and right shifts.
#ifndef QYCOMPILER_IF_FIX8B_H_
#define QYCOMPILER_IF_FIX8B_H_

#include "qycompiler_if.h"

extern "C" {

// A host CPU layer between 8-bit tensors: the inputs are converted to float
// and scaled, the outputs scaled and converted back. Not built yet: a call
// ends the process.
QYCOMPILER_API void add_cpu_layer_fix8b(void* handle, int in_num, const int* const* in_shapes,
                                        const int* in_dims, const char* const* in_names,
                                        int out_num, const int* const* out_shapes,
                                        const int* out_dims, const char* const* out_names,
                                        const int* input_dtype, const int* output_dtype,
                                        const float* in_scales, const float* out_scales,
                                        int op_type, const void* param, int param_size);

}  // extern "C"

#endif  // QYCOMPILER_IF_FIX8B_H_
