// Parameter records of the select and table-lookup layers (static-only: the
// records carry the tensors' addresses, or local offsets zero-extended, and
// shapes themselves). The shift records of the same family are in
// layer_param_records.h. Little-endian, zero-filled before filling.
#ifndef SELECT_LUT_RECORDS_H_
#define SELECT_LUT_RECORDS_H_

#include <stddef.h>
#include <stdint.h>

#include "layer_param_records.h"

typedef struct {
  uint64_t cond_addr;
  uint64_t output_addr;
  uint64_t s0_addr;  // 0 when s0 is a constant
  uint64_t s1_addr;  // 0 when s1 is a constant
  uint8_t s0_is_const;
  uint8_t s1_is_const;
  uint8_t pad0[2];
  float s0_value;
  float s1_value;
  int32_t shape[8];
  int32_t dims;
  int32_t cond_dtype;    // wq_data_type_t
  int32_t output_dtype;  // wq_data_type_t
  uint8_t is_local;      // the entry runs the local kernel
  uint8_t pad1[7];
} select_param_t;

typedef struct {
  uint64_t input_addr;  // indices
  uint64_t table_addr;
  uint64_t output_addr;
  int32_t buffer_addr;  // local form only
  int32_t shape[8];
  int32_t dims;
  int32_t table_len;
  int32_t input_dtype;
  int32_t table_dtype;
  int32_t output_dtype;
  int32_t is_local;
  int32_t pad;
} lut_param_t;

#ifdef __cplusplus
static_assert(sizeof(select_param_t) == 96 && offsetof(select_param_t, s0_is_const) == 32 &&
                  offsetof(select_param_t, s0_value) == 36 &&
                  offsetof(select_param_t, shape) == 44 && offsetof(select_param_t, dims) == 76 &&
                  offsetof(select_param_t, is_local) == 88,
              "select_param_t layout");
static_assert(sizeof(lut_param_t) == 88 && offsetof(lut_param_t, buffer_addr) == 24 &&
                  offsetof(lut_param_t, shape) == 28 && offsetof(lut_param_t, dims) == 60 &&
                  offsetof(lut_param_t, table_len) == 64 && offsetof(lut_param_t, is_local) == 80,
              "lut_param_t layout");
#endif

#endif  // SELECT_LUT_RECORDS_H_
