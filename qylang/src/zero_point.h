// Zero points of the 8-bit asymmetric layers cross to the core narrowed to
// one byte of their operand's type; a value that does not fit is refused.
#ifndef QYLANG_SRC_ZERO_POINT_H_
#define QYLANG_SRC_ZERO_POINT_H_

#include <cstddef>
#include <vector>

#include "fatal.h"
#include "tensor.h"

namespace qylang {

// True when zp fits one byte of t; types other than INT8 and UINT8 take any value.
inline bool zero_point_fits(int zp, DataType t) {
  if (t == INT8) return zp >= -128 && zp <= 127;
  if (t == UINT8) return zp >= 0 && zp <= 255;
  return true;
}

// One zero point for the whole operand, or `count` of them, each fitting t.
inline void check_zero_points(bool is_const, int value, const std::vector<int>& per_index,
                              size_t count, DataType t) {
  if (is_const) {
    QYLANG_CHECK(zero_point_fits(value, t));
    return;
  }
  QYLANG_CHECK(per_index.size() == count);
  for (int zp : per_index) QYLANG_CHECK(zero_point_fits(zp, t));
}

}  // namespace qylang

#endif  // QYLANG_SRC_ZERO_POINT_H_
