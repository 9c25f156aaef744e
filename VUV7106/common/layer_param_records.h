// Parameter records of the QY7104X activation, element-wise, pooling and fully
// connected layers, filled by the compiler's layer classes and read by the
// backend's entries; the dynamic classes' records are also their parameter
// blocks in the dynamic-run IR. Little-endian, zero-filled before filling.
#ifndef LAYER_PARAM_RECORDS_H_
#define LAYER_PARAM_RECORDS_H_

#include <stddef.h>
#include <stdint.h>

#include "record_fields.h"

#define ELTWISE_MAX_INPUT_NUM 8

typedef struct {
  float upper_limit;
} relu_spec_t;
typedef relu_spec_t relu_spec;

#define ACTIVE_COMMON_SPEC_FIELDS(F, A) \
  F(int32_t, active_type)               \
  A(float, coeffs, 8)
typedef struct {
  RECORD_STRUCT(ACTIVE_COMMON_SPEC_FIELDS)
} active_common_spec_t;
RECORD_CHECK_PACKED(ACTIVE_COMMON_SPEC_FIELDS, active_common_spec_t);
typedef active_common_spec_t active_global_spec;

#define ACTIVE_LOCAL_PARAM_FIELDS(F, A) \
  F(active_common_spec_t, common)       \
  F(int32_t, buffer_addr) /* -1: no work buffer */
typedef struct {
  RECORD_STRUCT(ACTIVE_LOCAL_PARAM_FIELDS)
} active_local_param_t;
RECORD_CHECK_PACKED(ACTIVE_LOCAL_PARAM_FIELDS, active_local_param_t);
typedef active_local_param_t active_local_spec;

#define ELTWISE_GLOBAL_SPEC_FIELDS(F, A)           \
  F(int32_t, op_code)                              \
  F(int32_t, if_relu)                              \
  A(float, coeff, ELTWISE_MAX_INPUT_NUM)           \
  F(uint64_t, mask_addr)                           \
  F(int32_t, input_num)                            \
  F(int32_t, need_mask)                            \
  A(int32_t, mask_index, ELTWISE_MAX_INPUT_NUM)    \
  A(int32_t, in_rshift_num, ELTWISE_MAX_INPUT_NUM) \
  F(int32_t, round_mode)                           \
  F(int32_t, pad)
typedef struct {
  RECORD_STRUCT(ELTWISE_GLOBAL_SPEC_FIELDS)
} eltwise_global_spec_t;
RECORD_CHECK_PACKED(ELTWISE_GLOBAL_SPEC_FIELDS, eltwise_global_spec_t);

#define ELTWISE_LOCAL_SPEC_FIELDS(F, A)            \
  F(int32_t, buffer_addr)                          \
  F(int32_t, op_code)                              \
  F(int32_t, if_relu)                              \
  F(int32_t, input_num)                            \
  A(float, coeff, ELTWISE_MAX_INPUT_NUM)           \
  A(uint32_t, coeff_word, ELTWISE_MAX_INPUT_NUM)   \
  A(int32_t, in_rshift_num, ELTWISE_MAX_INPUT_NUM) \
  F(int32_t, round_mode)
typedef struct {
  RECORD_STRUCT(ELTWISE_LOCAL_SPEC_FIELDS)
} eltwise_local_spec_t;
RECORD_CHECK_PACKED(ELTWISE_LOCAL_SPEC_FIELDS, eltwise_local_spec_t);

// Where each input's slice lies and what of it the output leaves unused;
// the firmware builds this part itself, so it is not in the IR block.
typedef struct {
  int32_t h_idx[ELTWISE_MAX_INPUT_NUM];
  int32_t h_slice[ELTWISE_MAX_INPUT_NUM];
  int32_t w_idx[ELTWISE_MAX_INPUT_NUM];
  int32_t w_slice[ELTWISE_MAX_INPUT_NUM];
  int32_t unused_ht[ELTWISE_MAX_INPUT_NUM];
  int32_t unused_hb[ELTWISE_MAX_INPUT_NUM];
  int32_t unused_wl[ELTWISE_MAX_INPUT_NUM];
  int32_t unused_wr[ELTWISE_MAX_INPUT_NUM];
  eltwise_local_spec_t spec;
} eltwise_local_param_t;

#define FC_GLOBAL_SPEC_FIELDS(F, A) \
  F(int32_t, transpose)             \
  F(int32_t, has_bias)              \
  F(int32_t, if_relu)               \
  F(float, relu_limit)              \
  F(int32_t, rshift)                \
  F(int32_t, is_asym)               \
  F(int32_t, kzp_value)             \
  F(int32_t, kzp_is_const)          \
  F(int32_t, requant_mode)          \
  F(int32_t, mul_val)               \
  F(int32_t, shift_val)             \
  F(int32_t, offset_val)            \
  F(int32_t, round_mode)
typedef struct {
  RECORD_STRUCT(FC_GLOBAL_SPEC_FIELDS)
} fc_global_spec_t;
RECORD_CHECK_PACKED(FC_GLOBAL_SPEC_FIELDS, fc_global_spec_t);
typedef fc_global_spec_t fc_global_spec;

