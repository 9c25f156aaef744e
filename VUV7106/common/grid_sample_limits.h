// The grid sampler's limits a layer can break, one definition for the
// kernel's assertions (nodechip_grid_sample.cpp) and for the compiler's
// layer, which refuses what does not fit naming the node.
#ifndef GRID_SAMPLE_LIMITS_H_
#define GRID_SAMPLE_LIMITS_H_

#include <cstdint>

namespace grid_sample_limits {

// The input's height and width are kept in 16-bit signed fields.
inline constexpr int kMaxInputExtent = 32767;

inline constexpr bool input_extent_fits(int v) { return v > 0 && v <= kMaxInputExtent; }

// The L2 SRAM the index tables of a batch item go through.
inline constexpr int64_t kL2Bytes = 0x1FB000;

// One item's table of 4-byte indices, one an output position, fits it.
inline constexpr bool index_table_fits(int64_t output_h, int64_t output_w) {
  return output_h > 0 && output_w > 0 && output_h * output_w <= kL2Bytes / 4;
}

}  // namespace grid_sample_limits

#endif  // GRID_SAMPLE_LIMITS_H_
