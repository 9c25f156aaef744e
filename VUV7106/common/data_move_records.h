// Parameter records of the QY7104X concat, split, slice, strided-slice,
// tile, expand and transpose layers, filled by the compiler's layer classes
// and read by the backend's entries. Little-endian, zero-filled before
// filling. The pointer fields point into the caller's memory and are valid
// only during the entry call: the IR blocks of these layers are laid out
// apart (the concat flags follow the head; transpose stops before its query).
#ifndef DATA_MOVE_RECORDS_H_
#define DATA_MOVE_RECORDS_H_

#include <stddef.h>
#include <stdint.h>

#include "record_fields.h"

// ---- concat

#define CONCAT_COMMON_SPEC_FIELDS(F, A) \
  F(int32_t, input_num)                 \
  F(int32_t, concat_axis) /* as stored: negative counts from the end */
typedef struct {
  RECORD_STRUCT(CONCAT_COMMON_SPEC_FIELDS)
} concat_common_spec;
RECORD_CHECK_PACKED(CONCAT_COMMON_SPEC_FIELDS, concat_common_spec);

// The IR block is the head, then input_num int32 flags.
#define CONCAT_GLOBAL_SPEC_FIELDS(F, A) \
  F(concat_common_spec, common)         \
  F(const int32_t*, is_st_concat_way) /* 1: the input already lies inside the output */
typedef struct {
  RECORD_STRUCT(CONCAT_GLOBAL_SPEC_FIELDS)
} concat_global_spec_t;
RECORD_CHECK_PACKED(CONCAT_GLOBAL_SPEC_FIELDS, concat_global_spec_t);
typedef concat_global_spec_t concat_local_param_t;

// ---- split (static-only: no IR form)

#define SPLIT_GLOBAL_PARAM_FIELDS(F, A) \
  F(uint64_t, input_addr)               \
  F(const uint64_t*, output_addrs)      \
  A(int32_t, input_shape, 8)            \
  F(int32_t, shape_dim)                 \
  F(int32_t, split_axis)                \
  F(int32_t, split_num)                 \
  F(int32_t, reserved0)                 \
  F(const int32_t*, split_size)         \
  F(int32_t, dtype)                     \
  F(int32_t, reserved1)
typedef struct {
  RECORD_STRUCT(SPLIT_GLOBAL_PARAM_FIELDS)
} split_global_param_t;
RECORD_CHECK_PACKED(SPLIT_GLOBAL_PARAM_FIELDS, split_global_param_t);

#define SPLIT_LOCAL_PARAM_FIELDS(F, A)                     \
  F(int32_t, input_addr)                                   \
  F(int32_t, reserved0)                                    \
  F(const uint32_t*, output_addrs)                         \
  A(int32_t, input_shape, 4) /* n, c, h, w of the slice */ \
  F(int32_t, split_axis)                                   \
  F(int32_t, split_num)                                    \
  F(const int32_t*, split_size)                            \
  F(int32_t, dtype)                                        \
  F(int32_t, reserved1)
typedef struct {
  RECORD_STRUCT(SPLIT_LOCAL_PARAM_FIELDS)
} split_local_param_t;
RECORD_CHECK_PACKED(SPLIT_LOCAL_PARAM_FIELDS, split_local_param_t);

// ---- slice and strided slice

#define STRIDESLICE_COMMON_SPEC_FIELDS(F, A) \
  F(int32_t, begin_mask)                     \
  F(int32_t, end_mask)                       \
  A(int32_t, begin_index, 8)                 \
  A(int32_t, end_index, 8) /* exclusive */   \
  A(int32_t, stride, 8)
typedef struct {
  RECORD_STRUCT(STRIDESLICE_COMMON_SPEC_FIELDS)
} strideslice_common_spec_t;
RECORD_CHECK_PACKED(STRIDESLICE_COMMON_SPEC_FIELDS, strideslice_common_spec_t);