#define POOLING_COMMON_SPEC_FIELDS(F, A) \
  F(int32_t, kh)                         \
  F(int32_t, kw)                         \
  F(int32_t, pad_h_t)                    \
  F(int32_t, pad_h_b)                    \
  F(int32_t, pad_w_l)                    \
  F(int32_t, pad_w_r)                    \
  F(int32_t, stride_h)                   \
  F(int32_t, stride_w)                   \
  F(int32_t, dh)                         \
  F(int32_t, dw)                         \
  F(int32_t, is_global_pool)             \
  F(int32_t, is_avg_pool)                \
  F(int32_t, avg_pooling_mode)           \
  F(int32_t, if_relu)                    \
  F(float, relu_limit)                   \
  F(int32_t, ceil_mode)                  \
  F(int32_t, quant_mode_not_1)           \
  F(int32_t, quant_mode)                 \
  F(int32_t, with_mask)                  \
  F(int32_t, reserved0)                  \
  F(int32_t, reserved1)                  \
  F(int32_t, quant_flag)                 \
  F(float, quant_scale)                  \
  F(float, quant_offset)
typedef struct {
  RECORD_STRUCT(POOLING_COMMON_SPEC_FIELDS)
} pooling_common_spec_t;
RECORD_CHECK_PACKED(POOLING_COMMON_SPEC_FIELDS, pooling_common_spec_t);
typedef pooling_common_spec_t pooling_common_spec;

#define POOLING_LOCAL_SPEC_FIELDS(F, A)           \
  F(int32_t, buffer_addr) /* 0: no work buffer */ \
  F(pooling_common_spec_t, common)
typedef struct {
  RECORD_STRUCT(POOLING_LOCAL_SPEC_FIELDS)
} pooling_local_spec_t;
RECORD_CHECK_PACKED(POOLING_LOCAL_SPEC_FIELDS, pooling_local_spec_t);

// ---- broadcast, same-shape and constant binary operations, binary shift

typedef struct {
  int32_t binary_type;
  int32_t if_relu;
  float relu_upper_limit;
  int32_t scale_A;
  int32_t scale_B;
  int32_t rshift_A;
  int32_t rshift_B;
} bcbinary_common_spec_t;
typedef bcbinary_common_spec_t bcbinary_common_spec;

typedef struct {
  bcbinary_common_spec_t common;
  int32_t buffer_addr;  // 0: no work buffer
} bcbinary_local_spec;

// The coefficient flags are not in the IR block; the firmware reads them 0.
typedef struct {
  bcbinary_local_spec spec;
  int32_t A_is_coeff;
  int32_t B_is_coeff;
} bcbinary_local_param_t;

typedef struct {
  float B_const_val;
  int32_t B_dtype;
  int32_t inversed;
  int32_t binary_type;
  int32_t if_relu;
  float relu_upper_limit;
  int32_t scale_A;
  int32_t rshift_A;
} constbinary_common_spec_t;
typedef constbinary_common_spec_t constbinary_common_spec;
typedef constbinary_common_spec_t constbinary_global_spec;

typedef struct {
  constbinary_common_spec_t common;
  int32_t buffer_addr;  // -1: no work buffer
} constbinary_local_param_t;
typedef constbinary_local_param_t constbinary_local_spec;

typedef struct {
  int32_t binary_type;
  int32_t rshift_num;
  int32_t b_is_const;
  int32_t b_const_val;
  int32_t inversed;
} binaryshift_spec;

typedef struct {
  binaryshift_spec spec;
  int32_t buffer_addr;  // 0: no work buffer
} binaryshift_local_spec_t;
typedef binaryshift_local_spec_t binaryshift_local_spec;

typedef struct {
  binaryshift_spec spec;
  int32_t a_is_coeff;
  int32_t b_is_coeff;
} binaryshift_global_param_t;

typedef struct {
  binaryshift_local_spec_t spec;
  int32_t a_is_coeff;
  int32_t b_is_coeff;
} binaryshift_local_param_t;

// ---- PReLU and GLU: static-only, the records carry the tensors themselves
// (global addresses, or local offsets zero-extended).

#define PRELU_PARAM_FIELDS(F, A)                                        \
  F(uint64_t, input_addr)                                               \
  F(uint64_t, slope_addr) /* 0: one input, the slope is shared_slope */ \
  F(uint64_t, output_addr)                                              \
  F(int32_t, input_n)                                                   \
  F(int32_t, input_c)                                                   \
  F(int32_t, input_h)                                                   \
  F(int32_t, input_w)                                                   \
  F(int32_t, channel_shared)                                            \
  F(float, shared_slope)                                                \
  F(int32_t, rshift_bit)                                                \
  F(float, upper_limit)                                                 \
  F(int32_t, dtype)                                                     \
  F(int32_t, pad)
typedef struct {
  RECORD_STRUCT(PRELU_PARAM_FIELDS)
} prelu_param_t;
RECORD_CHECK_PACKED(PRELU_PARAM_FIELDS, prelu_param_t);

#define GLU_PARAM_FIELDS(F, A) \
  F(uint64_t, input_addr)      \
  F(uint64_t, output_addr)     \
  A(int32_t, input_shape, 4)   \
  F(int32_t, split_dim)        \
  F(int32_t, dtype)
typedef struct {
  RECORD_STRUCT(GLU_PARAM_FIELDS)
} glu_param_t;
RECORD_CHECK_PACKED(GLU_PARAM_FIELDS, glu_param_t);

// ---- 3-D pooling (static-only; the four arrays are host pointers valid
// only during the entry call), adaptive pooling, arg

