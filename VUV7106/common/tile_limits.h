// What the QY7104X local repeat kernel takes, one definition for its
// checks (nodechip_tile_local.cpp) and for the compiler's tile layer,
// which runs any other repeat global: a repeat of each element in a row
// (a nonzero type) is the same as a whole-block repeat only where one axis
// repeats and the input's extent there is 1.
#ifndef TILE_LIMITS_H_
#define TILE_LIMITS_H_

namespace tile_limits {

// One axis of `extent` repeated `count` times by a repeat of `type`.
inline constexpr bool local_axis_fits(int type, int extent, int count) {
  return type == 0 || count <= 1 || extent == 1;
}

// The number of axes a repeat of `type` repeats (count above 1).
inline constexpr bool local_repeated_axes_fit(int type, int repeated) {
  return type == 0 || repeated <= 1;
}

// The whole repeat: at most 4 axes, each and their number as above.
inline bool local_fits(int type, const int* shape, const int* count, int dims) {
  if (dims > 4) return false;
  int repeated = 0;
  for (int i = 0; i < dims; ++i) {
    if (!local_axis_fits(type, shape[i], count[i])) return false;
    if (count[i] > 1) ++repeated;
  }
  return local_repeated_axes_fit(type, repeated);
}

}  // namespace tile_limits

#endif  // TILE_LIMITS_H_
