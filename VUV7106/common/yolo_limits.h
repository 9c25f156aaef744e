// The limits of the QY7104X YOLO region kernels (nodechip_yolo_parallel.cpp,
// nodechip_yolo_local.cpp) that a layer's shape and attributes can break,
// one definition for the kernels' checks and for the compiler's layer,
// which refuses what breaks them before code generation.
#ifndef YOLO_LIMITS_H_
#define YOLO_LIMITS_H_

#include <cstdint>

namespace yolo_limits {

// The features of one anchor: the box's coordinates, the objectness and
// the classes.
inline constexpr int64_t features(int64_t coords, int64_t classes) { return coords + classes + 1; }

// The channels are whole anchors' features, at least `num` anchors of them.
inline constexpr bool channels_fit(int64_t c, int64_t num, int64_t coords, int64_t classes) {
  return features(coords, classes) > 0 && c % features(coords, classes) == 0 &&
         c >= num * features(coords, classes);
}

}  // namespace yolo_limits

#endif  // YOLO_LIMITS_H_