#define POOL3D_PARAM_FIELDS(F, A)                                         \
  F(uint64_t, input_addr)                                                 \
  F(uint64_t, output_addr)                                                \
  F(int32_t, buffer_addr)                                                 \
  A(int32_t, input_shape, 5)                                              \
  A(int32_t, output_shape, 5)                                             \
  A(uint8_t, reserved0, 4)                                                \
  F(const int32_t*, kernel)   /* kt, kh, kw */                            \
  F(const int32_t*, stride)   /* t, h, w */                               \
  F(const int32_t*, dilation) /* always 1, 1, 1 */                        \
  F(const int32_t*, pad)      /* front, back, top, bottom, left, right */ \
  F(uint8_t, is_avg_pool)                                                 \
  A(uint8_t, reserved1, 3)                                                \
  F(int32_t, avg_pooling_mode)                                            \
  F(int32_t, round_mode)                                                  \
  F(int32_t, if_relu)                                                     \
  F(float, relu_limit)                                                    \
  F(int32_t, input_dtype)                                                 \
  F(int32_t, output_dtype)                                                \
  F(int32_t, quant_mode)                                                  \
  F(uint8_t, quant_flag)                                                  \
  A(uint8_t, reserved2, 3)                                                \
  F(float, quant_scale)                                                   \
  F(float, quant_offset)                                                  \
  F(int32_t, reserved)
typedef struct {
  RECORD_STRUCT(POOL3D_PARAM_FIELDS)
} pool3d_param_t;
RECORD_CHECK_PACKED(POOL3D_PARAM_FIELDS, pool3d_param_t);

typedef struct {
  int32_t pooled_h;
  int32_t pooled_w;
  int32_t pool_type;
} adaptive_global_param_t;
typedef adaptive_global_param_t adaptive_global_spec;

#define ARG_GLOBAL_PARAM_FIELDS(F, A) \
  F(uint64_t, input_addr)             \
  F(uint64_t, output_addr)            \
  F(int32_t, n)                       \
  F(int32_t, c)                       \
  F(int32_t, h)                       \
  F(int32_t, w)                       \
  F(int32_t, axis)                    \
  F(int32_t, method)                  \
  F(int32_t, is_index_int32)          \
  F(int32_t, input_dtype)
typedef struct {
  RECORD_STRUCT(ARG_GLOBAL_PARAM_FIELDS)
} arg_global_param_t;
RECORD_CHECK_PACKED(ARG_GLOBAL_PARAM_FIELDS, arg_global_param_t);

// Values and indices.
#define ARG_GLOBAL_2_PARAM_FIELDS(F, A) \
  F(uint64_t, input_addr)               \
  F(uint64_t, output_addr)              \
  F(uint64_t, output2_addr)             \
  F(int32_t, n)                         \
  F(int32_t, c)                         \
  F(int32_t, h)                         \
  F(int32_t, w)                         \
  F(int32_t, axis)                      \
  F(int32_t, method)                    \
  F(int32_t, is_index_int32)            \
  F(int32_t, input_dtype)
typedef struct {
  RECORD_STRUCT(ARG_GLOBAL_2_PARAM_FIELDS)
} arg_global_2_param_t;
RECORD_CHECK_PACKED(ARG_GLOBAL_2_PARAM_FIELDS, arg_global_2_param_t);

#define ARG_LOCAL_PARAM_FIELDS(F, A)              \
  F(int32_t, input_addr)                          \
  F(int32_t, output_addr)                         \
  F(int32_t, buffer_addr) /* 0: no work buffer */ \
  F(int32_t, n)                                   \
  F(int32_t, c)                                   \
  F(int32_t, h)                                   \
  F(int32_t, w)                                   \
  F(int32_t, axis)                                \
  F(int32_t, method)                              \
  F(int32_t, is_index_int32)                      \
  F(int32_t, input_dtype)
typedef struct {
  RECORD_STRUCT(ARG_LOCAL_PARAM_FIELDS)
} arg_local_param_t;
RECORD_CHECK_PACKED(ARG_LOCAL_PARAM_FIELDS, arg_local_param_t);

#define ARG_LOCAL_2_PARAM_FIELDS(F, A) \
  F(int32_t, input_addr)               \
  F(int32_t, output_addr)              \
  F(int32_t, output2_addr)             \
  F(int32_t, buffer_addr)              \
  F(int32_t, n)                        \
  F(int32_t, c)                        \
  F(int32_t, h)                        \
  F(int32_t, w)                        \
  F(int32_t, axis)                     \
  F(int32_t, method)                   \
  F(int32_t, is_index_int32)           \
  F(int32_t, input_dtype)
typedef struct {
  RECORD_STRUCT(ARG_LOCAL_2_PARAM_FIELDS)
} arg_local_2_param_t;
RECORD_CHECK_PACKED(ARG_LOCAL_2_PARAM_FIELDS, arg_local_2_param_t);

// ---- batch matmul; recurrent networks (the records carry the tensors'
// global addresses, also in the LSTM's IR block)

typedef struct {
  int32_t output_dtype;
  int32_t L_trans;
  int32_t R_trans;
  uint8_t R_zp_is_const;
  int32_t R_zp_const_val;
  uint8_t has_bias;
  uint8_t treat_h_as_batch;
  int32_t requant_mode;
  int32_t mul_val;
  int32_t shift_val;
  int32_t offset_val;
  int32_t round_mode;
} batch_matmul_common_spec_t;
typedef batch_matmul_common_spec_t batch_matmul_common_spec;

