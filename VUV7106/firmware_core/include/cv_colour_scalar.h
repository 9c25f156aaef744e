// The fp32 constant operand of the colour kernels' tensor-engine commands.
#ifndef CV_COLOUR_SCALAR_H_
#define CV_COLOUR_SCALAR_H_

#include "tpu_kernel.h"

inline scalar32_t cv_f32_scalar(float v) {
  scalar32_t s;
  s.f32 = v;
  return s;
}

#endif  // CV_COLOUR_SCALAR_H_
