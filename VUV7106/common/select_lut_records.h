// Parameter records of the select and table-lookup layers (static-only: the
// records carry the tensors' addresses, or local offsets zero-extended, and
// shapes themselves). The shift records of the same family are in
// layer_param_records.h. Little-endian, zero-filled before filling.
#ifndef SELECT_LUT_RECORDS_H_
#define SELECT_LUT_RECORDS_H_

#include <stddef.h>
#include <stdint.h>

#include "layer_param_records.h"
#include "record_fields.h"

#define SELECT_PARAM_FIELDS(F, A)                                \
  F(uint64_t, cond_addr)                                         \
  F(uint64_t, output_addr)                                       \
  F(uint64_t, s0_addr) /* 0 when s0 is a constant */             \
  F(uint64_t, s1_addr) /* 0 when s1 is a constant */             \
  F(uint8_t, s0_is_const)                                        \
  F(uint8_t, s1_is_const)                                        \
  A(uint8_t, pad0, 2)                                            \
  F(float, s0_value)                                             \
  F(float, s1_value)                                             \
  A(int32_t, shape, 8)                                           \
  F(int32_t, dims)                                               \
  F(int32_t, cond_dtype)   /* wq_data_type_t */                  \
  F(int32_t, output_dtype) /* wq_data_type_t */                  \
  F(uint8_t, is_local)     /* the entry runs the local kernel */ \
  A(uint8_t, pad1, 7)
typedef struct {
  RECORD_STRUCT(SELECT_PARAM_FIELDS)
} select_param_t;
RECORD_CHECK_PACKED(SELECT_PARAM_FIELDS, select_param_t);

#define LUT_PARAM_FIELDS(F, A)                  \
  F(uint64_t, input_addr) /* indices */         \
  F(uint64_t, table_addr)                       \
  F(uint64_t, output_addr)                      \
  F(int32_t, buffer_addr) /* local form only */ \
  A(int32_t, shape, 8)                          \
  F(int32_t, dims)                              \
  F(int32_t, table_len)                         \
  F(int32_t, input_dtype)                       \
  F(int32_t, table_dtype)                       \
  F(int32_t, output_dtype)                      \
  F(int32_t, is_local)                          \
  F(int32_t, pad)
typedef struct {
  RECORD_STRUCT(LUT_PARAM_FIELDS)
} lut_param_t;
RECORD_CHECK_PACKED(LUT_PARAM_FIELDS, lut_param_t);

#endif  // SELECT_LUT_RECORDS_H_
