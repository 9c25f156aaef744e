// Number formats of the QY7104X: precision codes, rounding modes and the value
// types the simulators and the kernels compute with (the conversions are
// defined in c_model/src/cmodel_number.cpp, the 16-bit ones over
// half_number.h; the rounding modes are in chip_rounding.h). These are the
// chip's own and deliberately separate from the compiler library's element types.
#ifndef CHIP_NUMBER_H_
#define CHIP_NUMBER_H_

#include <cstdint>

#include "backend_export.h"
#include "backend_prec.h"  // PREC, shared with the compiler library
#include "chip_rounding.h"
#include "half_number.h"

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

// Binary32 addition and multiplication with the operand order pinned: when
// both operands are NaN the first one's payload, quieted, is the result (the
// host's SSE rule for its first source). A compiler may swap the operands of a
// commutative operation, so the NaN case is settled here rather than by the
// instruction's operand order.
inline float fp32_pin_first_nan(float a, float r) {
  if (r == r) return r;
  fp32 x;
  x.fval = a;
  if ((x.bits & 0x7FFFFFFFu) > 0x7F800000u) {
    x.bits |= 0x00400000u;
    return x.fval;
  }
  return r;
}
inline float fp32_add_ordered(float a, float b) { return fp32_pin_first_nan(a, a + b); }
inline float fp32_mul_ordered(float a, float b) { return fp32_pin_first_nan(a, a * b); }

static_assert(sizeof(fp32) == 4 && sizeof(fp16) == 2 && sizeof(bf16) == 2 && sizeof(DataUnion) == 4,
              "command operands and memories hold these as raw bits");

inline int get_bytesize(PREC p) {
  switch (p) {
    case INT8:
      return 1;
    case FP16:
    case INT16:
    case BFP16:
      return 2;
    case FP32:
    case INT32:
      return 4;
    default:
      return 0;
  }
}

// Number of consecutive one bits of x from bit w-1 down (w = 16 for INT16,
// 32 for INT32, 8 otherwise).
int get_first_zero(int64_t x, PREC prec);

// Plain conversions used inside the simulators' loops.
fp32 fp16_to_fp32(fp16 h);
BACKEND_EXPORT fp16 fp32_to_fp16(fp32 x);

inline fp32 bf16_to_fp32(bf16 b) {
  fp32 r;
  r.bits = half_number::bf16_widen(b.bits);
  return r;
}

// Nearest even; no bf16 denormals on the chip: a binary32 denormal flushes to a
// signed zero. Any NaN becomes 0x7fff.
inline bf16 fp32_to_bf16(fp32 x) { return bf16{half_number::bf16_narrow_flush_denormal(x.bits)}; }

// Rounding to an integral value of the same type.
fp32 fp32_to_fp32(fp32 x, ROUND_MODE mode);
fp16 fp16_to_fp16(fp16 h, ROUND_MODE mode);
bf16 bf16_to_bf16(bf16 b, ROUND_MODE mode);

// Float to integer with saturation; only modes RM_HALF_TO_EVEN..RM_UP.
int32_t fp32_to_int(fp32 x, ROUND_MODE mode);
int32_t fp16_to_int(fp16 h, ROUND_MODE mode);
int32_t bf16_to_int(bf16 b, ROUND_MODE mode);
uint32_t fp32_to_u32(fp32 x, ROUND_MODE mode);
uint32_t fp16_to_u32(fp16 h, ROUND_MODE mode);
uint32_t bf16_to_u32(bf16 b, ROUND_MODE mode);

// Integer to float; the operand arrives extended to 64 bits by its own
// signedness.
fp32 int32_to_fp32(int64_t v, ROUND_MODE mode);
fp16 int32_to_fp16(int64_t v, ROUND_MODE mode);
bf16 int32_to_bf16(int64_t v, ROUND_MODE mode);
fp16 int16_to_fp16(int64_t v, ROUND_MODE mode);
bf16 int16_to_bf16(int64_t v, ROUND_MODE mode);
fp32 int16_to_fp32(int64_t v);
fp32 int8_to_fp32(int64_t v);
fp16 int8_to_fp16(int64_t v);
bf16 int8_to_bf16(int64_t v);

// Narrowing under a rounding mode.
fp16 fp32_to_fp16_all(fp32 x, ROUND_MODE mode);
bf16 fp32_to_bf16_all(fp32 x, ROUND_MODE mode);
bf16 fp32_to_bf16_denorm(fp32 x, ROUND_MODE mode);
// Replaces an infinity by the largest finite value where the mode cannot reach
// infinity.
fp16 refine_fp16(fp16 h, ROUND_MODE mode);

// Newton iterations: approximately 1/sqrt(x), and a/b as a * (1/sqrt(|b|))^2.
fp32 microp_nr(fp32 x, int n);
float div_function(float a, float b, int n);

// Narrowing after one step of bf16 element arithmetic: `v` is the binary32
// result of the step, `v64` the same step computed in binary64 on the same
// widened operands. Results just below the smallest normal round up to it.
bf16 bf16_near_normal_round_up(fp32 v, double v64);

#endif  // CHIP_NUMBER_H_
