// Parameter records of the QY7104X activation, element-wise, pooling and fully
// connected layers, filled by the compiler's layer classes and read by the
// backend's entries; the dynamic classes' records are also their parameter
// blocks in the dynamic-run IR. Little-endian, zero-filled before filling.
#ifndef LAYER_PARAM_RECORDS_H_
#define LAYER_PARAM_RECORDS_H_

#include <stddef.h>
#include <stdint.h>

#define ELTWISE_MAX_INPUT_NUM 8

typedef struct {
  float upper_limit;
} relu_spec_t;
typedef relu_spec_t relu_spec;

typedef struct {
  int32_t active_type;
  float coeffs[8];
} active_common_spec_t;
typedef active_common_spec_t active_global_spec;

typedef struct {
  active_common_spec_t common;
  int32_t buffer_addr;  // -1: no work buffer
} active_local_param_t;
typedef active_local_param_t active_local_spec;

typedef struct {
  int32_t op_code;
  int32_t if_relu;
  float coeff[ELTWISE_MAX_INPUT_NUM];
  uint64_t mask_addr;
  int32_t input_num;
  int32_t need_mask;
  int32_t mask_index[ELTWISE_MAX_INPUT_NUM];
  int32_t in_rshift_num[ELTWISE_MAX_INPUT_NUM];
  int32_t round_mode;
  int32_t pad;
} eltwise_global_spec_t;

typedef struct {
  int32_t buffer_addr;
  int32_t op_code;
  int32_t if_relu;
  int32_t input_num;
  float coeff[ELTWISE_MAX_INPUT_NUM];
  uint32_t coeff_word[ELTWISE_MAX_INPUT_NUM];
  int32_t in_rshift_num[ELTWISE_MAX_INPUT_NUM];
  int32_t round_mode;
} eltwise_local_spec_t;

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

typedef struct {
  int32_t transpose;
  int32_t has_bias;
  int32_t if_relu;
  float relu_limit;
  int32_t rshift;
  int32_t is_asym;
  int32_t kzp_value;
  int32_t kzp_is_const;
  int32_t requant_mode;
  int32_t mul_val;
  int32_t shift_val;
  int32_t offset_val;
  int32_t round_mode;
} fc_global_spec_t;
typedef fc_global_spec_t fc_global_spec;

// Batch matmul of two global tensors (the compiler's QY7104X matmul layers).
typedef struct {
  int32_t Y_dtype;  // wq_data_type_t
  int32_t L_trans;
  int32_t R_trans;
  uint8_t R_zp_is_const;
  uint8_t reserved0[3];
  int32_t R_zp_const_val;
  uint8_t has_bias;
  uint8_t hdim_is_batch;
  uint8_t reserved1[2];
  int32_t requant_mode;
  int32_t multiplier;
  int32_t shift_val;
  int32_t offset_val;
  int32_t round_mode;  // wq_round_mode_t
} batch_matmul_common_spec_t;

typedef struct {
  int32_t kh;
  int32_t kw;
  int32_t pad_h_t;
  int32_t pad_h_b;
  int32_t pad_w_l;
  int32_t pad_w_r;
  int32_t stride_h;
  int32_t stride_w;
  int32_t dh;
  int32_t dw;
  int32_t is_global_pool;
  int32_t is_avg_pool;
  int32_t avg_pooling_mode;
  int32_t if_relu;
  float relu_limit;
  int32_t ceil_mode;
  int32_t quant_mode_not_1;
  int32_t quant_mode;
  int32_t with_mask;
  int32_t reserved0;
  int32_t reserved1;
  int32_t quant_flag;
  float quant_scale;
  float quant_offset;
} pooling_common_spec_t;
typedef pooling_common_spec_t pooling_common_spec;

typedef struct {
  int32_t buffer_addr;  // 0: no work buffer
  pooling_common_spec_t common;
} pooling_local_spec_t;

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
static_assert(sizeof(batch_matmul_common_spec_t) == 44, "batch_matmul_common_spec_t: 44 bytes");
LAYER_RECORD_AT(batch_matmul_common_spec_t, R_zp_const_val, 16);
LAYER_RECORD_AT(batch_matmul_common_spec_t, has_bias, 20);
LAYER_RECORD_AT(batch_matmul_common_spec_t, hdim_is_batch, 21);
LAYER_RECORD_AT(batch_matmul_common_spec_t, round_mode, 40);
#undef LAYER_RECORD_AT

#endif  // LAYER_PARAM_RECORDS_H_