// The strided slice's IR block: the layer's sparse parameters, normalised by
// the firmware against the run-time shape.
#define STRIDESLICE_GLOBAL_SPEC_FIELDS(F, A)                                 \
  F(int32_t, begin_mask)                                                     \
  F(int32_t, end_mask)                                                       \
  A(int32_t, begin_index, 8)                                                 \
  A(int32_t, end_index, 8)                                                   \
  A(int32_t, stride, 8)                                                      \
  F(int32_t, index_num)                                                      \
  F(int32_t, ellipsis_mask)                                                  \
  F(int32_t, new_axis_mask)                                                  \
  F(int32_t, shrink_axis_mask)                                               \
  F(uint8_t, is_dynamic) /* begin, end and stride come from input tensors */ \
  A(uint8_t, reserved, 3)
typedef struct {
  RECORD_STRUCT(STRIDESLICE_GLOBAL_SPEC_FIELDS)
} strideslice_global_spec_t;
RECORD_CHECK_PACKED(STRIDESLICE_GLOBAL_SPEC_FIELDS, strideslice_global_spec_t);

// The slice's IR block: starts and sizes come from its inputs at run time.
#define SLICE_PARAM_FIELDS(F, A) F(int32_t, slice_mask)
typedef struct {
  RECORD_STRUCT(SLICE_PARAM_FIELDS)
} slice_param_t;
RECORD_CHECK_PACKED(SLICE_PARAM_FIELDS, slice_param_t);

// ---- tile and expand (static-only)

#define TILE_GLOBAL_PARAM_FIELDS(F, A)                 \
  F(uint64_t, input_addr)                              \
  F(uint64_t, buffer_addr) /* global scratch buffer */ \
  F(uint64_t, output_addr)                             \
  A(int32_t, input_shape, 8)                           \
  A(int32_t, tile_coeff, 8)                            \
  F(int32_t, input_dims)                               \
  F(int32_t, type)                                     \
  F(int32_t, dtype)                                    \
  F(int32_t, reserved)
typedef struct {
  RECORD_STRUCT(TILE_GLOBAL_PARAM_FIELDS)
} tile_global_param_t;
RECORD_CHECK_PACKED(TILE_GLOBAL_PARAM_FIELDS, tile_global_param_t);

#define TILE_LOCAL_PARAM_FIELDS(F, A) \
  F(int32_t, input_addr)              \
  F(int32_t, output_addr)             \
  A(int32_t, input_shape, 8)          \
  A(int32_t, tile_coeff, 8)           \
  F(int32_t, input_dims)              \
  F(int32_t, type)                    \
  F(int32_t, dtype)
typedef struct {
  RECORD_STRUCT(TILE_LOCAL_PARAM_FIELDS)
} tile_local_param_t;
RECORD_CHECK_PACKED(TILE_LOCAL_PARAM_FIELDS, tile_local_param_t);

// ---- transpose: the IR block is bytes 0 to 47 (the size query stays off)

#define TRANSPOSE_PARAM_FIELDS(F, A)                                                 \
  F(uint64_t, buffer_addr)                                                           \
  A(uint32_t, order, 8)                                                              \
  F(int32_t, is_dynamic) /* the order comes from a tensor at run time */             \
  F(int32_t, reserved0)                                                              \
  F(int32_t, buffer_size_only) /* informational: the backend looks at buffer_size */ \
  F(int32_t, reserved1)                                                              \
  F(uint64_t*, buffer_size) /* null for code generation, else receives the scratch size */
typedef struct {
  RECORD_STRUCT(TRANSPOSE_PARAM_FIELDS)
} transpose_param_t;
RECORD_CHECK_PACKED(TRANSPOSE_PARAM_FIELDS, transpose_param_t);

#define TRANSPOSE_IR_PARAM_BYTES 48

#ifdef __cplusplus
static_assert(offsetof(transpose_param_t, buffer_size_only) == TRANSPOSE_IR_PARAM_BYTES,
              "the transpose IR block ends before the size query");
#endif

#endif  // DATA_MOVE_RECORDS_H_
