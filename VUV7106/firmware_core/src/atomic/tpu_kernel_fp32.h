// Shorthands of the special-function and activation sequences: FP32
// element-wise commands over one shape in the default layout, constants
// given as floats or as their bit patterns. Internal to the kernel interface.
#ifndef TPU_KERNEL_FP32_H_
#define TPU_KERNEL_FP32_H_

#include <cstdint>
#include <cstring>

#include "tpu_kernel.h"

namespace fp32_seq {

inline scalar32_t f32c(float v) {
  scalar32_t s;
  s.f32 = v;
  return s;
}
inline scalar32_t bitsc(uint32_t bits) { return scalar32_t{bits}; }
inline float from_bits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof(f));
  return f;
}

inline void add(uint32_t d, uint32_t a, uint32_t b, const dim4* s) {
  tpu_bdc_fp_add(d, a, b, s, nullptr, nullptr, nullptr, DT_FP32);
}
inline void sub(uint32_t d, uint32_t a, uint32_t b, const dim4* s) {
  tpu_bdc_fp_sub(d, a, b, s, nullptr, nullptr, nullptr, DT_FP32);
}
inline void mul(uint32_t d, uint32_t a, uint32_t b, const dim4* s) {
  tpu_bdc_fp_mul(d, a, b, s, nullptr, nullptr, nullptr, DT_FP32);
}
inline void add_C(uint32_t d, uint32_t a, scalar32_t c, const dim4* s) {
  tpu_bdc_fp_add_C(d, a, c, s, nullptr, nullptr, DT_FP32);
}
inline void sub_C(uint32_t d, uint32_t a, scalar32_t c, const dim4* s) {
  tpu_bdc_fp_sub_C(d, a, c, s, nullptr, nullptr, DT_FP32);
}
// d = c - a
inline void C_sub(uint32_t d, uint32_t a, scalar32_t c, const dim4* s) {
  tpu_bdc_fp_C_sub(d, a, c, s, nullptr, nullptr, DT_FP32);
}
inline void mul_C(uint32_t d, uint32_t a, scalar32_t c, const dim4* s) {
  tpu_bdc_fp_mul_C(d, a, c, s, nullptr, nullptr, DT_FP32);
}
inline void max_C(uint32_t d, uint32_t a, scalar32_t c, const dim4* s) {
  tpu_bdc_max_C(d, a, c, s, nullptr, nullptr, DT_FP32);
}
inline void min_C(uint32_t d, uint32_t a, scalar32_t c, const dim4* s) {
  tpu_bdc_min_C(d, a, c, s, nullptr, nullptr, DT_FP32);
}
inline void abs(uint32_t d, uint32_t a, const dim4* s) {
  tpu_bdc_abs(d, a, s, nullptr, nullptr, DT_FP32);
}

// The FP32 divide, dst = a / b, through the kernel interface's divide.
inline void div(uint32_t d, uint32_t a, uint32_t b, const dim4* s) {
  tpu_bdc_fp32_tunable_div(d, a, b, s, nullptr, nullptr, nullptr, 3);
}
// d = c / a
inline void C_div(uint32_t d, uint32_t a, float c, const dim4* s) {
  tpu_bdc_fp32_tunable_C_div(d, a, s, nullptr, nullptr, 3, c);
}

inline cmp_operand_t tensor(uint32_t addr) { return cmp_operand_t{0, addr}; }
inline cmp_operand_t constant(uint32_t bits) { return cmp_operand_t{1, bits}; }

}  // namespace fp32_seq

#endif  // TPU_KERNEL_FP32_H_
