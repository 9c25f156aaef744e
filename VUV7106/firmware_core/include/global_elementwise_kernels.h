// Global element-wise kernels: eltwise, activations and ReLU, constant and
// broadcast binary operations, casts. Each takes device addresses of tensors
// in global memory and emits the commands that slice, compute and store them.
#ifndef GLOBAL_ELEMENTWISE_KERNELS_H_
#define GLOBAL_ELEMENTWISE_KERNELS_H_

#include <stdint.h>

#include "tpu_kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

// clang-format off
void nodechip_eltwise(const uint64_t* input_addrs, uint64_t output_addr, uint64_t mask_addr, int input_num, int n, int c, int h, int w, int op_code, const uint32_t* coeff, int need_mask, const int32_t* mask_index, int if_relu, data_type_t dtype);
// Two-input counterpart of nodechip_eltwise, with addresses, coefficients and mask index by value
// instead of in arrays. The coefficients are uint32_t words: passing 1.5f directly would convert
// it to the integer 1 rather than hand over its bits.
void nodechip_eltwise_twoinput_cal(uint64_t a_addr, uint64_t b_addr, uint64_t out_addr, uint64_t mask_addr, int n, int c, int h, int w, int op_code, uint32_t coef_a, uint32_t coef_b, int need_mask, int32_t mask_index, int is_first, int if_relu, data_type_t dtype);
// There is no data type argument; signedness comes per input through sign_A and sign_B. Scales
// precede shifts here, while nodechip_bcbinary_fix8b takes shifts first.
BACKEND_EXPORT void nodechip_eltwise_fix8b(uint64_t a_addr, uint64_t b_addr, uint64_t out_addr, int n, int c, int h, int w, int op_code, int scale_A, int scale_B, int sign_A, int sign_B, int rshift_A, int rshift_B, int if_relu, ROUND_MODE round_mode);
// coef: the activation's coefficients (8 floats), or null for none.
BACKEND_EXPORT void nodechip_active(uint64_t input_addr, uint64_t output_addr, const int32_t* shape, int32_t dims, data_type_t dtype, int32_t active_type, const float* coef);
// Takes four explicit extents, so a tensor of another rank must be folded to n, c, h, w by the
// caller.
BACKEND_EXPORT void nodechip_relu_parallel(uint64_t input_addr, uint64_t output_addr, int n, int c, int h, int w, float upper_limit, data_type_t dtype);
// One slope serves the whole tensor; slopes that differ by channel cannot be expressed through
// this call.
BACKEND_EXPORT void nodechip_prelu_channel_shared(uint64_t input_addr, uint64_t output_addr, int n, int c, int h, int w, float slope_val, float upper_limit, data_type_t dtype);
// The slope is an integer with a shift count in place of the float of the kernel above, and the
// upper limit is an integer too.
BACKEND_EXPORT void nodechip_prelu_fix8b_channel_shared(uint64_t input_addr, uint64_t output_addr, int n, int c, int h, int w, int slope, int rshift, int upper_limit, data_type_t dtype);
// if_relu comes last, after the limit and dtype; nodechip_bcbinary_fp has if_relu before the
// limit.
BACKEND_EXPORT void nodechip_const_binary_fp(uint64_t input_addr, uint64_t output_addr, const int32_t* shape, int32_t dims, int32_t inversed, int32_t binary_type, float B_const_val, float relu_upper_limit, data_type_t dtype, int32_t if_relu);
// One shape describes both tensors, but their byte sizes follow their own types: 100 elements cast
// from 32-bit to 8-bit read 400 bytes and write 100.
BACKEND_EXPORT void nodechip_cast(uint64_t input_addr, uint64_t output_addr, const int32_t* shape, int32_t dims, data_type_t src_dtype, data_type_t dst_dtype, ROUND_MODE round_mode);
// The result shape is not passed. get_broadcast_binary_top_shape yields it for sizing the output:
// [3, 1] with [4] gives [3, 4].
BACKEND_EXPORT void nodechip_bcbinary_fp(uint64_t A_addr, uint64_t B_addr, uint64_t res_addr, const int32_t* A_shape, const int32_t* B_shape, int A_dims, int B_dims, int binary_type, data_type_t dtype, int if_relu, float relu_upper_limit);
BACKEND_EXPORT void nodechip_bcbinary_fix8b(uint64_t A_addr, uint64_t B_addr, uint64_t res_addr, const int32_t* A_shape, const int32_t* B_shape, int A_dims, int B_dims, int rshift_A, int rshift_B, int scale_A, int scale_B, int binary_type, data_type_t A_dtype, data_type_t B_dtype, data_type_t res_dtype, int if_relu, int relu_upper_limit);
// Right-aligned broadcast of the two shapes into out_shape; returns its dimension count.
int get_broadcast_binary_top_shape(const int32_t* a_shape, int a_dims, const int32_t* b_shape, int b_dims, int32_t* out_shape);
// Shift and scale exist for the tensor alone, so the constant must already be on the scale the
// operation expects.
BACKEND_EXPORT void nodechip_const_binary_fix8b(uint64_t input_addr, uint64_t output_addr, const int32_t* shape, int32_t dims, int32_t rshift_A, int32_t scale_A, int32_t B_const_val, int32_t inversed, int32_t binary_type, data_type_t input_dtype, data_type_t B_dtype, data_type_t output_dtype, int32_t if_relu, int32_t relu_upper_limit);
// clang-format on

#ifdef __cplusplus
}
#endif

#endif  // GLOBAL_ELEMENTWISE_KERNELS_H_
