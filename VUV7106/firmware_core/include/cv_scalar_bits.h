// Constant operands of the cv kernels' engine commands, given by their bits:
// one home for every cv unit.
#ifndef CV_SCALAR_BITS_H_
#define CV_SCALAR_BITS_H_

#include <cstdint>

#include "tpu_kernel.h"

inline scalar32_t cv_f32_bits(float f) {
  scalar32_t s;
  s.f32 = f;
  return s;
}
inline scalar32_t cv_u32_bits(uint32_t v) {
  scalar32_t s;
  s.u32 = v;
  return s;
}

#endif  // CV_SCALAR_BITS_H_
