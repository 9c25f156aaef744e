// The per-axis sort kernel's shape limit, stated for the kernel's check
// (nodechip_sort.cpp); no QY7104X layer calls the entry.
#ifndef SORT_LIMITS_H_
#define SORT_LIMITS_H_

namespace sort_limits {

inline constexpr int kMaxDims = 8;

inline constexpr bool shape_fits(int dims, int axis) {
  return dims >= 1 && dims <= kMaxDims && axis >= 0 && axis < dims;
}

}  // namespace sort_limits

#endif  // SORT_LIMITS_H_
