// The running-sum kernel's local-memory rule, one definition for the kernel
// (nodechip_cumsum.cpp asserts with it) and for the compiler (its cumsum
// layer lays the tensor out and cuts it into calls that fit, and refuses
// what no call holds, before it emits).
#ifndef CUMSUM_LIMITS_H_
#define CUMSUM_LIMITS_H_

#include <algorithm>
#include <cstdint>

#include "gdma_cmd_format.h"

namespace cumsum_limits {

inline constexpr int64_t kLocalBytes = int64_t{1} << 18;  // per lane
inline constexpr int kLanes = 64;
// The channel count one call spreads over the lanes at most (a 16-bit field).
inline constexpr int64_t kMaxChannels = 65535;
// A step's row moves as one command, whose W field holds 65535 at most.
inline constexpr int64_t kMaxColumns = GDMA_MAX_W;
// A sum over one step is its input: it moves as a flat run of rows this wide.
inline constexpr int64_t kFlatColumns = 4096;

inline constexpr int64_t eu_num(int bytes) { return 64 / bytes; }

inline int64_t ceil_div(int64_t a, int64_t b) { return (a + b - 1) / b; }

// Bytes a lane holds for one piece: `rows` items of `channels` channels
// spread over the lanes, each channel a plane of `plane` elements.
inline int64_t piece_bytes(int64_t channels, int64_t rows, int64_t plane, int bytes) {
  const int64_t eu = eu_num(bytes);
  return rows * ceil_div(channels, kLanes) * ceil_div(plane, eu) * eu * bytes;
}

// The kernel keeps one piece per index of the axis resident at once; the
// bytes a lane holds for the call over n, c, h, w along `axis` (0 for an
// axis it has no layout for).
inline int64_t call_bytes(int axis, int64_t n, int64_t c, int64_t h, int64_t w, int bytes) {
  switch (axis) {
    case 0:
      return n * piece_bytes(c, 1, h * w, bytes);
    case 1:
      return c * piece_bytes(n, 1, h * w, bytes);
    case 2:
      return h * piece_bytes(c, n, w, bytes);
    case 3:
      return w * piece_bytes(c, n, h, bytes);
    default:
      return 0;
  }
}

inline bool call_fits(int axis, int64_t n, int64_t c, int64_t h, int64_t w, int bytes) {
  const int64_t b = call_bytes(axis, n, c, h, w, bytes);
  return b > 0 && b <= kLocalBytes;
}

// A running sum of `length` steps along an axis, with `outer` items before
// it and `inner` elements after it: each call takes up to `per_call` outer
// items as channels, the steps on h and the inner elements on w (axis 2).
struct plan {
  int64_t outer = 1, length = 1, inner = 1, per_call = 0;
  bool fits = false;
  // The most steps one lane holds with this many inner elements.
  int64_t max_length = 0;
};

inline plan plan_of(const int* shape, int dims, int axis, int bytes) {
  plan p;
  if (axis < 0 || axis >= dims || bytes <= 0) return p;
  for (int i = 0; i < axis; ++i) p.outer *= shape[i];
  p.length = shape[axis];
  for (int i = axis + 1; i < dims; ++i) p.inner *= shape[i];
  const int64_t row = piece_bytes(1, 1, p.inner, bytes);
  p.max_length = row > 0 ? kLocalBytes / row : 0;
  if (p.outer <= 0 || p.length <= 0 || p.inner <= 0 || p.length > p.max_length) return p;
  // Channel rows per lane that fit, and no call past 32-bit element counts.
  const int64_t rows = kLocalBytes / (p.length * row);
  int64_t per_call = std::min({p.outer, rows * kLanes, kMaxChannels});
  per_call = std::min(per_call, std::max<int64_t>(1, INT32_MAX / (p.length * p.inner)));
  p.per_call = per_call;
  p.fits = p.inner <= kMaxColumns && p.inner <= INT32_MAX / p.length &&
           call_fits(2, 1, per_call, p.length, p.inner, bytes);
  return p;
}

// The rows of kFlatColumns one call of a single step takes (fits a lane).
inline int64_t flat_rows_per_call(int bytes) {
  const int64_t row = piece_bytes(1, 1, kFlatColumns, bytes);
  return row > 0 ? std::min(kLocalBytes / row * kLanes, kMaxChannels) : 0;
}

}  // namespace cumsum_limits

#endif  // CUMSUM_LIMITS_H_
