// The FP32 LSTM kernel's helpers beside its local-memory plans (in
// lstm_limits.h, which the compiler asks too).
#ifndef LSTM_PLAN_H_
#define LSTM_PLAN_H_

#include <algorithm>
#include <cstdint>
#include <utility>

#include "lstm_limits.h"
#include "tpu_kernel.h"

namespace lstm_plan {

struct lstm_job {
  uint64_t x, h0, c0, y, hn, cn, w, b, buf;
  bool bias, batch_first, bidir;
  int T, B, I, H, L;
  int D() const { return bidir ? 2 : 1; }
  int G() const { return 4 * H; }
  int in_of(int l) const { return l == 0 ? I : D() * H; }
};

// Row layout of a layer's input or output sequence of `es`-byte elements.
struct seq_view {
  uint64_t addr;
  int width;  // elements per (t, b) row
  int T, B;
  bool batch_first;
  int es;
  uint64_t row(int t, int b) const {
    return batch_first ? static_cast<uint64_t>(b) * T + t : static_cast<uint64_t>(t) * B + b;
  }
  int row_stride() const { return batch_first ? T * width : width; }
  uint64_t at(int t, int col) const { return addr + (row(t, 0) * width + col) * es; }
};

// The layer-output buffers: y, and with L > 1 and D = 2 the scratch from
// element 5 B H; swapped for even L so that the last layer writes y.
inline void layer_outputs(const lstm_job& j, int es, seq_view bufs[2]) {
  const int D = j.D();
  bufs[0] = {j.y, D * j.H, j.T, j.B, j.batch_first, es};
  bufs[1] = bufs[0];
  if (j.L > 1 && D == 2) bufs[1].addr = j.buf + static_cast<uint64_t>(5) * j.B * j.H * es;
  if (j.L % 2 == 0) std::swap(bufs[0], bufs[1]);
}

// Local address of column `col` of a matrix tile with piece width w
// (`group_bytes` per channel group) whose channel 0 sits at `base` of lane 0.
inline uint32_t column_addr(uint32_t base, int col, int w, uint32_t group_bytes) {
  const int chan = col / w;
  return (static_cast<uint32_t>(chan % 64) << 18) + base +
         static_cast<uint32_t>(chan / 64) * group_bytes;
}

// Stores columns [c0, c0 + n) of the B rows of a gate tile (piece width w,
// `groups` channel groups per row) to global rows `stride` elements apart.
// One command when the sub-matrix's own aligned rows match the tile's,
// else one per row.
inline void store_gate_columns(uint64_t dst, uint32_t tile, int B, int c0, int n, int w, int groups,
                               int stride, data_type_t dtype) {
  const int es = tpu_data_type_size(dtype), eu = tpu_eu_num(dtype);
  const uint32_t group_bytes = static_cast<uint32_t>((w + eu - 1) / eu * eu * es);
  const int first = c0 / w, last = (c0 + n - 1) / w;
  const int sub_groups = (first % 64 + (last - first + 1) + 63) / 64;
  const uint32_t src = column_addr(tile, c0 - c0 % w, w, group_bytes);
  const int cols = n + c0 % w;
  if (B == 1 || sub_groups == groups) {
    tpu_gdma_matrix_L2S(dst, src, B, cols, w, stride, dtype);
    return;
  }
  for (int b = 0; b < B; ++b)
    tpu_gdma_matrix_L2S(dst + static_cast<uint64_t>(b) * stride * es,
                        src + b * groups * group_bytes, 1, cols, w, stride, dtype);
}

}  // namespace lstm_plan

#endif  // LSTM_PLAN_H_
