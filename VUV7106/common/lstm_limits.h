// The local-memory plans of the QY7104X FP32 LSTM kernel, one definition
// for the kernel (lstm_plan.h places its buffers with them) and for the
// compiler's LSTM layer, which refuses before it emits what no plan holds:
// twenty buffers placed one after another from address 0, for the
// pipelined plan with resident weights and for the serial plan that slices
// the gate columns.
#ifndef LSTM_LIMITS_H_
#define LSTM_LIMITS_H_

#include <algorithm>
#include <cstdint>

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

}  // namespace lstm_plan

namespace lstm_limits {

// Whether the FP32 kernel has a plan for batch B, input I, hidden H.
inline bool fp32_fits(int B, int I, int H, bool bidir, int L, bool bias) {
  if (B <= 0 || I <= 0 || H <= 0 || L <= 0) return true;  // the kernel writes nothing
  lstm_plan::plan p{};
  return lstm_plan::make_fp32_plan(1, B, I, H, bidir, L, bias, &p);
}

}  // namespace lstm_limits

#endif  // LSTM_LIMITS_H_
