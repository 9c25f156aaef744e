// Records of the quantised division and the data-type conversion: dynamic
// classes, so the records hold parameters only and are also their IR
// blocks. The requantisation, dequantisation and rounding records and the
// conversion's common part are in layer_param_records.h.
#ifndef QUANT_DIV_CAST_RECORDS_H_
#define QUANT_DIV_CAST_RECORDS_H_

#include <stddef.h>
#include <stdint.h>

#include "layer_param_records.h"

typedef struct {
  int32_t quant_mode;    // read by the division kernels
  int32_t output_dtype;  // DATA_TYPE_T
} quant_div_spec_t;

typedef struct {
  quant_div_spec_t common;
} quant_div_global_spec_t;

typedef struct {
  quant_div_spec_t common;
  int32_t buffer_addr;  // -1: none, or counting only
} quant_div_local_spec_t;

typedef struct {
  cast_common_spec_t common;
  int32_t buffer_addr;  // -1: none, or counting only
} cast_local_param_t;

#ifdef __cplusplus
typedef cast_common_spec_t cast_common_spec;
typedef cast_global_spec_t cast_global_spec;
typedef cast_local_param_t cast_local_spec;
static_assert(sizeof(quant_div_spec_t) == 8 && sizeof(quant_div_global_spec_t) == 8,
              "quant_div spec: 8 bytes");
static_assert(sizeof(quant_div_local_spec_t) == 12 &&
                  offsetof(quant_div_local_spec_t, buffer_addr) == 8,
              "quant_div_local_spec_t layout");
static_assert(sizeof(cast_local_param_t) == 16 && offsetof(cast_local_param_t, buffer_addr) == 12,
              "cast_local_param_t layout");
#endif

#endif  // QUANT_DIV_CAST_RECORDS_H_
