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

typedef struct {
  uint64_t input_addr;
  const uint64_t* output_addrs;
  int32_t input_shape[8];
  int32_t shape_dim;
  int32_t split_axis;
  int32_t split_num;
  int32_t reserved0;
  const int32_t* split_size;
  int32_t dtype;
  int32_t reserved1;
} split_global_param_t;

typedef struct {
  int32_t input_addr;
  int32_t reserved0;
  const uint32_t* output_addrs;
  int32_t input_shape[4];  // n, c, h, w of the slice
  int32_t split_axis;
  int32_t split_num;
  const int32_t* split_size;
  int32_t dtype;
  int32_t reserved1;
} split_local_param_t;

// ---- slice and strided slice

typedef struct {
  int32_t begin_mask;
  int32_t end_mask;
  int32_t begin_index[8];
  int32_t end_index[8];  // exclusive
  int32_t stride[8];
} strideslice_common_spec_t;

// The strided slice's IR block: the layer's sparse parameters, normalised by
// the firmware against the run-time shape.
typedef struct {
  int32_t begin_mask;
  int32_t end_mask;
  int32_t begin_index[8];
  int32_t end_index[8];
  int32_t stride[8];
  int32_t index_num;
  int32_t ellipsis_mask;
  int32_t new_axis_mask;
  int32_t shrink_axis_mask;
  uint8_t is_dynamic;  // begin, end and stride come from input tensors
  uint8_t reserved[3];
} strideslice_global_spec_t;

// The slice's IR block: starts and sizes come from its inputs at run time.
typedef struct {
  int32_t slice_mask;
} slice_param_t;

// ---- tile and expand (static-only)

typedef struct {
  uint64_t input_addr;
  uint64_t buffer_addr;  // global scratch buffer
  uint64_t output_addr;
  int32_t input_shape[8];
  int32_t tile_coeff[8];
  int32_t input_dims;
  int32_t type;
  int32_t dtype;
  int32_t reserved;
} tile_global_param_t;

typedef struct {
  int32_t input_addr;
  int32_t output_addr;
  int32_t input_shape[8];
  int32_t tile_coeff[8];
  int32_t input_dims;
  int32_t type;
  int32_t dtype;
} tile_local_param_t;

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
static_assert(sizeof(split_global_param_t) == 80 &&
                  offsetof(split_global_param_t, output_addrs) == 8 &&
                  offsetof(split_global_param_t, input_shape) == 16 &&
                  offsetof(split_global_param_t, shape_dim) == 48 &&
                  offsetof(split_global_param_t, split_axis) == 52 &&
                  offsetof(split_global_param_t, split_num) == 56 &&
                  offsetof(split_global_param_t, split_size) == 64 &&
                  offsetof(split_global_param_t, dtype) == 72,
              "split_global_param_t layout");
static_assert(sizeof(split_local_param_t) == 56 &&
                  offsetof(split_local_param_t, output_addrs) == 8 &&
                  offsetof(split_local_param_t, input_shape) == 16 &&
                  offsetof(split_local_param_t, split_axis) == 32 &&
                  offsetof(split_local_param_t, split_num) == 36 &&
                  offsetof(split_local_param_t, split_size) == 40 &&
                  offsetof(split_local_param_t, dtype) == 48,
              "split_local_param_t layout");
static_assert(sizeof(strideslice_common_spec_t) == 104 &&
                  offsetof(strideslice_common_spec_t, begin_index) == 8 &&
                  offsetof(strideslice_common_spec_t, end_index) == 40 &&
                  offsetof(strideslice_common_spec_t, stride) == 72,
              "strideslice_common_spec_t layout");
static_assert(sizeof(strideslice_global_spec_t) == 124 &&
                  offsetof(strideslice_global_spec_t, index_num) == 104 &&
                  offsetof(strideslice_global_spec_t, ellipsis_mask) == 108 &&
                  offsetof(strideslice_global_spec_t, new_axis_mask) == 112 &&
                  offsetof(strideslice_global_spec_t, shrink_axis_mask) == 116 &&
                  offsetof(strideslice_global_spec_t, is_dynamic) == 120,
              "strideslice_global_spec_t layout");
static_assert(sizeof(slice_param_t) == 4, "slice_param_t layout");
static_assert(sizeof(tile_global_param_t) == 104 &&
                  offsetof(tile_global_param_t, buffer_addr) == 8 &&
                  offsetof(tile_global_param_t, output_addr) == 16 &&
                  offsetof(tile_global_param_t, input_shape) == 24 &&
                  offsetof(tile_global_param_t, tile_coeff) == 56 &&
                  offsetof(tile_global_param_t, input_dims) == 88 &&
                  offsetof(tile_global_param_t, type) == 92 &&
                  offsetof(tile_global_param_t, dtype) == 96,
              "tile_global_param_t layout");
static_assert(sizeof(tile_local_param_t) == 84 && offsetof(tile_local_param_t, input_shape) == 8 &&
                  offsetof(tile_local_param_t, tile_coeff) == 40 &&
                  offsetof(tile_local_param_t, input_dims) == 72 &&
                  offsetof(tile_local_param_t, type) == 76 &&
                  offsetof(tile_local_param_t, dtype) == 80,
              "tile_local_param_t layout");
static_assert(offsetof(transpose_param_t, buffer_size_only) == TRANSPOSE_IR_PARAM_BYTES,
              "the transpose IR block ends before the size query");
#endif

#endif  // DATA_MOVE_RECORDS_H_
