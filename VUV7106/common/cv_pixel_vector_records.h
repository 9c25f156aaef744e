// Parameter records of the registered pixel-wise and vector kernels, as the
// launching host lays them out (byte-packed: a 64-bit address may follow a
// 32-bit field unaligned).
#ifndef CV_PIXEL_VECTOR_RECORDS_H_
#define CV_PIXEL_VECTOR_RECORDS_H_

#include <stddef.h>
#include <stdint.h>

#pragma pack(push, 1)
// cv_absdiff, cv_add_weighted, cv_bitwise: up to three planes, two inputs.
typedef struct {
  int32_t channel;
  uint64_t input_addr[3];
  uint64_t input2_addr[3];
  uint64_t output_addr[3];
  int32_t width[3];
  int32_t height[3];
  int32_t input_stride[3];
  int32_t input2_stride[3];
  int32_t output_stride[3];
} cv_planes2_t;

typedef struct {
  cv_planes2_t planes;
} cv_absdiff_param_t;

typedef struct {
  cv_planes2_t planes;
  float alpha, beta, gamma;
} cv_add_weighted_param_t;

typedef struct {
  cv_planes2_t planes;
  int32_t op;  // 7 AND, 8 OR, 9 XOR
} cv_bitwise_param_t;

typedef struct {
  int32_t channel;
  uint64_t input_addr[3];
  uint64_t output_addr[3];
  int32_t width[3];
  int32_t height[3];
  int32_t input_stride[3];
  int32_t output_stride[3];
  int32_t type;
  uint32_t thresh;
  uint32_t max_value;
} cv_threshold_param_t;

typedef struct {
  uint64_t input_addr;
  int32_t width;
  int32_t img_w_stride;  // input row pitch in pixels
  int32_t height;
  float alpha0, beta0, alpha1, beta1, alpha2, beta2;
  int32_t reserved;
  int32_t img_num;
  int32_t input_format;
  int32_t output_format;
  uint64_t output_addr;
} cv_convert_to_param_t;

typedef struct {
  uint64_t A_addr, X_addr, Y_addr, F_addr;
  int32_t n, c, h, w;
} cv_axpy_param_t;

typedef struct {
  uint64_t src_real, src_imag;
  uint64_t point_real, point_imag;
  uint64_t dst_real, dst_imag;
  int32_t batch;
  int32_t len;
} cv_cmulp_param_t;

typedef struct {
  uint64_t input;
  uint64_t output;
  float scale;
  float bias;
  int32_t len;
  int32_t input_kind;  // 0: fp32 elements, else 8-bit
  float limit;
} cv_calc_hist_param_t;

typedef struct {
  uint64_t input;
  uint64_t output;
  int32_t dim;
  float pnt[8];
  int32_t len;
} cv_distance_param_t;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(cv_planes2_t) == 136 && offsetof(cv_planes2_t, output_stride) == 124,
              "layout");
static_assert(offsetof(cv_planes2_t, input2_addr) == 28 && offsetof(cv_planes2_t, width) == 76,
              "layout");
static_assert(sizeof(cv_absdiff_param_t) == 136, "checked record size");
static_assert(sizeof(cv_add_weighted_param_t) == 148 &&
                  offsetof(cv_add_weighted_param_t, alpha) == 136,
              "layout");
static_assert(sizeof(cv_bitwise_param_t) == 140 && offsetof(cv_bitwise_param_t, op) == 136,
              "layout");
static_assert(sizeof(cv_threshold_param_t) == 112 && offsetof(cv_threshold_param_t, type) == 100,
              "layout");
static_assert(offsetof(cv_threshold_param_t, width) == 52 &&
                  offsetof(cv_threshold_param_t, output_stride) == 88,
              "layout");
static_assert(sizeof(cv_convert_to_param_t) == 68 &&
                  offsetof(cv_convert_to_param_t, img_num) == 48 &&
                  offsetof(cv_convert_to_param_t, output_addr) == 60,
              "layout");
static_assert(sizeof(cv_axpy_param_t) == 48 && offsetof(cv_axpy_param_t, n) == 32, "layout");
static_assert(sizeof(cv_cmulp_param_t) == 56 && offsetof(cv_cmulp_param_t, len) == 52, "layout");
static_assert(sizeof(cv_calc_hist_param_t) == 36 && offsetof(cv_calc_hist_param_t, limit) == 32,
              "layout");
static_assert(sizeof(cv_distance_param_t) == 56 && offsetof(cv_distance_param_t, pnt) == 20 &&
                  offsetof(cv_distance_param_t, len) == 52,
              "layout");
#endif

#endif  // CV_PIXEL_VECTOR_RECORDS_H_
