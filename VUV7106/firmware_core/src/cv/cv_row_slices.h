// The row-slice scheme of the pixel-wise kernels: a plane's rows spread over
// the 64 NPUs as the channels of (1, rows, 1, width), at most 4095 rows a
// slice, every buffer with the row stride ALIGN(width, 64).
#ifndef CV_ROW_SLICES_H_
#define CV_ROW_SLICES_H_

#include <algorithm>

#include "cv_pixel_vector_records.h"
#include "cv_scalar_bits.h"
#include "tpu_kernel.h"

namespace cv_rows {

inline int align(int x, int a) { return (x + a - 1) / a * a; }
inline int ceil_div(int a, int b) { return (a + b - 1) / b; }

// Rows one NPU holds in a slice; 0 when one row does not fit the unit.
// With one row an NPU only the row's own bytes are touched, so a row that
// fits the unit but not once aligned still makes a slice.
inline int rows_per_npu(int unit, int row_bytes) {
  if (row_bytes <= 0) return 0;
  int rows = unit / align(row_bytes, 64);
  if (64 * rows > 4095) rows = 4095 / 64;
  if (rows == 0 && row_bytes <= unit) rows = 1;
  return rows;
}

// The local address of `offset` in NPU `npu`'s memory.
inline uint32_t npu_addr(int npu, uint32_t offset) {
  return (static_cast<uint32_t>(npu) << 18) | offset;
}

// One plane of a multi-plane record; in2 is unused by one-input kernels.
struct plane {
  uint64_t in, in2, out;
  int width, height, in_pitch, in2_pitch, out_pitch;
};

inline plane plane_of(const cv_planes2_t& r, int i) {
  return {r.input_addr[i], r.input2_addr[i],  r.output_addr[i],   r.width[i],
          r.height[i],     r.input_stride[i], r.input2_stride[i], r.output_stride[i]};
}

inline plane plane_of(const cv_threshold_param_t& r, int i) {
  return {r.input_addr[i],   0, r.output_addr[i],  r.width[i], r.height[i],
          r.input_stride[i], 0, r.output_stride[i]};
}

// Loads each slice's 8-bit inputs (in2_local < 0: one input), runs
// chain(shape, local stride) and stores out_local unless the chain says no.
// The chain's element-wise view may differ from the loaded one.
template <class Chain>
void for_each_slice(const plane& p, int rows_per_npu, uint32_t in_local, long in2_local,
                    uint32_t out_local, Chain chain) {
  const int step = 64 * rows_per_npu;
  const dim4 ls = {0, align(p.width, 64), 0, 1};
  const dim4 in_gs = {0, p.in_pitch, 0, 1};
  const dim4 in2_gs = {0, p.in2_pitch, 0, 1};
  const dim4 out_gs = {0, p.out_pitch, 0, 1};
  for (int first = 0; first < p.height; first += step) {
    const dim4 shape = {1, std::min(step, p.height - first), 1, p.width};
    tpu_gdma_cpy_S2L(in_local, p.in + static_cast<int64_t>(first) * p.in_pitch, &shape, &ls, &in_gs,
                     DT_UINT8);
    if (in2_local >= 0)
      tpu_gdma_cpy_S2L(static_cast<uint32_t>(in2_local),
                       p.in2 + static_cast<int64_t>(first) * p.in2_pitch, &shape, &ls, &in2_gs,
                       DT_UINT8);
    // The tensor engine counts at most 65535 elements a row: a longer row is
    // worked on as rows of 64, padding included (never stored).
    const dim4 folded = {1, shape.c, ls.c / 64, 64};
    const dim4 folded_ls = {0, ls.c, 64, 1};
    const bool fold = p.width > 65535;
    if (!chain(fold ? folded : shape, fold ? folded_ls : ls)) continue;
    // Stores are not cut at the DMA's 65535-element row limit: cut them here.
    for (int col = 0; col < p.width; col += 65535) {
      const dim4 cut = {1, shape.c, 1, std::min(65535, p.width - col)};
      tpu_gdma_cpy_L2S(p.out + static_cast<int64_t>(first) * p.out_pitch + col,
                       out_local + static_cast<uint32_t>(col), &cut, &out_gs, &ls, DT_UINT8);
    }
  }
}

}  // namespace cv_rows

#endif  // CV_ROW_SLICES_H_
