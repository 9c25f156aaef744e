// Element micro-operations of the special-function unit, each fixing the
// chip's rounding step by step. Operands and results are bit patterns of
// 16 or 32 bits.
#ifndef SFU_CORE_H_
#define SFU_CORE_H_

#include <stdint.h>

#include "chip_number.h"

// One step of float element arithmetic on two patterns of `prec`: widened
// to binary32, one binary32 operation, narrowed back (binary16 nearest even;
// bfloat16 with the near-normal round-up). Any other precision is binary32.
typedef enum { ELEM_MUL, ELEM_ADD, ELEM_SUB } ELEM_STEP;
uint32_t float_elem_step(uint32_t x, uint32_t y, ELEM_STEP kind, PREC prec);

// c[n-1] x^(n-1) + ... + c[0] by Horner's rule in `prec` (FP16, BFP16, FP32).
uint32_t microop_tailor(uint32_t x, PREC prec, int n, const uint32_t* p_coeff);
// Nearest power of two (float out) or the biased exponent (integer out).
// microop_tailor of `count` little-endian binary32 values from `x` into `y`.
void microop_tailor_fp32_run(const void* x, void* y, uint64_t count, int n,
                             const uint32_t* p_coeff);
uint32_t microop_normal(uint32_t x, PREC in_prec, PREC out_prec);
// 1/sqrt(x) of a binary32 pattern with `iterations` Newton steps.
uint32_t microp_rsqrt(uint32_t x, int iterations);

// Fatal check of the special-function unit at the line the chip tools report.
#define SFU_CHECK_AT(line, text, ok, ...)                                                 \
  do {                                                                                    \
    if (!(ok) && get_atomic_cmodel_assert_enable())                                       \
      backend_assert_fail("ASSERT", QY_ASSERT_SOURCE, __func__, line, text, __VA_ARGS__); \
  } while (0)

#endif  // SFU_CORE_H_
