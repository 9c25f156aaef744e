// Records of the five exported entries that no layer class calls (sort per
// dim, 1-D tile, where, the decorated strided slice, SSD detection output):
// their layouts as the entries read them. Little-endian; bytes not named
// here are not read.
#ifndef ENTRY_ONLY_RECORDS_H_
#define ENTRY_ONLY_RECORDS_H_

#include <stddef.h>
#include <stdint.h>

typedef struct {
  uint64_t addr[4];
  uint64_t int32_array;  // host pointer to 32-bit integers, taken as such by the kernel
  int32_t params[5];
  int32_t dtype;  // wq_data_type_t
} sort_per_dim_param_t;

typedef struct {
  uint64_t input_addr;
  uint64_t output_addr;
  int32_t shape[8];
  int32_t dims;  // 1 to 8
  int32_t axis;
  int32_t repeats;
  int32_t param;
  int32_t dtype;
  int32_t unused;
} tile_1d_global_param_t;

typedef struct {
  uint64_t addr[4];
  int32_t param;
  int32_t shape[8];
  int32_t dtype;
} where_param_t;

typedef struct {
  uint64_t input_addr;  // global form; local offsets in the low 32 bits
  uint64_t output_addr;
  int32_t shape[8];
  int32_t params[3];
  int32_t unused;
  uint64_t index_arrays[3];  // host pointers to 32-bit index arrays
  int32_t dtype;
  uint8_t is_local;
  uint8_t unused2[3];
} strideslice_param_t;

typedef struct {
  uint64_t addr[4];
  int32_t params[10];
  float thresholds[3];
  int32_t last;
} ssd_detect_out_param_t;

#ifdef __cplusplus
static_assert(sizeof(sort_per_dim_param_t) == 64 && offsetof(sort_per_dim_param_t, dtype) == 60,
              "sort_per_dim_param_t layout");
static_assert(sizeof(tile_1d_global_param_t) == 72 &&
                  offsetof(tile_1d_global_param_t, dims) == 48 &&
                  offsetof(tile_1d_global_param_t, dtype) == 64,
              "tile_1d_global_param_t layout");
static_assert(sizeof(where_param_t) == 72 && offsetof(where_param_t, shape) == 36 &&
                  offsetof(where_param_t, dtype) == 68,
              "where_param_t layout");
static_assert(sizeof(strideslice_param_t) == 96 &&
                  offsetof(strideslice_param_t, index_arrays) == 64 &&
                  offsetof(strideslice_param_t, dtype) == 88 &&
                  offsetof(strideslice_param_t, is_local) == 92,
              "strideslice_param_t layout");
static_assert(sizeof(ssd_detect_out_param_t) == 88 &&
                  offsetof(ssd_detect_out_param_t, thresholds) == 72 &&
                  offsetof(ssd_detect_out_param_t, last) == 84,
              "ssd_detect_out_param_t layout");
#endif

#endif  // ENTRY_ONLY_RECORDS_H_
