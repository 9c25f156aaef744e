// Which axes of a tensor a layer group's local view keeps apart. The view
// has four axes (n, c, h, w): a tensor of five or more folds its trailing
// axes together, and a group over depth folds the depth into n, so a layer
// that cuts or joins along an axis runs locally only where that axis is
// kept. One definition for the local kernels and the compiler's layers.
#ifndef LOCAL_VIEW_LIMITS_H_
#define LOCAL_VIEW_LIMITS_H_

namespace local_view_limits {

inline constexpr bool keeps_axis(int dims, int axis, bool depth_folded) {
  return depth_folded ? axis == 1 : (dims <= 4 || axis < 3);
}

}  // namespace local_view_limits

#endif  // LOCAL_VIEW_LIMITS_H_
