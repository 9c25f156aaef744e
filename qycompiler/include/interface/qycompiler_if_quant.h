// Builders of asymmetrically quantised integer layers: every tensor comes
// as (shape, dims, name), and 8-bit operand types follow sign flags (set:
// signed). Zero points are int32 arrays of one value, or one per channel
// when their flag is set, each within the 8-bit range of its operand.
#ifndef QYCOMPILER_IF_QUANT_H_
#define QYCOMPILER_IF_QUANT_H_

#include <string>

#include "qycompiler_if.h"

namespace qycompiler {

// Declares `name` as a neuron of the given type and shape; an unknown name
// is logged and left alone.
void set_tensor_param(void* handle, const char* name, int* shape, int dims, DATA_TYPE_T dtype);

// The convolution and fully connected layers with the types, zero points
// and relu bound as given: the record as the caller fills it.
QYCOMPILER_API void add_quant_conv_layer(
    void* handle, const char* input_name, const int* input_shape, int input_dim,
    DATA_TYPE_T input_dtype, const void* weight, DATA_TYPE_T weight_dtype, const void* bias,
    DATA_TYPE_T bias_dtype, const char* output_name, const int* output_shape, int output_dim,
    DATA_TYPE_T output_dtype, int kh, int kw, int groups, int pad_h_t, int pad_h_b, int pad_w_l,
    int pad_w_r, int stride_h, int stride_w, int dh, int dw, bool if_relu, float relu_upper_limit,
    int rshift_num, const void* kzp, int kzp_len, const void* izp, int izp_len);
QYCOMPILER_API void add_quant_fc_layer(void* handle, const char* input_name,
                                       const int* input_shape, int input_dim,
                                       DATA_TYPE_T input_dtype, const void* weight,
                                       DATA_TYPE_T weight_dtype, bool weight_transposed,
                                       const void* bias, DATA_TYPE_T bias_dtype,
                                       const char* output_name, DATA_TYPE_T output_dtype,
                                       int in_neuron_num, int out_neuron_num, bool if_relu,
                                       float relu_upper_limit, int rshift_num, const void* kzp,
                                       int kzp_len);
// A SHAPE_REDUCE layer (reduce_method 4: product).
void add_shape_reduce_layer_v2(void* handle, const char* input_name, const int* axes, int axis_num,
                               int keep_dims, int reduce_method, float scale,
                               const char* output_name);
// A QUANT_DIV layer: output = dividend / divisor.
void add_quant_div_layer(void* handle, const char* dividend, const char* divisor,
                         const char* output, DATA_TYPE_T output_dtype, int quant_mode);

}  // namespace qycompiler

