// The shift-along-an-axis kernel's limits a layer can break, one definition
// for the kernel's assertions (nodechip_shift.cpp) and for the compiler's
// channel-shift layer, which refuses the rest naming the node.
#ifndef SHIFT_AXIS_LIMITS_H_
#define SHIFT_AXIS_LIMITS_H_

#include <cstdint>

namespace shift_axis_limits {

inline constexpr int kMaxDims = 8;

// Up to 8 axes (those past the fourth fold into w), one of the four view
// axes shifted; directions 0 and 1 shift in zeros, 2 and 3 rotate; a count
// of at least 0.
inline constexpr bool dims_fit(int dims) { return dims > 0 && dims <= kMaxDims; }
inline constexpr bool axis_fits(int axis) { return axis >= 0 && axis <= 3; }
inline constexpr bool dir_fits(int dir) { return dir >= 0 && dir <= 3; }
inline constexpr bool count_fits(int64_t count) { return count >= 0; }
inline constexpr bool call_fits(int dims, int axis, int dir, int64_t count) {
  return dims_fit(dims) && axis_fits(axis) && dir_fits(dir) && count_fits(count);
}

// Strides are 32-bit element counts.
inline constexpr bool elements_fit(int64_t elements) {
  return elements >= 0 && elements <= INT32_MAX;
}

}  // namespace shift_axis_limits

#endif  // SHIFT_AXIS_LIMITS_H_
