/* Element types and rounding modes of the flat interface. Their numeric
 * values are stored in compiled model files and the dynamic-run IR. */
#ifndef QYCOMPILER_DEFS_H_
#define QYCOMPILER_DEFS_H_

typedef enum {
  DTYPE_UNKNOWN = -1,
  DTYPE_FP32 = 0,
  DTYPE_FP16 = 1,
  DTYPE_INT8 = 2,
  DTYPE_UINT8 = 3,
  DTYPE_INT16 = 4,
  DTYPE_UINT16 = 5,
  DTYPE_INT32 = 6,
  DTYPE_UINT32 = 7,
  DTYPE_BFP16 = 8
} DATA_TYPE_T;

typedef DATA_TYPE_T qy_data_type_t;

typedef enum {
  ROUND_INF = 0,
  ROUND_UP = 1,
  ROUND_DOWN = 2,
  ROUND_EVEN = 3,
  ROUND_ODD = 4,
  ROUND_ZERO = 5,
  TRIM_ZERO = 6,
  TRIM_INF = 7,
  TRIM_UP = 8,
  TRIM_DOWN = 9
} ROUND_MODE_T;

#endif /* QYCOMPILER_DEFS_H_ */