extern "C" {

QYCOMPILER_API void add_int8_asym_quant_conv_layer(
    void* handle, int* in_shape, int in_dims, const char* in_name, int* out_shape, int out_dims,
    const char* out_name, const char* unused_name, const void* weight, const void* bias, int kh,
    int kw, int groups, int pad_h_t, int pad_h_b, int pad_w_l, int pad_w_r, int stride_h,
    int stride_w, int dh, int dw, bool has_bias, const int* kzp, bool kzp_per_channel,
    const int* izp, bool izp_per_channel, bool input_sign, bool weight_sign, bool bias_sign);
QYCOMPILER_API void add_int8_asym_quant_conv3d_layer(
    void* handle, int* in_shape, int in_dims, const char* in_name, int* out_shape, int out_dims,
    const char* out_name, const char* unused_name, const void* weight, const void* bias, int kt,
    int kh, int kw, int groups, int pad_t, int pad_t_after, int pad_h, int pad_h_after, int pad_w,
    int pad_w_after, int stride_t, int stride_h, int stride_w, int dt, int dh, int dw,
    bool has_bias, const int* kzp, bool kzp_per_channel, const int* izp, bool izp_per_channel,
    bool input_sign, bool weight_sign, bool bias_sign);
QYCOMPILER_API void add_int8_asym_quant_deconv3d_layer(
    void* handle, int* in_shape, int in_dims, const char* in_name, int* out_shape, int out_dims,
    const char* out_name, const char* unused_name, const void* weight, const void* bias, int kt,
    int kh, int kw, int groups, int pad_t, int pad_t_after, int pad_h, int pad_h_after, int pad_w,
    int pad_w_after, int stride_t, int stride_h, int stride_w, int dt, int dh, int dw,
    bool has_bias, const int* kzp, bool kzp_per_channel, const int* izp, bool izp_per_channel,
    bool input_sign, bool weight_sign, bool bias_sign);
QYCOMPILER_API void add_int8_asym_quant_deconv_layer(
    void* handle, int* in_shape, int in_dims, const char* in_name, int* out_shape, int out_dims,
    const char* out_name, const void* weight, const void* bias, int kh, int kw, int groups,
    int pad_h_t, int pad_h_b, int pad_w_l, int pad_w_r, int stride_h, int stride_w, int dh, int dw,
    const int* kzp, bool kzp_per_channel, const int* izp, bool izp_per_channel,
    DATA_TYPE_T input_dtype, DATA_TYPE_T weight_dtype, DATA_TYPE_T bias_dtype,
    DATA_TYPE_T output_dtype);
QYCOMPILER_API void add_int8_asym_quant_fc_layer(
    void* handle, int* in_shape, int in_dims, const char* in_name, int* out_shape, int out_dims,
    const char* out_name, const char* unused_name, const void* weight, const void* bias,
    bool has_bias, const int* kzp, bool kzp_per_channel, bool input_sign, bool weight_sign,
    bool bias_sign, bool weight_transposed);
QYCOMPILER_API void add_int8_asym_quant_batch_matmul_layer(
    void* handle, int* left_shape, int left_dims, const char* left_name, const void* left_data,
    int* right_shape, int right_dims, const char* right_name, const void* right_data,
    const void* bias, int* out_shape, int out_dims, const char* out_name, const int* left_zp,
    const int* right_zp, bool zp_per_channel, bool left_transposed, bool right_transposed,
    bool left_sign, bool right_sign, bool bias_sign);
// exp_table holds 256 entries; the output is declared 8-bit like the input.
QYCOMPILER_API void add_int8_hybrid_quant_softmax(void* handle, int* in_shape, int in_dims,
                                                  const char* in_name, int* out_shape, int out_dims,
                                                  float scale, const char* out_name,
                                                  const float* exp_table, int axis, int zero_point,
                                                  bool sign);
// out = product of the one-dimensional input's entries times value.
QYCOMPILER_API void add_int32_hw_mul_layer(void* handle, int* in_shape, int in_dims,
                                           const char* in_name, int* out_shape, int out_dims,
                                           const char* out_name, const char* unused_name,
                                           int value);
// out = in / product of the hw tensor's entries.
QYCOMPILER_API void add_int32_hw_avg_layer(void* handle, int* in_shape, int in_dims,
                                           const char* in_name, int* hw_shape, int hw_dims,
                                           const char* hw_name, int* out_shape, int out_dims,
                                           const char* out_name, const char* unused_name,
                                           int quant_mode, bool sign);
QYCOMPILER_API void add_int32_requant_layer(void* handle, int* in_shape, int in_dims,
                                            const char* in_name, int* out_shape, int out_dims,
                                            const char* out_name, bool mul_shift_per_channel,
                                            const int* multiplier, const int* shift,
                                            bool offset_per_channel, const int* offset,
                                            DATA_TYPE_T input_dtype, DATA_TYPE_T output_dtype,
                                            int mode, ROUND_MODE_T round_mode);
QYCOMPILER_API void add_int32_dequant_layer(
    void* handle, int* in_shape, int in_dims, const char* in_name, int* out_shape, int out_dims,
    const char* out_name, int lshift, bool mul_shift_per_channel, const int* multiplier,
    const int* shift, bool offset_per_channel, const int* offset, DATA_TYPE_T input_dtype,
    DATA_TYPE_T output_dtype, int mode, ROUND_MODE_T round_mode);
QYCOMPILER_API void add_fp32_requant_layer(void* handle, int* in_shape, int in_dims,
                                           const char* in_name, int* out_shape, int out_dims,
                                           const char* out_name, bool scale_per_channel,
                                           const float* scale, bool offset_per_channel,
                                           const void* offset, DATA_TYPE_T input_dtype,
                                           DATA_TYPE_T output_dtype, int mode,
                                           ROUND_MODE_T round_mode);
QYCOMPILER_API void add_dequant_fp_layer(void* handle, int* in_shape, int in_dims,
                                         const char* in_name, int* out_shape, int out_dims,
                                         const char* out_name, bool scale_per_channel,
                                         const float* scale, bool offset_per_channel,
                                         const int* offset, DATA_TYPE_T input_dtype,
                                         DATA_TYPE_T output_dtype);
QYCOMPILER_API void add_round_fp_layer(void* handle, int* in_shape, int in_dims,
                                       const char* in_name, int* out_shape, int out_dims,
                                       const char* out_name, ROUND_MODE_T round_mode);
QYCOMPILER_API void add_shift_int_layer(void* handle, int* in_shape, int in_dims,
                                        const char* in_name, int* out_shape, int out_dims,
                                        const char* out_name, bool shift_per_channel,
                                        int* shift_data, ROUND_MODE_T round_mode,
                                        DATA_TYPE_T input_dtype, DATA_TYPE_T shift_dtype,
                                        DATA_TYPE_T output_dtype);
// Global when the kernel covers the input's height and width.
QYCOMPILER_API void add_int8_quant_avg_pool_layer(
    void* handle, int* in_shape, int in_dims, const char* in_name, int* out_shape, int out_dims,
    const char* out_name, int kh, int kw, int pad_h_t, int pad_h_b, int pad_w_l, int pad_w_r,
    int stride_h, int stride_w, int dh, int dw, int scale, int rshift, int avg_pool_mode,
    int out_ceil_mode, int rshift_mode, int quant_mode, DATA_TYPE_T input_dtype,
    DATA_TYPE_T output_dtype);

}  // extern "C"

#endif  // QYCOMPILER_IF_QUANT_H_
