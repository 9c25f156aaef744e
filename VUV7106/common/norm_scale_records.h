// Parameter records of the batch normalisation, scale, LRN, normalize and
// group normalisation layers. Static-only: the records carry the tensors'
// global addresses or local offsets, the shape and the data type; the two
// local scale records point at shapes held by the caller during the call.
// Little-endian, zero-filled before filling.
#ifndef NORM_SCALE_RECORDS_H_
#define NORM_SCALE_RECORDS_H_

#include <stddef.h>
#include <stdint.h>

typedef struct {
  uint8_t is_local;
  uint8_t pad[7];
  uint64_t input_addr;  // local offsets sign-extended
  uint64_t mean_addr;
  uint64_t variance_addr;
  uint64_t output_addr;
  int32_t n;  // local: n slice x d slice
  int32_t c;
  int32_t h;
  int32_t w;
  int32_t if_relu;
  float relu_limit;
  int32_t dtype;  // never 8-bit
  int32_t reserved;
} batchnorm_param_t;

typedef struct {
  uint64_t input_addr;
  uint64_t scale_addr;
  uint64_t bias_addr;    // 0 with a merged coefficient
  uint64_t rshift_addr;  // 8-bit data only
  uint64_t output_addr;
  int32_t n;
  int32_t c;
  int32_t h;  // more than 4 dims: dims 2 to dims-2 folded
  int32_t w;
  int32_t axis;
  int32_t axis_num;
  int32_t has_bias;
  int32_t if_relu;
  float relu_limit;
  int32_t input_sign;
  int32_t scale_sign;
  int32_t bias_sign;
  int32_t coeff_merged;
  int32_t round_mode;  // wq_round_mode_t
  int32_t dtype;
  int32_t version;  // 0 or 10
} scale_global_param_t;

typedef struct {
  int32_t input_addr;
  int32_t scale_addr;
  int32_t bias_addr;
  int32_t rshift_addr;
  int32_t output_addr;
  int32_t buffer_addr;
  const int32_t* shape;  // n x d, c, h, w of the slice; valid during the call
  int32_t if_relu;
  float relu_limit;
  int32_t is_scale_coeff;
  int32_t is_bias_coeff;
  int32_t is_shift_coeff;
  int32_t dtype;
  int32_t scale_dtype;
  int32_t bias_dtype;
  int32_t round_mode;
  int32_t version;
} scale_fixed_local_param_t;

typedef struct {
  int32_t input_addr;
  int32_t scale_addr;
  int32_t bias_addr;
  int32_t output_addr;
  const int32_t* shape;        // n x d, c, h, w of the slice; valid during the call
  const int32_t* scale_shape;  // the scale operand's slice shape, or {1, C, 1, 1}
  int32_t has_bias;
  int32_t if_relu;
  float relu_limit;
  int32_t scale_is_coeff;
  int32_t bias_is_coeff;
  int32_t dtype;
} scale_float_local_param_t;

typedef struct {
  uint64_t input_addr;
  uint64_t output_addr;
  int32_t n;
  int32_t c;
  int32_t h;
  int32_t w;
  int32_t size;  // the four parameters are 0 unless the data is FP32
  float alpha;
  float beta;
  float k;
  int32_t dtype;
  int32_t reserved;
} lrn_global_param_t;

typedef struct {
  uint64_t input_addr;
  uint64_t output_addr;
  uint64_t scale_addr;
  uint64_t buffer_addr;  // local form only
  uint8_t across_spatial;
  uint8_t channel_shared;
  uint8_t pad[2];
  int32_t n;
  int32_t c;
  int32_t h;
  int32_t w;
  float eps;
  float scale_val;
  int32_t if_relu;
} normalize_param_t;

typedef struct {
  uint64_t input_addr;
  uint64_t weight_addr;  // bit 0 of affine
  uint64_t bias_addr;    // bit 1 of affine
  uint64_t output_addr;
  int32_t buffer_addr;  // local form only
  int32_t n;
  int32_t c;
  int32_t h;
  int32_t w;
  int32_t d;  // local form only
  int32_t group_num;
  float eps;
  int32_t affine;
  int32_t dtype;
} group_norm_param_t;

#ifdef __cplusplus
#define NORM_RECORD_AT(T, f, off) static_assert(offsetof(T, f) == (off), #T "." #f " at " #off)
static_assert(sizeof(batchnorm_param_t) == 72, "batchnorm_param_t: 72 bytes");
NORM_RECORD_AT(batchnorm_param_t, input_addr, 8);
NORM_RECORD_AT(batchnorm_param_t, n, 40);
NORM_RECORD_AT(batchnorm_param_t, dtype, 64);
static_assert(sizeof(scale_global_param_t) == 104, "scale_global_param_t: 104 bytes");
NORM_RECORD_AT(scale_global_param_t, n, 40);
NORM_RECORD_AT(scale_global_param_t, relu_limit, 72);
NORM_RECORD_AT(scale_global_param_t, coeff_merged, 88);
NORM_RECORD_AT(scale_global_param_t, version, 100);
static_assert(sizeof(scale_fixed_local_param_t) == 72, "scale_fixed_local_param_t: 72 bytes");
NORM_RECORD_AT(scale_fixed_local_param_t, shape, 24);
NORM_RECORD_AT(scale_fixed_local_param_t, if_relu, 32);
NORM_RECORD_AT(scale_fixed_local_param_t, version, 68);
static_assert(sizeof(scale_float_local_param_t) == 56, "scale_float_local_param_t: 56 bytes");
NORM_RECORD_AT(scale_float_local_param_t, shape, 16);
NORM_RECORD_AT(scale_float_local_param_t, scale_shape, 24);
NORM_RECORD_AT(scale_float_local_param_t, has_bias, 32);
NORM_RECORD_AT(scale_float_local_param_t, dtype, 52);
static_assert(sizeof(lrn_global_param_t) == 56, "lrn_global_param_t: 56 bytes");
NORM_RECORD_AT(lrn_global_param_t, size, 32);
NORM_RECORD_AT(lrn_global_param_t, dtype, 48);
static_assert(sizeof(normalize_param_t) == 64, "normalize_param_t: 64 bytes");
NORM_RECORD_AT(normalize_param_t, across_spatial, 32);
NORM_RECORD_AT(normalize_param_t, n, 36);
NORM_RECORD_AT(normalize_param_t, if_relu, 60);
static_assert(sizeof(group_norm_param_t) == 72, "group_norm_param_t: 72 bytes");
NORM_RECORD_AT(group_norm_param_t, buffer_addr, 32);
NORM_RECORD_AT(group_norm_param_t, d, 52);
NORM_RECORD_AT(group_norm_param_t, dtype, 68);
#undef NORM_RECORD_AT
#endif

#endif  // NORM_SCALE_RECORDS_H_
