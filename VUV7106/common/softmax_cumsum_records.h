// Global records of the softmax (also its dynamic-run IR blocks) and the
// cumulative sum (static-only). The local softmax and the full-reduction
// records are in layer_param_records.h. Little-endian, zero-filled.
#ifndef SOFTMAX_CUMSUM_RECORDS_H_
#define SOFTMAX_CUMSUM_RECORDS_H_

#include <stddef.h>
#include <stdint.h>

#include "layer_param_records.h"
#include "record_fields.h"

#define SOFTMAX_GLOBAL_PARAM_FIELDS(F, A)                                          \
  F(uint64_t, input_addr) /* the entry takes the descriptors' addresses instead */ \
  F(uint64_t, output_addr)                                                         \
  F(int32_t, outer_num)                                                            \
  F(int32_t, axis_num)                                                             \
  F(int32_t, middle_num) /* 1 */                                                   \
  F(int32_t, inner_num)                                                            \
  F(uint8_t, log)                                                                  \
  A(uint8_t, pad, 3)                                                               \
  F(float, scale_val) /* 0 for FP32 data */                                        \
  F(int32_t, dtype)                                                                \
  F(int32_t, reserved)
typedef struct {
  RECORD_STRUCT(SOFTMAX_GLOBAL_PARAM_FIELDS)
} softmax_global_param_t;
RECORD_CHECK_PACKED(SOFTMAX_GLOBAL_PARAM_FIELDS, softmax_global_param_t);

// 8-bit softmax through an exponent table (input 1).
#define SOFTMAX_TFLITE_FIX8B_PARAM_FIELDS(F, A)             \
  F(uint64_t, input_addr)                                   \
  F(uint64_t, output_addr)                                  \
  F(uint64_t, table_addr)                                   \
  F(int32_t, outer_num)                                     \
  F(int32_t, axis_num)                                      \
  F(int32_t, middle_num)                                    \
  F(int32_t, inner_num)                                     \
  F(int32_t, output_offset) /* added to the 8-bit result */ \
  F(float, scale_val)                                       \
  F(int32_t, dtype)                                         \
  F(int32_t, reserved)
typedef struct {
  RECORD_STRUCT(SOFTMAX_TFLITE_FIX8B_PARAM_FIELDS)
} softmax_tflite_fix8b_param_t;
RECORD_CHECK_PACKED(SOFTMAX_TFLITE_FIX8B_PARAM_FIELDS, softmax_tflite_fix8b_param_t);

#define CUMSUM_PARAM_FIELDS(F, A) \
  F(uint64_t, input_addr)         \
  F(uint64_t, output_addr)        \
  F(int32_t, axis)                \
  F(int32_t, n)                   \
  F(int32_t, c)                   \
  F(int32_t, h)                   \
  F(int32_t, w)                   \
  F(int32_t, dtype) /* FP32, FP16 or BF16 */
typedef struct {
  RECORD_STRUCT(CUMSUM_PARAM_FIELDS)
} cumsum_param_t;
RECORD_CHECK_PACKED(CUMSUM_PARAM_FIELDS, cumsum_param_t);

#ifdef __cplusplus
// The core library's names of the full-reduction blocks.
typedef reduce_full_global_spec_t reduce_full_global_spec;
typedef reduce_full_local_spec_t reduce_full_local_spec;
#endif

#endif  // SOFTMAX_CUMSUM_RECORDS_H_