typedef struct {
  batch_matmul_common_spec_t common;
  int32_t buffer_addr;  // -1: no work buffer
} batch_matmul_local_spec_t;
typedef batch_matmul_local_spec_t batch_matmul_local_spec;

// The GRU's and the PyTorch LSTM's fields after their addresses.
#define RECURRENT_SHAPE_FIELDS(F, A) \
  F(uint64_t, buffer_addr)           \
  F(uint8_t, has_bias)               \
  A(uint8_t, reserved0, 3)           \
  F(int32_t, seq_len)                \
  F(int32_t, batch)                  \
  F(int32_t, input_size)             \
  F(int32_t, hidden_size)            \
  F(uint8_t, batch_first)            \
  F(uint8_t, bidirectional)          \
  A(uint8_t, reserved1, 2)           \
  F(int32_t, num_layers)             \
  F(int32_t, dtype)

#define GRU_PARAM_FIELDS(F, A)            \
  F(uint64_t, x_addr)                     \
  F(uint64_t, h0_addr)                    \
  F(uint64_t, y_addr)                     \
  F(uint64_t, hn_addr)                    \
  F(uint64_t, weight_addr)                \
  F(uint64_t, bias_addr) /* 0: no bias */ \
  RECURRENT_SHAPE_FIELDS(F, A)
typedef struct {
  RECORD_STRUCT(GRU_PARAM_FIELDS)
} gru_param_t;
RECORD_CHECK_PACKED(GRU_PARAM_FIELDS, gru_param_t);

#define PYTORCH_LSTM_PARAM_FIELDS(F, A)   \
  F(uint64_t, x_addr)                     \
  F(uint64_t, h0_addr)                    \
  F(uint64_t, c0_addr)                    \
  F(uint64_t, y_addr)                     \
  F(uint64_t, hn_addr)                    \
  F(uint64_t, cn_addr)                    \
  F(uint64_t, weight_addr)                \
  F(uint64_t, bias_addr) /* 0: no bias */ \
  RECURRENT_SHAPE_FIELDS(F, A)
typedef struct {
  RECORD_STRUCT(PYTORCH_LSTM_PARAM_FIELDS)
} pytorch_lstm_param_t;
RECORD_CHECK_PACKED(PYTORCH_LSTM_PARAM_FIELDS, pytorch_lstm_param_t);

#define LAYER_RECORD_AT(T, f, off) static_assert(offsetof(T, f) == (off), #T "." #f " at " #off)
static_assert(sizeof(relu_spec_t) == 4, "relu_spec_t: 4 bytes");
static_assert(sizeof(active_common_spec_t) == 36, "active_common_spec_t: 36 bytes");
static_assert(sizeof(active_local_param_t) == 40, "active_local_param_t: 40 bytes");
LAYER_RECORD_AT(active_local_param_t, buffer_addr, 36);
static_assert(sizeof(eltwise_global_spec_t) == 128, "eltwise_global_spec_t: 128 bytes");
LAYER_RECORD_AT(eltwise_global_spec_t, mask_addr, 40);
LAYER_RECORD_AT(eltwise_global_spec_t, input_num, 48);
LAYER_RECORD_AT(eltwise_global_spec_t, mask_index, 56);
LAYER_RECORD_AT(eltwise_global_spec_t, in_rshift_num, 88);
LAYER_RECORD_AT(eltwise_global_spec_t, round_mode, 120);
static_assert(sizeof(eltwise_local_spec_t) == 116, "eltwise_local_spec_t: 116 bytes");
LAYER_RECORD_AT(eltwise_local_spec_t, coeff_word, 48);
LAYER_RECORD_AT(eltwise_local_spec_t, round_mode, 112);
static_assert(sizeof(eltwise_local_param_t) == 372, "eltwise_local_param_t: 372 bytes");
LAYER_RECORD_AT(eltwise_local_param_t, unused_ht, 128);
LAYER_RECORD_AT(eltwise_local_param_t, spec, 256);
static_assert(sizeof(fc_global_spec_t) == 52, "fc_global_spec_t: 52 bytes");
LAYER_RECORD_AT(fc_global_spec_t, round_mode, 48);
static_assert(sizeof(pooling_common_spec_t) == 96, "pooling_common_spec_t: 96 bytes");
LAYER_RECORD_AT(pooling_common_spec_t, relu_limit, 56);
LAYER_RECORD_AT(pooling_common_spec_t, quant_flag, 84);
static_assert(sizeof(pooling_local_spec_t) == 100, "pooling_local_spec_t: 100 bytes");
LAYER_RECORD_AT(pooling_local_spec_t, common, 4);
static_assert(sizeof(bcbinary_common_spec_t) == 28, "bcbinary_common_spec_t: 28 bytes");
LAYER_RECORD_AT(bcbinary_common_spec_t, rshift_B, 24);
static_assert(sizeof(bcbinary_local_spec) == 32, "bcbinary_local_spec: 32 bytes");
static_assert(sizeof(bcbinary_local_param_t) == 40, "bcbinary_local_param_t: 40 bytes");
LAYER_RECORD_AT(bcbinary_local_param_t, A_is_coeff, 32);
static_assert(sizeof(constbinary_common_spec_t) == 32, "constbinary_common_spec_t: 32 bytes");
LAYER_RECORD_AT(constbinary_common_spec_t, relu_upper_limit, 20);
static_assert(sizeof(constbinary_local_param_t) == 36, "constbinary_local_param_t: 36 bytes");
LAYER_RECORD_AT(constbinary_local_param_t, buffer_addr, 32);
static_assert(sizeof(binaryshift_spec) == 20, "binaryshift_spec: 20 bytes");
static_assert(sizeof(binaryshift_local_spec_t) == 24, "binaryshift_local_spec_t: 24 bytes");
static_assert(sizeof(binaryshift_global_param_t) == 28, "binaryshift_global_param_t: 28 bytes");
LAYER_RECORD_AT(binaryshift_global_param_t, a_is_coeff, 20);
static_assert(sizeof(binaryshift_local_param_t) == 32, "binaryshift_local_param_t: 32 bytes");
LAYER_RECORD_AT(binaryshift_local_param_t, a_is_coeff, 24);
static_assert(sizeof(pool3d_param_t) == 144, "pool3d_param_t: 144 bytes");
LAYER_RECORD_AT(pool3d_param_t, output_shape, 40);
LAYER_RECORD_AT(pool3d_param_t, kernel, 64);
LAYER_RECORD_AT(pool3d_param_t, pad, 88);
LAYER_RECORD_AT(pool3d_param_t, is_avg_pool, 96);
LAYER_RECORD_AT(pool3d_param_t, avg_pooling_mode, 100);
LAYER_RECORD_AT(pool3d_param_t, quant_flag, 128);
LAYER_RECORD_AT(pool3d_param_t, reserved, 140);
static_assert(offsetof(pool3d_param_t, output_shape) + 2 * sizeof(int32_t) == 48,
              "pool3d_param_t: output depth at 48");
