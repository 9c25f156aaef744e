// The limits of the QY7104X group norm kernels that a layer's channels and
// groups can break, one definition for the kernels' assertions and for the
// compiler's group norm layer, which runs global what the local kernel
// cannot sum and refuses before it emits what the global one cannot hold.
// Sizes are a lane's: 16 banks of 16 KiB, 64 lanes.
#ifndef GROUP_NORM_LIMITS_H_
#define GROUP_NORM_LIMITS_H_

#include <cstdint>

namespace group_norm_limits {

inline constexpr int64_t kLanes = 64;
// The global kernel's slice budget: four banks.
inline constexpr int64_t kGlobalBudget = 4 * 16384;

// The local kernel sums a group with one constant convolution over lanes:
// a group must not straddle the last lane, so either the groups divide the
// lanes evenly or every channel sits in one lane round.
inline constexpr bool local_fits(int64_t c, int64_t group_num, int64_t lanes = kLanes) {
  if (group_num <= 0 || c < group_num) return false;
  const int64_t g = c / group_num;
  return c == group_num || lanes % g == 0 || c <= lanes;
}

inline constexpr int64_t a16(int64_t x) { return (x + 15) / 16 * 16; }

// The global kernel's statistics and, with a weight or a bias, both
// coefficient rows of a group stay beside one column of the group.
inline constexpr int64_t global_bytes(int64_t group_channels, bool has_coeff) {
  return 4 * a16(group_channels) + 8 * 16 + (has_coeff ? 8 * a16(group_channels) : 0);
}

// The global kernel: at least one column (the group's channels at one
// position) fits the budget beside the statistics.
inline constexpr bool global_fits(int64_t group_channels, bool has_coeff) {
  return group_channels > 0 && global_bytes(group_channels, has_coeff) <= kGlobalBudget;
}

}  // namespace group_norm_limits

#endif  // GROUP_NORM_LIMITS_H_
