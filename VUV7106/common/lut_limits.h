// The table lookup kernels' limits a layer can break, one definition for
// the kernels' assertions (nodechip_select_lut.cpp,
// nodechip_lut_select_local.cpp) and for the compiler's lookup layer, which
// refuses the rest when the layers are grouped, naming the node. The
// indices are 8- or 16-bit integers; the global kernel keeps the table in
// two banks between its ping-pong buffers and its work area.
#ifndef LUT_LIMITS_H_
#define LUT_LIMITS_H_

#include <cstdint>

namespace lut_limits {

inline constexpr int64_t kTableBytes = 2 * 16384;

inline constexpr bool index_bytes_fit(int bytes) { return bytes == 1 || bytes == 2; }

inline constexpr bool table_fits(int64_t len, int bytes) {
  return len > 0 && len * bytes <= kTableBytes;
}

}  // namespace lut_limits

#endif  // LUT_LIMITS_H_