LAYER_RECORD_AT(pool3d_param_t, round_mode, 104);
LAYER_RECORD_AT(pool3d_param_t, relu_limit, 112);
LAYER_RECORD_AT(pool3d_param_t, input_dtype, 116);
LAYER_RECORD_AT(pool3d_param_t, quant_mode, 124);
LAYER_RECORD_AT(pool3d_param_t, quant_scale, 132);
static_assert(sizeof(adaptive_global_param_t) == 12, "adaptive_global_param_t: 12 bytes");
static_assert(sizeof(batch_matmul_common_spec_t) == 44, "batch_matmul_common_spec_t: 44 bytes");
LAYER_RECORD_AT(batch_matmul_common_spec_t, R_zp_const_val, 16);
LAYER_RECORD_AT(batch_matmul_common_spec_t, has_bias, 20);
LAYER_RECORD_AT(batch_matmul_common_spec_t, treat_h_as_batch, 21);
LAYER_RECORD_AT(batch_matmul_common_spec_t, round_mode, 40);
static_assert(sizeof(batch_matmul_local_spec_t) == 48, "batch_matmul_local_spec_t: 48 bytes");
static_assert(sizeof(gru_param_t) == 88, "gru_param_t: 88 bytes");
LAYER_RECORD_AT(gru_param_t, seq_len, 60);
LAYER_RECORD_AT(gru_param_t, bidirectional, 77);
LAYER_RECORD_AT(gru_param_t, dtype, 84);
static_assert(sizeof(pytorch_lstm_param_t) == 104, "pytorch_lstm_param_t: 104 bytes");
LAYER_RECORD_AT(pytorch_lstm_param_t, seq_len, 76);
LAYER_RECORD_AT(pytorch_lstm_param_t, bidirectional, 93);
LAYER_RECORD_AT(pytorch_lstm_param_t, dtype, 100);
#undef LAYER_RECORD_AT

// ---- local reduce and softmax (the dynamic-run IR stores the same bytes)

typedef struct {
  int32_t axis_list[8];  // reduced axes of the 4-D slice view; first axis_num used
  int32_t axis_num;
  int32_t method;      // 0 mean, 1 sum, 2 max, 3 min, 4 prod
  float input_scale;   // 8-bit input only
  float output_scale;  // 8-bit input only
  int32_t keep_dims;
  int32_t input_depth;   // read only with reduce_depth
  uint8_t reduce_depth;  // 3-D group: reduce over depth, h and w
  uint8_t reserved[3];
  uint32_t buffer_addr;  // 0xFFFFFFFF: no buffer
} reduce_full_local_param_t;
typedef reduce_full_local_param_t reduce_full_local_spec_t;

// Global reduce record: the layer's spec (the dynamic IR stores these 64
// bytes), then the buffer-size query that the compiler alone fills.
typedef struct {
  int32_t axis_list[8];  // reduced axes of the input shape; first axis_num used
  int32_t axis_num;
  int32_t method;      // 0 mean, 1 sum, 2 max, 3 min
  float input_scale;   // 8-bit input only
  float output_scale;  // 8-bit input only
  int32_t keep_dims;   // output shape only; the kernels do not read it
  int32_t reserved;
  uint64_t buffer_addr;  // global intermediate buffer
} reduce_full_global_spec_t;

typedef struct {
  reduce_full_global_spec_t spec;
  int32_t if_getting_buffer_size;  // nonzero: write the buffer size, emit nothing
  int32_t reserved;
  uint64_t buffer_size_ptr;  // host pointer to a uint64_t
} reduce_full_global_param_t;

