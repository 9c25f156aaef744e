// The limits of the QY7104X SSD detection output kernel
// (nodechip_ssd_detect_out.cpp) that a layer's attributes can break, one
// definition for the kernel's guards and for the compiler's layer, which
// refuses what breaks them before it writes the layer's record.
#ifndef SSD_DETECT_LIMITS_H_
#define SSD_DETECT_LIMITS_H_

#include <cstdint>

namespace ssd_detect_limits {

// Candidates kept per class before the suppression: their boxes and
// scores are sorted and compared in fixed areas.
inline constexpr int32_t kTopKLimit = 1000;

inline constexpr bool top_k_fits(int32_t top_k) { return top_k <= kTopKLimit; }

// One box per prior, shared by the classes.
inline constexpr bool share_location_fits(int32_t share_location) { return share_location == 1; }

// Centre-size boxes (code 2), unless an ONNX-style NMS hands them as given.
inline constexpr bool code_type_fits(int32_t code_type, bool onnx) {
  return onnx || code_type == 2;
}

}  // namespace ssd_detect_limits

#endif  // SSD_DETECT_LIMITS_H_
