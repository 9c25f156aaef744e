// Records of the gather, index-put, index-select, embedding-bag and
// masked-select families: the backend entries take them by a zero-filled
// copy, and the dynamic runtime reads the same bytes as IR parameter blocks.
// Little-endian, natural alignment; data types are DATA_TYPE_T values. The
// masked-fill record is in layer_param_records.h.
#ifndef GATHER_MASK_RECORDS_H_
#define GATHER_MASK_RECORDS_H_

#include <stddef.h>
#include <stdint.h>

#include "layer_param_records.h"
#include "record_fields.h"

typedef struct {
  int32_t num_embeddings;  // indices outside 0..num_embeddings-1 gather 0
  int32_t embedding_dim;
  int32_t mode;  // 0 sum, 1 mean, 2 max
  int32_t reserved;
  uint64_t buffer_addr;  // gathered rows: index count x embedding_dim elements
} embeddingbag_global_param_t;

#define GATHER_ND_TF_PARAM_FIELDS(F, A)                                 \
  F(uint64_t, input_addr)                                               \
  F(uint64_t, indices_addr)                                             \
  F(uint64_t, output_addr)                                              \
  A(int32_t, input_shape, 8)                                            \
  F(int32_t, input_dims)                                                \
  A(int32_t, indices_shape, 8) /* the last extent is the slice depth */ \
  F(int32_t, indices_dims)                                              \
  F(int32_t, const_val) /* written for out-of-range rows */             \
  F(int32_t, dtype)
typedef struct {
  RECORD_STRUCT(GATHER_ND_TF_PARAM_FIELDS)
} gather_nd_tf_param_t;
RECORD_CHECK_PACKED(GATHER_ND_TF_PARAM_FIELDS, gather_nd_tf_param_t);

typedef struct {
  int32_t mode;        // the kernel accepts only 1
  int32_t accumulate;  // nonzero: add into the indexed rows
  uint64_t buffer_addr;
} index_put_spec_t;

typedef struct {
  int32_t dim;
  int32_t index_is_coeff;
} index_select_common_spec_t;

typedef struct {
  uint64_t buffer_addr;  // where mask or input is tiled when shapes differ
  uint8_t bcast_from_begin;
  uint8_t reserved[7];
} masked_select_spec_t;

typedef struct {
  uint64_t buffer_addr;
  uint8_t bcast_from_begin;
  uint8_t reserved[7];
  int32_t count;  // inputs selected from; the mask comes last
  int32_t reserved2;
} multi_masked_select_spec_t;

typedef struct {
  int32_t input_num;  // the mask included
  int32_t axes[9];
  uint64_t buffer_addr;
  int32_t bcast_from_begin;
  int32_t reserved;
} where_squeeze_gather_spec_t;

#ifdef __cplusplus
#define GATHER_RECORD_AT(T, f, off) static_assert(offsetof(T, f) == (off), #T "." #f " at " #off)
static_assert(sizeof(embeddingbag_global_param_t) == 24, "embeddingbag_global_param_t: 24 bytes");
GATHER_RECORD_AT(embeddingbag_global_param_t, mode, 8);
GATHER_RECORD_AT(embeddingbag_global_param_t, buffer_addr, 16);
static_assert(sizeof(index_put_spec_t) == 16, "index_put_spec_t: 16 bytes");
GATHER_RECORD_AT(index_put_spec_t, buffer_addr, 8);
static_assert(sizeof(index_select_common_spec_t) == 8, "index_select_common_spec_t: 8 bytes");
static_assert(sizeof(masked_select_spec_t) == 16, "masked_select_spec_t: 16 bytes");
GATHER_RECORD_AT(masked_select_spec_t, bcast_from_begin, 8);
static_assert(sizeof(multi_masked_select_spec_t) == 24, "multi_masked_select_spec_t: 24 bytes");
GATHER_RECORD_AT(multi_masked_select_spec_t, bcast_from_begin, 8);
GATHER_RECORD_AT(multi_masked_select_spec_t, count, 16);
static_assert(sizeof(where_squeeze_gather_spec_t) == 56, "where_squeeze_gather_spec_t: 56 bytes");
GATHER_RECORD_AT(where_squeeze_gather_spec_t, axes, 4);
GATHER_RECORD_AT(where_squeeze_gather_spec_t, buffer_addr, 40);
GATHER_RECORD_AT(where_squeeze_gather_spec_t, bcast_from_begin, 48);
#undef GATHER_RECORD_AT
#endif

#endif  // GATHER_MASK_RECORDS_H_
