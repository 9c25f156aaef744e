// The extents one QY7104X command takes: its N, C, H and W fields are 16
// bits wide and never 0. One definition for the command encoders'
// assertions and for the compiler, which keeps a layer whose local slices
// could not be commanded out of layer groups (the global kernels cut such
// extents themselves).
#ifndef CMD_EXTENT_LIMITS_H_
#define CMD_EXTENT_LIMITS_H_

#include <cstdint>

namespace cmd_extent_limits {

inline constexpr int64_t kMaxExtent = (int64_t{1} << 16) - 1;

inline constexpr bool extent_fits(int64_t v) { return v > 0 && v <= kMaxExtent; }

}  // namespace cmd_extent_limits

#endif  // CMD_EXTENT_LIMITS_H_
