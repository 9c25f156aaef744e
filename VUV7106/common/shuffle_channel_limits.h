// The channel shuffle kernel's limit, one definition for its assertion
// (nodechip_shuffle_channel.cpp) and for the compiler's interface, which
// refuses another group count before a layer is made: the kernel moves
// C / group whole columns of the group table, one strided copy each.
#ifndef SHUFFLE_CHANNEL_LIMITS_H_
#define SHUFFLE_CHANNEL_LIMITS_H_

#include <cstdint>

namespace shuffle_channel_limits {

inline constexpr bool group_fits(int64_t channels, int64_t group) {
  return group > 0 && channels % group == 0;
}

}  // namespace shuffle_channel_limits

#endif  // SHUFFLE_CHANNEL_LIMITS_H_
