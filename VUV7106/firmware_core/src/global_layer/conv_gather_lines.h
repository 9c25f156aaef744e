// The gather of the large-stride convolutions: the window rows (or
// columns) that a block of kernel taps reaches from each output position,
// copied one block after another so that a convolution with the block's
// size as kernel and stride covers every output at once.
#ifndef CONV_GATHER_LINES_H_
#define CONV_GATHER_LINES_H_

#include <cstdint>

#include "backend_assert.h"
#include "tpu_kernel.h"

namespace conv_gather {

inline int64_t gather_align(int64_t a, int64_t b) { return (a + b - 1) / b * b; }

// Gathers the window rows (or columns) that kernel lines first .. first +
// count - 1 reach from each of `outs` outputs, one after the other, into dst.
// Lines in the window's padding are left out and returned as the block
// convolution's leading and trailing padding.
struct gather_result {
  int lead, trail, lines;
};
inline gather_result gather_lines(bool along_h, uint32_t dst, uint32_t src, int icg, int src_h,
                                  int src_w, int outs, int step, int first, int count, int dil,
                                  int pad_before, int valid, data_type_t dt) {
  gather_result g{0, 0, 0};
  // Count first so the destination's layout is known before the copies.
  for (int t = 0; t < outs; ++t)
    for (int k = 0; k < count; ++k) {
      const int pos = t * step + (first + k) * dil - pad_before;
      if (pos < 0) {
        QY_API_ASSERT(t == 0 && g.lines == 0);  // padding only before the first output
        ++g.lead;
      } else if (pos >= valid) {
        ++g.trail;
      } else {
        QY_API_ASSERT(g.trail == 0);  // and only after the last
        ++g.lines;
      }
    }
  const int dst_h = along_h ? g.lines : src_h, dst_w = along_h ? src_w : g.lines;
  const int esz = tpu_data_type_size(dt), eu = tpu_eu_num(dt);
  const dim4 src_stride{0, static_cast<int>(gather_align(int64_t{src_h} * src_w, eu)), src_w, 1};
  const dim4 dst_stride{0, static_cast<int>(gather_align(int64_t{dst_h} * dst_w, eu)), dst_w, 1};
  int at = 0;
  for (int t = 0; t < outs; ++t)
    for (int k = 0; k < count; ++k) {
      const int pos = t * step + (first + k) * dil - pad_before;
      if (pos < 0 || pos >= valid) continue;
      const dim4 shape{1, icg, along_h ? 1 : src_h, along_h ? src_w : 1};
      const uint32_t s_off = static_cast<uint32_t>((along_h ? pos * src_w : pos) * esz);
      const uint32_t d_off = static_cast<uint32_t>((along_h ? at * dst_w : at) * esz);
      tpu_bdc_cpy(dst + d_off, src + s_off, &shape, &dst_stride, &src_stride, dt);
      ++at;
    }
  return g;
}

}  // namespace conv_gather

#endif  // CONV_GATHER_LINES_H_
