// Pieces shared by the local 2-D and 3-D pooling kernels: constants in the
// data's own type, the pad value of float max pooling, the number of input
// elements under a window along one axis and the 8-bit average tables.
#ifndef POOLING_LOCAL_UTIL_H_
#define POOLING_LOCAL_UTIL_H_

#include <stdint.h>

#include "tpu_kernel.h"

namespace pooling_local {

// An FP32 constant as the bits of dtype (half away from zero).
inline scalar32_t fp_const(float v, data_type_t dtype) {
  scalar32_t c;
  c.f32 = v;
  c.u32 = tpu_cast(c.u32, dtype, DT_FP32, RM_HALF_AWAY_FROM_ZERO);
  return c;
}

// The most negative finite number of the float type.
inline scalar32_t fp_max_pool_pad(data_type_t dtype) {
  scalar32_t c;
  c.u32 = dtype == DT_FP16 ? 0xFBFFu : dtype == DT_BFP16 ? 0xFF7Fu : 0xFF7FFFFFu;
  return c;
}

inline scalar32_t int8_max_pool_pad(data_type_t dtype) {
  scalar32_t c;
  c.u32 = dtype == DT_INT8 ? 0x80u : 0u;
  return c;
}

// Input elements under the window of output position p along one axis.
inline int window_valid(int p, int stride, int before_pad, int k, int extent) {
  const int start = p * stride - before_pad;
  const int end = start + k < extent ? start + k : extent;
  return end - (start > 0 ? start : 0);
}

// Pads past the input that the output extent needs (never negative).
inline int effective_after_pad(int out, int stride, int k, int in, int before_pad) {
  const int v = (out - 1) * stride + k - in - before_pad;
  return v > 0 ? v : 0;
}

// Count correction of an average along one axis, in place with
// tpu_bdc_fp_mul_C: slab p (the region with that axis reduced to 1) starts
// at base + p * step_bytes. Mode 1: every window is rescaled to the input
// elements it covers; mode 0: only the last one, for the pad added past
// the given after pad; other modes: none. Windows over no input element
// are left alone.
struct axis_geometry {
  int k, stride, before_pad, given_after_pad, in_extent, out_extent;
};

inline void correct_average_axis(uint32_t base, uint32_t step_bytes, const dim4& slab,
                                 const dim4& strides, const axis_geometry& g, int mode,
                                 data_type_t dtype) {
  auto scale = [&](int p, int divisor) {
    const uint32_t addr = base + static_cast<uint32_t>(p) * step_bytes;
    tpu_bdc_fp_mul_C(addr, addr,
                     fp_const(static_cast<float>(g.k) / static_cast<float>(divisor), dtype), &slab,
                     &strides, &strides, dtype);
  };
  if (mode == 1) {
    for (int p = 0; p < g.out_extent; ++p) {
      const int valid = window_valid(p, g.stride, g.before_pad, g.k, g.in_extent);
      if (valid != g.k && valid > 0) scale(p, valid);
    }
  } else if (mode == 0) {
    const int eff = effective_after_pad(g.out_extent, g.stride, g.k, g.in_extent, g.before_pad);
    const int counted = g.k - (eff - g.given_after_pad);
    if (eff > g.given_after_pad && counted > 0) scale(g.out_extent - 1, counted);
  }
}

// Multiplier and right shift of the 8-bit average of x values:
// (sum * m) >> e.
struct avg_factor {
  uint8_t m, e;
};

// The 8-bit average tables, indexed by the window size (0 to 255); 226 to
// 255 hold no entry (multiplier 0).
extern const uint8_t* const dev_table_i;
extern const uint8_t* const dev_table_e;

// The tables' rule for any size from 1 to 255: the largest shift whose
// rounded multiplier fits a byte, then halved while even.
avg_factor avg_factor_by_rule(int x);

// The tables' entry, or the rule where they hold none.
avg_factor avg_factor_of(int x);

}  // namespace pooling_local

#endif  // POOLING_LOCAL_UTIL_H_
