// The FP32 max-unpool kernel's limits a layer can break, one definition for
// the kernel's plan and assertions (nodechip_upsamplemask.cpp) and for the
// compiler's layer, which refuses the rest naming the node.
#ifndef UPSAMPLEMASK_LIMITS_H_
#define UPSAMPLEMASK_LIMITS_H_

#include <algorithm>
#include <cstdint>

namespace upsamplemask_limits {

inline constexpr int64_t kLocalBytes = 262144;
inline constexpr int64_t kLanes = 64;

inline constexpr int64_t align16(int64_t x) { return (x + 15) / 16 * 16; }

// One slice of ns items, cs channels and trows top rows of tw columns:
// three FP32 buffers of it fit a lane.
inline constexpr int64_t slice_bytes(int64_t ns, int64_t cs, int64_t trows, int64_t tw) {
  return ns * ((cs + kLanes - 1) / kLanes) * align16(trows * tw) * 4;
}
inline constexpr bool slice_fits(int64_t ns, int64_t cs, int64_t trows, int64_t tw) {
  return 3 * slice_bytes(ns, cs, trows, tw) <= kLocalBytes;
}

// Whole top planes a lane holds beside their work (12 bytes an element).
inline constexpr int64_t planes_of(int64_t th, int64_t tw) {
  return kLocalBytes / (12 * align16(th * tw));
}

// Bottom rows a slice takes where not even one top plane fits.
inline int row_step(int64_t bh, int64_t th, int64_t tw) {
  const int64_t p = align16(th * tw);
  return static_cast<int>(static_cast<double>(static_cast<float>(kLocalBytes) /
                                              static_cast<float>(12 * p) * static_cast<float>(bh)) *
                          0.9);
}

// A window of at least one row and column (the top at least the bottom);
// where whole planes do not fit, rows go in steps of at least one, each
// step's slice (with the rows below the last window) fitting a lane.
inline bool plan_fits(int64_t bh, int64_t bw, int64_t th, int64_t tw) {
  if (bh <= 0 || bw <= 0) return true;  // nothing to spread
  const int64_t kh = th / bh, kw = tw / bw;
  if (kh <= 0 || kw <= 0) return false;
  if (planes_of(th, tw) >= 1) return true;
  const int step = row_step(bh, th, tw);
  if (step <= 0) return false;
  const int64_t extra = th - kh * bh;
  const int64_t full = std::min<int64_t>(step, bh);
  const int64_t last = bh - (bh - 1) / step * step;
  return slice_fits(1, kLanes, kh * full, tw) && slice_fits(1, kLanes, kh * last + extra, tw);
}

}  // namespace upsamplemask_limits

#endif  // UPSAMPLEMASK_LIMITS_H_