typedef struct {
  uint32_t input_addr;  // not read: the descriptors give the addresses
  uint32_t output_addr;
  uint32_t buffer_addr;
  int32_t n;
  int32_t c;
  int32_t h;
  int32_t w;
  uint8_t log;  // nonzero: log-softmax
  uint8_t reserved[3];
  float input_scale;  // 8-bit input only
  int32_t begin_axis;
  int32_t end_axis;
  int32_t dtype;  // wq_data_type_t
} softmax_local_param_t;

static_assert(sizeof(reduce_full_local_param_t) == 64, "reduce_full_local_param_t: 64 bytes");
static_assert(offsetof(reduce_full_local_param_t, axis_num) == 32, "axis_num at 32");
static_assert(offsetof(reduce_full_local_param_t, input_scale) == 40, "input_scale at 40");
static_assert(offsetof(reduce_full_local_param_t, input_depth) == 52, "input_depth at 52");
static_assert(offsetof(reduce_full_local_param_t, reduce_depth) == 56, "reduce_depth at 56");
static_assert(offsetof(reduce_full_local_param_t, buffer_addr) == 60, "buffer_addr at 60");
static_assert(sizeof(reduce_full_global_spec_t) == 64, "reduce_full_global_spec_t: 64 bytes");
static_assert(offsetof(reduce_full_global_spec_t, keep_dims) == 48, "keep_dims at 48");
static_assert(offsetof(reduce_full_global_spec_t, buffer_addr) == 56, "buffer_addr at 56");
static_assert(sizeof(reduce_full_global_param_t) == 80, "reduce_full_global_param_t: 80 bytes");
static_assert(offsetof(reduce_full_global_param_t, if_getting_buffer_size) == 64,
              "if_getting_buffer_size at 64");
static_assert(offsetof(reduce_full_global_param_t, buffer_size_ptr) == 72, "buffer_size_ptr at 72");
static_assert(sizeof(softmax_local_param_t) == 48, "softmax_local_param_t: 48 bytes");
static_assert(offsetof(softmax_local_param_t, log) == 28, "log at 28");
static_assert(offsetof(softmax_local_param_t, input_scale) == 32, "input_scale at 32");
static_assert(offsetof(softmax_local_param_t, dtype) == 44, "dtype at 44");
// ---- Number-format conversions: cast, dequantise, requantise, round. The
// dequantise, requantise and round records are shared with the local
// entries, which read local offsets from the low 32 bits of the addresses.

typedef struct {
  int32_t src_dtype;   // wq_data_type_t
  int32_t dst_dtype;   // wq_data_type_t
  int32_t round_mode;  // wq_round_mode_t
} cast_common_spec_t;
typedef cast_common_spec_t cast_global_spec_t;

#define DEQUANT_FP_PARAM_FIELDS(F, A)                                 \
  F(uint64_t, input_addr)                                             \
  F(uint64_t, output_addr)                                            \
  F(uint64_t, dequant_addr) /* per channel: scale and offset words */ \
  F(int32_t, input_n)                                                 \
  F(int32_t, input_c)                                                 \
  F(int32_t, input_h)                                                 \
  F(int32_t, input_w)                                                 \
  F(uint8_t, is_perchannel)                                           \
  A(uint8_t, reserved, 3)                                             \
  F(float, scale_val)                                                 \
  F(int32_t, offset_val) /* low 16 bits used */                       \
  F(int32_t, input_dtype)
typedef struct {
  RECORD_STRUCT(DEQUANT_FP_PARAM_FIELDS)
} dequant_fp_param_t;
RECORD_CHECK_PACKED(DEQUANT_FP_PARAM_FIELDS, dequant_fp_param_t);

#define DEQUANT_INT_PARAM_FIELDS(F, A)            \
  F(uint64_t, input_addr)                         \
  F(uint64_t, output_addr)                        \
  F(uint64_t, dequant_addr)                       \
  F(uint32_t, buffer_addr) /* local entry only */ \
  F(int32_t, input_n)                             \
  F(int32_t, input_c)                             \
  F(int32_t, input_h)                             \
  F(int32_t, input_w)                             \
  F(int32_t, is_perchannel) /* low byte used */   \
  F(int32_t, multiplier)                          \
  F(int32_t, shift)  /* signed low byte used */   \
  F(int32_t, offset) /* low 16 bits used */       \
  F(int32_t, mode)                                \
  F(int32_t, lshift)                              \
  F(int32_t, input_dtype)                         \
  F(int32_t, output_dtype)                        \
  F(int32_t, round_mode) /* wq_round_mode_t */
typedef struct {
  RECORD_STRUCT(DEQUANT_INT_PARAM_FIELDS)
} dequant_int_param_t;
RECORD_CHECK_PACKED(DEQUANT_INT_PARAM_FIELDS, dequant_int_param_t);

#define REQUANT_FP_PARAM_FIELDS(F, A)                                  \
  F(uint64_t, input_addr)                                              \
  F(uint64_t, output_addr)                                             \
  F(uint64_t, requant_addr)                                            \
  F(uint32_t, buffer_addr) /* local entry only */                      \
  F(int32_t, input_n)                                                  \
  F(int32_t, input_c)                                                  \
  F(int32_t, input_h)                                                  \
  F(int32_t, input_w)                                                  \
  F(int32_t, is_perchannel) /* low byte used */                        \
  F(float, scale_val)                                                  \
  F(float, offset_val) /* with mode 1 its word is an integer offset */ \
  F(int32_t, input_dtype)                                              \
  F(int32_t, output_dtype)                                             \
  F(int32_t, mode)                                                     \
  F(int32_t, round_mode)
