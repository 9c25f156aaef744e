// The slice limit of the QY7104X global L2 normalisation kernel, one
// definition for the kernel's assertion and for the compiler's normalize
// layer, which refuses before it emits what the kernel cannot hold: it
// keeps whole samples (h is never cut) in three buffers of one lane's
// 262144 bytes.
#ifndef NORMALIZE_LIMITS_H_
#define NORMALIZE_LIMITS_H_

#include <cstdint>

namespace normalize_limits {

inline constexpr int64_t kLocalBytes = 262144;
inline constexpr int64_t kLanes = 64;

// Bytes per lane of one sample's three FP32 buffers.
inline constexpr int64_t sample_bytes(int64_t c, int64_t h, int64_t w) {
  return 3 * ((c + kLanes - 1) / kLanes) * ((h * w + 15) / 16 * 16) * 4;
}

inline constexpr bool global_fits(int64_t c, int64_t h, int64_t w) {
  return c <= 0 || h <= 0 || w <= 0 || sample_bytes(c, h, w) <= kLocalBytes;
}

}  // namespace normalize_limits

#endif  // NORMALIZE_LIMITS_H_
