// Global records of the softmax (also its dynamic-run IR blocks) and the
// cumulative sum (static-only). The local softmax and the full-reduction
// records are in layer_param_records.h. Little-endian, zero-filled.
#ifndef SOFTMAX_CUMSUM_RECORDS_H_
#define SOFTMAX_CUMSUM_RECORDS_H_

#include <stddef.h>
#include <stdint.h>

#include "layer_param_records.h"

typedef struct {
  uint64_t input_addr;  // the entry takes the descriptors' addresses instead
  uint64_t output_addr;
  int32_t outer_num;
  int32_t axis_num;
  int32_t middle_num;  // 1
  int32_t inner_num;
  uint8_t log;
  uint8_t pad[3];
  float scale_val;  // 0 for FP32 data
  int32_t dtype;
  int32_t reserved;
} softmax_global_param_t;

// 8-bit softmax through an exponent table (input 1).
typedef struct {
  uint64_t input_addr;
  uint64_t output_addr;
  uint64_t table_addr;
  int32_t outer_num;
  int32_t axis_num;
  int32_t middle_num;
  int32_t inner_num;
  int32_t output_offset;  // added to the 8-bit result
  float scale_val;
  int32_t dtype;
  int32_t reserved;
} softmax_tflite_fix8b_param_t;

typedef struct {
  uint64_t input_addr;
  uint64_t output_addr;
  int32_t axis;
  int32_t n;
  int32_t c;
  int32_t h;
  int32_t w;
  int32_t dtype;  // FP32, FP16 or BF16
} cumsum_param_t;

#ifdef __cplusplus
// The core library's names of the full-reduction blocks.
typedef reduce_full_global_spec_t reduce_full_global_spec;
typedef reduce_full_local_spec_t reduce_full_local_spec;
static_assert(sizeof(softmax_global_param_t) == 48 && offsetof(softmax_global_param_t, log) == 32 &&
                  offsetof(softmax_global_param_t, scale_val) == 36 &&
                  offsetof(softmax_global_param_t, dtype) == 40,
              "softmax_global_param_t layout");
static_assert(sizeof(softmax_tflite_fix8b_param_t) == 56 &&
                  offsetof(softmax_tflite_fix8b_param_t, outer_num) == 24 &&
                  offsetof(softmax_tflite_fix8b_param_t, output_offset) == 40 &&
                  offsetof(softmax_tflite_fix8b_param_t, dtype) == 48,
              "softmax_tflite_fix8b_param_t layout");
static_assert(sizeof(cumsum_param_t) == 40 && offsetof(cumsum_param_t, axis) == 16 &&
                  offsetof(cumsum_param_t, dtype) == 36,
              "cumsum_param_t layout");
#endif

#endif  // SOFTMAX_CUMSUM_RECORDS_H_