typedef struct {
  RECORD_STRUCT(REQUANT_FP_PARAM_FIELDS)
} requant_fp_param_t;
RECORD_CHECK_PACKED(REQUANT_FP_PARAM_FIELDS, requant_fp_param_t);

#define REQUANT_INT_PARAM_FIELDS(F, A)            \
  F(uint64_t, input_addr)                         \
  F(uint64_t, output_addr)                        \
  F(uint64_t, requant_addr)                       \
  F(uint32_t, buffer_addr) /* local entry only */ \
  F(int32_t, input_n)                             \
  F(int32_t, input_c)                             \
  F(int32_t, input_h)                             \
  F(int32_t, input_w)                             \
  F(int32_t, is_perchannel) /* low byte used */   \
  F(int32_t, multiplier)                          \
  F(int32_t, shift) /* signed low byte used */    \
  F(int32_t, offset)                              \
  F(int32_t, input_dtype)                         \
  F(int32_t, output_dtype)                        \
  F(int32_t, mode)                                \
  F(int32_t, table_param)                         \
  F(int32_t, input_zero_point)                    \
  F(int32_t, round_mode)                          \
  F(int32_t, reserved)
typedef struct {
  RECORD_STRUCT(REQUANT_INT_PARAM_FIELDS)
} requant_int_param_t;
RECORD_CHECK_PACKED(REQUANT_INT_PARAM_FIELDS, requant_int_param_t);

#define ROUND_FP_PARAM_FIELDS(F, A)                   \
  F(uint64_t, input_addr)                             \
  F(uint64_t, output_addr)                            \
  F(uint32_t, buffer_addr) /* local entry only */     \
  A(int32_t, shape, 8)                                \
  F(int32_t, dims)                                    \
  F(int32_t, input_dtype)                             \
  F(int32_t, round_mode)  /* passed on unconverted */ \
  F(int32_t, buffer_size) /* local entry only */      \
  F(int32_t, reserved)
typedef struct {
  RECORD_STRUCT(ROUND_FP_PARAM_FIELDS)
} round_fp_param_t;
RECORD_CHECK_PACKED(ROUND_FP_PARAM_FIELDS, round_fp_param_t);

#ifdef __cplusplus
#define CONVERT_RECORD_AT(T, f, off) static_assert(offsetof(T, f) == (off), #T "." #f " at " #off)
static_assert(sizeof(cast_common_spec_t) == 12, "cast_common_spec_t: 12 bytes");
#undef CONVERT_RECORD_AT
#endif

// ---- shift kernels (static-only records; local forms carry local offsets)
#define SHIFT_PARAM_FIELDS(F, A)                                                 \
  F(uint64_t, input_addr)                                                        \
  F(uint64_t, output_addr)                                                       \
  A(int32_t, shape, 8)                                                           \
  F(int32_t, dims)                                                               \
  F(int32_t, axis)      /* axis of the 4-D view, 0 to 3 */                       \
  F(int32_t, shift_dir) /* 0/1 shift towards lower/higher indices, 2/3 rotate */ \
  F(int32_t, shift_num)                                                          \
  F(int32_t, dtype) /* wq_data_type_t */                                         \
  F(int32_t, pad)
typedef struct {
  RECORD_STRUCT(SHIFT_PARAM_FIELDS)
} shift_param_t;
RECORD_CHECK_PACKED(SHIFT_PARAM_FIELDS, shift_param_t);

#define ARITHMETIC_SHIFT_PARAM_FIELDS(F, A)                        \
  F(uint64_t, input_addr)                                          \
  F(uint64_t, shift_addr) /* per-channel shifts, (1, c, 1, 1) */   \
  F(uint64_t, output_addr)                                         \
  F(uint64_t, buffer_addr) /* local form only */                   \
  A(int32_t, shape, 8)                                             \
  F(int32_t, dims)                                                 \
  F(int32_t, is_per_channel)                                       \
  F(int32_t, shift_value) /* signed 8-bit; positive shifts left */ \
  F(int32_t, input_dtype) /* wq_data_type_t of the three types */  \
  F(int32_t, shift_dtype)                                          \
  F(int32_t, output_dtype)                                         \
  F(int32_t, round_mode) /* wq_round_mode_t */                     \
  F(int32_t, pad)
typedef struct {
  RECORD_STRUCT(ARITHMETIC_SHIFT_PARAM_FIELDS)
} arithmetic_shift_param_t;
RECORD_CHECK_PACKED(ARITHMETIC_SHIFT_PARAM_FIELDS, arithmetic_shift_param_t);

#define MULSHIFT_PARAM_FIELDS(F, A)                               \
  F(uint64_t, input_addr)                                         \
  F(uint64_t, output_addr)                                        \
  F(int32_t, buffer_addr) /* local form only */                   \
  F(int32_t, input_n)                                             \
  F(int32_t, input_c)                                             \
  F(int32_t, input_h)                                             \
  F(int32_t, input_w)                                             \
  F(int32_t, mul_val)                                             \
  F(int32_t, rshift_num)                                          \
  F(int32_t, input_dtype) /* wq_data_type_t of the three types */ \
  F(int32_t, mul_dtype)                                           \
  F(int32_t, output_dtype)                                        \
  F(int32_t, round_mode) /* wq_round_mode_t */                    \
  F(int32_t, pad)
