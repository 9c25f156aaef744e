// The global LRN kernel's limits a layer can break, one definition for the
// kernel's assertions (nodechip_lrn.cpp) and for the compiler's LRN layer,
// which refuses the rest before code generation, naming the node. The
// kernel holds all channels of a slice of whole rows in six buffers of
// half a lane (the other half is the ping-pong partner's), and its window
// reaches across at most one lane round.
#ifndef LRN_LIMITS_H_
#define LRN_LIMITS_H_

#include <algorithm>
#include <cstdint>

namespace lrn_limits {

inline constexpr int64_t kLocalBytes = 262144;
inline constexpr int64_t kLanes = 64;
inline constexpr int64_t kHalf = 0x20000;
// The power's coefficients sit in the last buffer.
inline constexpr int64_t kCoeffBytes = 896;

inline constexpr int64_t up64(int64_t x) { return (x + 63) / 64 * 64; }

// The window's half width stays within one lane round.
inline constexpr bool size_fits(int64_t size) { return size > 0 && (size - 1) / 2 < kLanes; }

// The slices the kernel cuts: nsecs along N and hsecs along H, each
// slice's buffer of tensor_size bytes a lane; split_n_ok is false where
// the cut of N would stop inside its search.
struct plan {
  int nsecs = 1, hsecs = 1;
  int64_t tensor_size = kCoeffBytes;
  bool need_above_half = true, nsecs_below_n = true;
};

inline plan plan_of(int n, int c, int h, int w) {
  plan p;
  const int64_t r = (c + kLanes - 1) / kLanes;
  const int64_t need = r * n * ((int64_t(h) * w + 15) / 16 * 16) * 4 * 6;
  auto row_bytes = [&](int hsecs) {
    return r * 6 * up64(int64_t((h + hsecs - 1) / hsecs) * w * 4);
  };
  if (need > kHalf) {
    if (n < 2) {
      p.hsecs = static_cast<int>(std::min<int64_t>((need + kHalf - 1) / kHalf, h));
      while (p.hsecs <= h && row_bytes(p.hsecs) > kHalf) ++p.hsecs;
    } else if (need <= n * kHalf) {
      const int64_t m = n * (need / n);
      p.need_above_half = m > kHalf;
      p.nsecs = static_cast<int>(std::max<int64_t>(m / kHalf, 1));
      while ((need / n) * ((n + p.nsecs - 1) / p.nsecs) > kHalf) {
        if (p.nsecs >= n) {
          p.nsecs_below_n = false;
          break;
        }
        p.nsecs = (n + p.nsecs - 1) / p.nsecs <= 2 ? n : p.nsecs + 1;
      }
    } else {
      p.nsecs = n;
      // The first guess may pass the rows of a short sample; its rows are
      // tried from there on.
      p.hsecs = static_cast<int>(std::min<int64_t>((need / n + kHalf - 1) / kHalf + 1, h));
      while (p.hsecs <= h && row_bytes(p.hsecs) > kHalf) ++p.hsecs;
    }
  }
  p.tensor_size = std::max<int64_t>(
      r * ((n + p.nsecs - 1) / p.nsecs) * up64(int64_t((h + p.hsecs - 1) / p.hsecs) * w * 4),
      kCoeffBytes);
  return p;
}

// Whether the six buffers of the plan's slices fit beside the partner's half.
inline bool plan_fits(const plan& p, int n, int h) {
  return p.need_above_half && p.nsecs_below_n && p.hsecs <= h && p.nsecs <= n &&
         kHalf + 6 * p.tensor_size <= kLocalBytes;
}

// The whole rule: an empty tensor has nothing to do.
inline bool fits(int n, int c, int h, int w, int size) {
  if (n <= 0 || c <= 0 || h <= 0 || w <= 0) return true;
  return size_fits(size) && plan_fits(plan_of(n, c, h, w), n, h);
}

}  // namespace lrn_limits

#endif  // LRN_LIMITS_H_
