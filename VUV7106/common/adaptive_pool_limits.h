// The adaptive pooling kernel's limits a layer can break, one definition
// for the kernel's assertions (nodechip_adaptive_pool.cpp) and for the
// compiler's adaptive pooling layer, which refuses the rest before code
// generation, naming the node. Its bins are 16-bit boxes over one loaded
// tile, and a block of output positions with the widest bin of each keeps
// half a lane's 262144 bytes.
#ifndef ADAPTIVE_POOL_LIMITS_H_
#define ADAPTIVE_POOL_LIMITS_H_

#include <cstdint>

namespace adaptive_pool_limits {

inline constexpr int64_t kMaxExtent = 32767;
inline constexpr int64_t kLocalBytes = 262144;
inline constexpr int64_t kLanes = 64;

// Input and output heights and widths fit the boxes' 16-bit fields.
inline constexpr bool extent_fits(int64_t h, int64_t w, int64_t oh, int64_t ow) {
  return h <= kMaxExtent && w <= kMaxExtent && oh <= kMaxExtent && ow <= kMaxExtent;
}

// The widest bin along an axis of `in` elements pooled to `out`.
inline constexpr int64_t widest_bin(int64_t in, int64_t out) { return (in - 1) / out + 2; }

// Output positions of the first block: each takes its widest bin's window
// of `bytes` elements (and, for an average, a lane round of reciprocals).
inline constexpr int64_t block_positions(int64_t kh, int64_t kw, int64_t bytes, bool avg) {
  const int64_t extra = avg ? kLanes + 1 : 0;
  return (64 * (kLocalBytes / 2)) / (extra + (kh * kw + 1) * bytes * 64 + 24);
}

// Whether the kernel takes the layer: every extent positive.
inline constexpr bool fits(int64_t h, int64_t w, int64_t oh, int64_t ow, int64_t bytes, bool avg) {
  return h <= 0 || w <= 0 || oh <= 0 || ow <= 0 ||
         (extent_fits(h, w, oh, ow) &&
          block_positions(widest_bin(h, oh), widest_bin(w, ow), bytes, avg) > 0);
}

}  // namespace adaptive_pool_limits

#endif  // ADAPTIVE_POOL_LIMITS_H_
