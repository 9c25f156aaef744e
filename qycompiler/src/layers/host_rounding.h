// Rounding of FP32 host values to integers, shared by the conversion layers.
#ifndef QYCOMPILER_LAYERS_HOST_ROUNDING_H_
#define QYCOMPILER_LAYERS_HOST_ROUNDING_H_

#include <cmath>
#include <cstdint>

#include "interface/qycompiler_defs.h"
#include "qycompiler_log.h"

namespace qycompiler {

// Values beyond the 64-bit range (and NaN, as 0) are pinned there, so the
// conversion stays defined; callers saturate to their destination.
inline int64_t qy_round(float x, ROUND_MODE_T mode) {
  if (mode != TRIM_ZERO && mode != ROUND_INF) {
    QY_ASSERT(0, "not supported round_mode = %d\n", mode);
  }
  if (std::isnan(x)) return 0;
  if (x >= 9.2e18f) return INT64_MAX;
  if (x <= -9.2e18f) return INT64_MIN;
  if (mode == TRIM_ZERO) return static_cast<int64_t>(std::trunc(x));
  return static_cast<int64_t>(std::round(x));  // half away from zero
}

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_HOST_ROUNDING_H_
