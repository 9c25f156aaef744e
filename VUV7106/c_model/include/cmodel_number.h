// Number formats of the QY7104X C model: precision codes, rounding modes and
// the value types the simulators compute with. These are the chip's own and
// deliberately separate from the compiler library's element types.
#ifndef CMODEL_NUMBER_H_
#define CMODEL_NUMBER_H_

#include <cstdint>

// 3-bit precision code of command fields; signedness is a separate bit.
typedef enum {
  INT8 = 0,
  FP16 = 1,
  FP32 = 2,
  INT16 = 3,
  INT32 = 4,
  BFP16 = 5,
} PREC;

typedef enum {
  RM_HALF_TO_EVEN = 0,
  RM_HALF_AWAY_FROM_ZERO = 1,
  RM_TOWARDS_ZERO = 2,
  RM_DOWN = 3,  // toward minus infinity
  RM_UP = 4,    // toward plus infinity
  ROUND_HALF_UP = 5,
  ROUND_HALF_DOWN = 6,
} ROUND_MODE;

typedef union {
  float fval;
  uint32_t bits;
} fp32;

typedef struct {
  uint16_t bits;
} fp16;

typedef struct {
  uint16_t bits;
} bf16;

typedef union {
  float f32;
  int32_t i32;
  uint32_t u32;
} DataUnion;

static_assert(sizeof(fp32) == 4 && sizeof(fp16) == 2 && sizeof(bf16) == 2 && sizeof(DataUnion) == 4,
              "command operands and memories hold these as raw bits");

inline int get_bytesize(PREC p) {
  switch (p) {
    case INT8: return 1;
    case FP16: case INT16: case BFP16: return 2;
    case FP32: case INT32: return 4;
    default: return 0;
  }
}

// The conversions of the chip (rounding step, float/integer conversions,
// narrowing under a rounding mode, Newton iterations) are declared below.

#endif  // CMODEL_NUMBER_H_