typedef struct {
  RECORD_STRUCT(MULSHIFT_PARAM_FIELDS)
} mulshift_param_t;
RECORD_CHECK_PACKED(MULSHIFT_PARAM_FIELDS, mulshift_param_t);

// ---- masked fill (static-only)
#define MASKED_FILL_GLOBAL_PARAM_FIELDS(F, A)             \
  F(uint64_t, input_addr)                                 \
  F(uint64_t, mask_addr) /* broadcastable to the input */ \
  F(uint64_t, output_addr)                                \
  A(int32_t, input_shape, 8)                              \
  A(int32_t, mask_shape, 8)                               \
  F(int32_t, input_dims) /* 1 to 4 */                     \
  F(int32_t, mask_dims)  /* 1 to 4 */                     \
  F(float, value)                                         \
  F(int32_t, dtype) /* wq_data_type_t; FP32 only */
typedef struct {
  RECORD_STRUCT(MASKED_FILL_GLOBAL_PARAM_FIELDS)
} masked_fill_global_param_t;
RECORD_CHECK_PACKED(MASKED_FILL_GLOBAL_PARAM_FIELDS, masked_fill_global_param_t);

// Reshape-like layers: the blocks of their dynamic-run IR records. The
// reshape block is also the record of the local reshape entry (not read
// there). Entries keep the reshape codes (0 copies, -1 infers).
#define RESHAPE_SPEC_FIELDS(F, A) \
  F(int32_t, new_dims)            \
  A(int32_t, new_shape, 8)
typedef struct {
  RECORD_STRUCT(RESHAPE_SPEC_FIELDS)
} reshape_spec_t;
RECORD_CHECK_PACKED(RESHAPE_SPEC_FIELDS, reshape_spec_t);

typedef struct {
  int32_t axis;   // negative: counted from the end (+ dims + 1)
  int32_t ndims;  // unit dimensions inserted; below 1 means 1
} expand_dims_common_spec_t;

typedef struct {
  int32_t axis_list[8];
  int32_t axis_num;
} squeeze_dims_common_spec_t;

// Shape-tensor layers. The shape constant's block is this header followed by
// `data_len` bytes of the constant.
typedef struct {
  int32_t dims;
  int32_t shape[8];
  int32_t data_type;  // DATA_TYPE_T of the layer's input
  int32_t data_len;
} shape_const_block_t;

typedef struct {
  int32_t binary_op;
} shape_op_block_t;

typedef struct {
  int32_t multi_input;  // 1: the shapes come from several input tensors
  int32_t axis;
} shape_pack_param_t;

typedef struct {
  int32_t order_num;
  int32_t order[8];  // output entry i takes input entry order[i]
} shape_reorder_spec_t;

typedef struct {
  int32_t begin_index[8];
  int32_t end_index[8];
  int32_t stride[8];
  int32_t shape_size;
  int32_t begin_mask;
  int32_t end_mask;
  int32_t shrink_axis_mask;
  int32_t new_axis_mask;
  int32_t ellipsis_mask;
  int32_t has_spec_inputs;  // 1: begin, end and stride come from inputs 1-3
} shape_slice_param_t;

typedef struct {
  int32_t axis;
  int32_t ndims;
} fw_shape_expand_ndims_layer_param_t;

typedef struct {
  int32_t method;
} fw_shape_unary_layer_param_t;

// The shape cast: the values become this DATA_TYPE_T (FP32 or INT32).
typedef struct {
  int32_t dtype_o;
} fw_shape_cast_layer_param_t;

#ifdef __cplusplus
static_assert(sizeof(expand_dims_common_spec_t) == 8 &&
                  offsetof(expand_dims_common_spec_t, ndims) == 4,
              "expand_dims_common_spec_t layout");
static_assert(sizeof(squeeze_dims_common_spec_t) == 36 &&
                  offsetof(squeeze_dims_common_spec_t, axis_num) == 32,
              "squeeze_dims_common_spec_t layout");
static_assert(sizeof(shape_const_block_t) == 44 && offsetof(shape_const_block_t, data_type) == 36,
              "shape_const_block_t layout");
static_assert(sizeof(shape_op_block_t) == 4, "shape_op_block_t layout");
static_assert(sizeof(shape_pack_param_t) == 8, "shape_pack_param_t layout");
static_assert(sizeof(shape_reorder_spec_t) == 36, "shape_reorder_spec_t layout");
static_assert(sizeof(shape_slice_param_t) == 124 &&
                  offsetof(shape_slice_param_t, shape_size) == 96 &&
                  offsetof(shape_slice_param_t, shrink_axis_mask) == 108 &&
                  offsetof(shape_slice_param_t, has_spec_inputs) == 120,
              "shape_slice_param_t layout");
static_assert(sizeof(fw_shape_expand_ndims_layer_param_t) == 8,
              "fw_shape_expand_ndims_layer_param_t layout");
static_assert(sizeof(fw_shape_unary_layer_param_t) == 4, "fw_shape_unary_layer_param_t layout");
static_assert(sizeof(fw_shape_cast_layer_param_t) == 4, "fw_shape_cast_layer_param_t layout");
#endif

#endif  // LAYER_PARAM_RECORDS_H_
