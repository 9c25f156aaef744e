// The eltwise kernels' shape rules, one definition for the kernel
// (nodechip_eltwise.cpp checks and plans with them) and for the tests.
// The float kernel streams the elements as flat rows over all lanes and
// takes any shape. The 8-bit kernel slices N, then H, down to one row, as
// the broadcast-binary kernel does: one item's row must fit its buffer.
#ifndef ELTWISE_LIMITS_H_
#define ELTWISE_LIMITS_H_

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bcbinary_limits.h"

namespace eltwise_limits {

// The 8-bit kernel adds inputs 0 and 1: any other count would leave
// inputs out, so the entry stops on it and the layer refuses it first.
// The local kernel's types: float inputs, or 8-bit inputs only (its two
// forms); the per-input arrays hold ELTWISE_MAX_INPUT_NUM inputs.
inline constexpr bool local_types_fit(bool first_float, bool first_8bit, bool all_8bit) {
  return first_float || (first_8bit && all_8bit);
}
inline constexpr bool local_input_count_fits(int count, int most) {
  return count >= 1 && count <= most;
}

inline constexpr bool fix8b_input_count_fits(int count) { return count == 2; }

// One row of the 8-bit kernel: C x W bytes of one item and one H row.
inline bool fix8b_row_fits(int c, int w) {
  return bcbinary_limits::row_fits(bcbinary_limits::Shape4{1, c, 1, w}, 1);
}

// One call of the 8-bit kernel: its shape, at `offset` elements.
struct piece {
  int64_t offset;
  int n, c, h, w;
};

// Calls that each fit and together cover [n, c, h, w]: the shape itself
// when its row fits; else, as the tensors are contiguous and the sum goes
// element by element, the same bytes as rows of 512 over all lanes and a
// last part row in one lane.
inline std::vector<piece> fix8b_pieces(int n, int c, int h, int w) {
  const int64_t count = static_cast<int64_t>(n) * c * h * w;
  if (count <= 0) return {};
  if (fix8b_row_fits(c, w)) return {{0, n, c, h, w}};
  constexpr int kRow = 512;
  constexpr int64_t kBlock = int64_t{bcbinary_limits::kLanes} * kRow;
  constexpr int64_t kMaxRows = 32767;
  std::vector<piece> pieces;
  int64_t at = 0;
  for (int64_t rows = count / kBlock; rows > 0;) {
    const int64_t r = std::min(rows, kMaxRows);
    pieces.push_back({at, 1, bcbinary_limits::kLanes, static_cast<int>(r), kRow});
    at += r * kBlock;
    rows -= r;
  }
  if (at < count) pieces.push_back({at, 1, 1, 1, static_cast<int>(count - at)});
  return pieces;
}

}  // namespace eltwise_limits

#endif  // ELTWISE_LIMITS_H_
