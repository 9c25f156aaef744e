// Local-memory plans of the FP32 LSTM kernel: twenty buffers placed one
// after another from address 0, for the pipelined plan with resident
// weights and for the serial plan that slices the gate columns.
#ifndef LSTM_PLAN_H_
#define LSTM_PLAN_H_

#include <algorithm>
#include <cstdint>
#include <utility>

#include "tpu_kernel.h"

namespace lstm_plan {

constexpr int64_t kLocalBytes = 0x40000;
constexpr int kSliceCols = 1024;

inline int ceil_div(int a, int b) { return (a + b - 1) / b; }
inline int align16(int v) { return (v + 15) / 16 * 16; }

// Bytes per lane of an r x c FP32 matrix with piece width w.
inline int64_t tile(int64_t r, int c, int w) {
  return r * 4 * align16(w) * ceil_div(ceil_div(c, w), 64);
}

struct plan {
  uint32_t addr[20];
  int64_t end;  // end of buffer 18
  int cH, wg;   // piece widths of h and of the gate tile
  int slices;   // gate-column slices (1: resident weights)
  bool fast;    // pipelined with ping-pong buffers
  int64_t gate_tile;
  int wx(int rows) const { return ceil_div(rows, 64); }
};

inline void place(const int64_t* size, plan* p) {
  int64_t at = 0;
  for (int i = 0; i < 20; ++i) {
    p->addr[i] = static_cast<uint32_t>(std::min<int64_t>(at, kLocalBytes));
    at += size[i];
    if (i == 18) p->end = at;
  }
}

// wg and slice_cols 0: the fast plan (all columns, width ceil(G/64)).
inline void fp32_buffers(int B, int I, int H, bool bidir, int L, bool bias, bool fast, int wg,
                         int slice_cols, plan* p) {
  const int D = bidir ? 2 : 1, G = 4 * H, DH = D * H;
  const int cI = ceil_div(I, 64), cH = ceil_div(H, 64), cDH = ceil_div(DH, 64);
  const int in_rows = L == 1 ? I : std::max(I, DH);
  int64_t s[20] = {0};
  s[0] = 128;
  s[1] = 768;
  s[2] = std::max(tile(B, I, cI), L > 1 ? tile(B, DH, cDH) : 0);
  s[3] = fast ? s[2] : 0;
  s[4] = tile(B, H, cH);
  s[5] = fast ? s[4] : 0;
  s[6] = tile(B, H, cH);
  s[7] = tile(in_rows, slice_cols, wg);
  s[8] = tile(H, slice_cols, wg);
  s[9] = s[10] = bias ? tile(1, slice_cols, wg) : 0;
  s[11] = static_cast<int64_t>(ceil_div(ceil_div(G, wg), 64)) * B * align16(wg) * 4;
  for (int i = 12; i < 16; ++i) s[i] = tile(B, H, cH);
  s[16] = std::max<int64_t>(0, 2 * s[11] - 4 * s[12]);
  place(s, p);
  p->cH = cH;
  p->wg = wg;
  p->fast = fast;
  p->gate_tile = s[11];
  p->slices = ceil_div(G, slice_cols);
}

// The fast plan when it fits, else the serial plan with one slice, else
// slices of 1024 columns when G > 1024; false when nothing fits.
inline bool make_fp32_plan(int T, int B, int I, int H, bool bidir, int L, bool bias, plan* p) {
  (void)T;
  const int G = 4 * H, cG = ceil_div(G, 64);
  fp32_buffers(B, I, H, bidir, L, bias, true, cG, G, p);
  if (p->end <= kLocalBytes) return true;
  fp32_buffers(B, I, H, bidir, L, bias, false, cG, G, p);
  if (p->end <= kLocalBytes) return true;
  if (G <= kSliceCols) return false;
  fp32_buffers(B, I, H, bidir, L, bias, false, 16, kSliceCols, p);
  return p->end <= kLocalBytes;
}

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
