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

// An 8-bit convolution computed in float: the input (INT8 when input_sign
// is 1, else UINT8) is converted and multiplied by input_scale, the float
// convolution (arguments as add_conv_layer) runs, and its result is divided
// by output_scale and converted back (INT8 when output_sign is 1).
QYCOMPILER_API void add_conv_fix8b_to_fp32_layer(
    void* handle, const int* input_shape, int input_shape_dim, const char* input_name,
    const int* output_shape, int output_shape_dim, float input_scale, float output_scale,
    const char* output_name, const char* layer_name, const float* weight, const float* bias, int kh,
    int kw, int groups, int pad_h_t, int pad_h_b, int pad_w_l, int pad_w_r, int stride_h,
    int stride_w, int dh, int dw, int have_bias, int input_sign, int output_sign);
// An 8-bit input converted to float and scaled, then a YOLO region layer.
QYCOMPILER_API void add_yolo_fix8b_to_fp32_layer(void* handle, const int* in_shape, int in_dims,
                                                 const char* in_name, int in_sign, float scale,
                                                 const int* out_shape, int out_dims,
                                                 const char* out_name, int n, int classes,
                                                 int coords, int background, int softmax);

}  // extern "C"

#endif  // QYCOMPILER_IF_FIX8B_H_
