// Records of the five exported entries that no layer class calls (sort per
// dim, 1-D tile, where, the decorated strided slice, SSD detection output):
// their layouts as the entries read them. Little-endian; bytes not named
// here are not read.
#ifndef ENTRY_ONLY_RECORDS_H_
#define ENTRY_ONLY_RECORDS_H_

#include <stddef.h>
#include <stdint.h>

#include "record_fields.h"

#define SORT_PER_DIM_PARAM_FIELDS(F, A)                                                       \
  A(uint64_t, addr, 4)                                                                        \
  F(uint64_t, int32_array) /* host pointer to 32-bit integers, taken as such by the kernel */ \
  A(int32_t, params, 5)                                                                       \
  F(int32_t, dtype) /* wq_data_type_t */
typedef struct {
  RECORD_STRUCT(SORT_PER_DIM_PARAM_FIELDS)
} sort_per_dim_param_t;
RECORD_CHECK_PACKED(SORT_PER_DIM_PARAM_FIELDS, sort_per_dim_param_t);

#define TILE_1D_GLOBAL_PARAM_FIELDS(F, A) \
  F(uint64_t, input_addr)                 \
  F(uint64_t, output_addr)                \
  A(int32_t, shape, 8)                    \
  F(int32_t, dims) /* 1 to 8 */           \
  F(int32_t, axis)                        \
  F(int32_t, repeats)                     \
  F(int32_t, param)                       \
  F(int32_t, dtype)                       \
  F(int32_t, unused)
typedef struct {
  RECORD_STRUCT(TILE_1D_GLOBAL_PARAM_FIELDS)
} tile_1d_global_param_t;
RECORD_CHECK_PACKED(TILE_1D_GLOBAL_PARAM_FIELDS, tile_1d_global_param_t);

#define WHERE_PARAM_FIELDS(F, A) \
  A(uint64_t, addr, 4)           \
  F(int32_t, param)              \
  A(int32_t, shape, 8)           \
  F(int32_t, dtype)
typedef struct {
  RECORD_STRUCT(WHERE_PARAM_FIELDS)
} where_param_t;
RECORD_CHECK_PACKED(WHERE_PARAM_FIELDS, where_param_t);

#define STRIDESLICE_PARAM_FIELDS(F, A)                                        \
  F(uint64_t, input_addr) /* global form; local offsets in the low 32 bits */ \
  F(uint64_t, output_addr)                                                    \
  A(int32_t, shape, 8)                                                        \
  A(int32_t, params, 3)                                                       \
  F(int32_t, unused)                                                          \
  A(uint64_t, index_arrays, 3) /* host pointers to 32-bit index arrays */     \
  F(int32_t, dtype)                                                           \
  F(uint8_t, is_local)                                                        \
  A(uint8_t, unused2, 3)
typedef struct {
  RECORD_STRUCT(STRIDESLICE_PARAM_FIELDS)
} strideslice_param_t;
RECORD_CHECK_PACKED(STRIDESLICE_PARAM_FIELDS, strideslice_param_t);

#define SSD_DETECT_OUT_PARAM_FIELDS(F, A) \
  A(uint64_t, addr, 4)                    \
  A(int32_t, params, 10)                  \
  A(float, thresholds, 3)                 \
  F(int32_t, last)
typedef struct {
  RECORD_STRUCT(SSD_DETECT_OUT_PARAM_FIELDS)
} ssd_detect_out_param_t;
RECORD_CHECK_PACKED(SSD_DETECT_OUT_PARAM_FIELDS, ssd_detect_out_param_t);

#endif  // ENTRY_ONLY_RECORDS_H_
