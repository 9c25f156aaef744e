// The local-memory plan of the QY7104X GRU kernel, one definition for the
// kernel (nodechip_gru.cpp places its buffers with it) and for the
// compiler's GRU layer, which refuses before it emits what no plan holds:
// all weights of one layer and direction stay resident in one lane's
// 256 KiB beside the step's tiles.
#ifndef GRU_LIMITS_H_
#define GRU_LIMITS_H_

#include <algorithm>
#include <cstdint>

namespace gru_limits {

inline constexpr int64_t kLocalBytes = 0x40000;

enum Buf {
  kCoeff,
  kTable,
  kXa,
  kXb,
  kHa,
  kHb,
  kWir,
  kWiz,
  kWin,
  kWhr,
  kWhz,
  kWhn,
  kBir,
  kBiz,
  kBin,
  kBhr,
  kBhz,
  kBhn,
  kT0,
  kT1,
  kT2,
  kT3,
  kWork0,
  kWork1,
  kBufNum
};

inline constexpr int64_t ceil_div(int64_t a, int64_t b) { return (a + b - 1) / b; }
inline constexpr int64_t align16(int64_t v) { return (v + 15) / 16 * 16; }
// Bytes per lane of r rows of c FP32 columns in pieces of w.
inline constexpr int64_t tile(int64_t r, int64_t c, int64_t w) {
  return r * 4 * align16(w) * ceil_div(ceil_div(c, w), 64);
}

// The fast plan (r and z side by side) is exact only when the pair's piece
// width is twice the hidden one.
inline constexpr bool fast_exact(int64_t H) { return ceil_div(2 * H, 64) == 2 * ceil_div(H, 64); }

// The buffers' sizes of a plan: batch B, input I, hidden H, L layers, D
// directions.
inline void buffer_sizes(int64_t B, int64_t I, int64_t H, int64_t L, int64_t D, bool bias,
                         bool fast, int64_t* s) {
  const int64_t cH = ceil_div(H, 64), c2H = ceil_div(2 * H, 64);
  const int64_t in_rows = L == 1 ? I : std::max(I, D * H);
  for (int i = 0; i < kBufNum; ++i) s[i] = 0;
  s[kCoeff] = 128;
  s[kTable] = 768;
  s[kXa] = s[kXb] =
      std::max(tile(B, I, ceil_div(I, 64)), L > 1 ? tile(B, D * H, ceil_div(D * H, 64)) : 0);
  s[kHa] = s[kHb] = tile(B, H, cH);
  const int64_t hT = tile(B, H, cH);
  if (fast) {
    s[kWir] = in_rows * 4 * align16(c2H);  // r and z side by side
    s[kWin] = tile(in_rows, H, cH);
    s[kWhr] = H * 4 * align16(c2H);
    s[kWhn] = tile(H, H, cH);
    if (bias) {
      s[kBir] = s[kBhr] = 4 * align16(c2H);
      s[kBin] = s[kBhn] = tile(1, H, cH);
    }
    s[kT0] = B * 4 * align16(c2H);  // rz
    s[kT1] = s[kT2] = s[kT3] = hT;
    s[kWork0] = s[kWork1] = s[kT0];
  } else {
    s[kWir] = s[kWiz] = s[kWin] = tile(in_rows, H, cH);
    s[kWhr] = s[kWhz] = s[kWhn] = tile(H, H, cH);
    if (bias)
      for (int i = kBir; i <= kBhn; ++i) s[i] = tile(1, H, cH);
    s[kT0] = s[kT1] = s[kT2] = s[kT3] = hT;
    s[kWork0] = hT;
    s[kWork1] = hT;
  }
}

inline int64_t plan_bytes(int64_t B, int64_t I, int64_t H, int64_t L, int64_t D, bool bias,
                          bool fast) {
  int64_t s[kBufNum];
  buffer_sizes(B, I, H, L, D, bias, fast, s);
  int64_t at = 0;
  for (int i = 0; i < kBufNum; ++i) at += s[i];
  return at;
}

// Whether the kernel has a plan: the fast one where it is exact, else the
// normal one.
inline bool fits(int64_t B, int64_t I, int64_t H, int64_t L, int64_t D, bool bias) {
  if (B <= 0 || I <= 0 || H <= 0 || L <= 0) return true;  // the kernel writes nothing
  return (fast_exact(H) && plan_bytes(B, I, H, L, D, bias, true) <= kLocalBytes) ||
         plan_bytes(B, I, H, L, D, bias, false) <= kLocalBytes;
}

}  // namespace gru_limits

#endif  // GRU_LIMITS_H_
