// The slice plan of the QY7104X arg kernel (arg max and arg min along one
// axis), one definition for the kernel (nodechip_arg_parallel.cpp plans
// and asserts with it) and for the compiler (its arg layer asks it before
// it emits and refuses what no plan holds). The kernel keeps the whole
// searched axis of a row resident. Sizes are a lane's: 16 banks of 16 KiB,
// rows of 16 FP32.
#ifndef ARG_LIMITS_H_
#define ARG_LIMITS_H_

#include <algorithm>
#include <cstdint>

namespace arg_limits {

inline constexpr int64_t kInnerCap = 65535;
inline constexpr int kMaxRowsPerNpu = 1023;
inline constexpr int kEu = 16;  // float32 elements per EU row
inline constexpr int kLanes = 64;
inline constexpr int64_t kBankBytes = 16384;

inline int64_t ceil_div(int64_t a, int64_t b) { return (a + b - 1) / b; }
inline int64_t round_up16(int64_t x) { return ceil_div(x, kEu) * kEu; }
inline int64_t round_down16(int64_t x) { return x / kEu * kEu; }

// FP32 elements of one input buffer: two and a half banks beside the
// value buffers, else four.
inline int64_t buffer_elements(bool need_value) {
  return (need_value ? kBankBytes * 5 / 2 : kBankBytes * 4) / 4;
}

struct arg_plan_t {
  bool is_valid = false;
  bool transposed = false;
  int64_t t = 0;  // rows of outer per NPU
  int64_t s = 0;  // columns of inner per slice
};

// The view [outer, len, inner] of a reduction along the batch, channel or
// height axis; each kernel version lays the width axis out its own way.
struct arg_view_t {
  int64_t outer, len, inner;
};

inline arg_view_t arg_view_before_w(int axis, int64_t N, int64_t C, int64_t H, int64_t W) {
  switch (axis) {
    case 0:
      return {1, N, C * H * W};
    case 1:
      return {N, C, H * W};
    default:
      return {N * C, H, W};
  }
}

// The fewest slices: rows per NPU t and columns s, transposed candidates
// first; a later candidate must be strictly cheaper to replace the best.
inline arg_plan_t plan_slices(int64_t outer, int64_t len, int64_t inner, bool w_mode, int64_t E,
                              int npu) {
  arg_plan_t best;
  int64_t best_cost = INT64_MAX;
  const int64_t t_max = std::min<int64_t>(ceil_div(outer, npu), kMaxRowsPerNpu);
  auto offer = [&](int64_t t, int64_t s, bool transposed) {
    const int64_t cost = ceil_div(inner, s) * ceil_div(outer, npu * t);
    if (cost < best_cost) {
      best_cost = cost;
      best = arg_plan_t{true, transposed, t, s};
    }
  };
  if (w_mode) {
    for (int64_t t = 1; t <= t_max; ++t) {
      if (inner > round_down16(E / t)) break;
      offer(t, inner, false);
    }
    return best;
  }
  const int64_t cap = std::min(inner, kInnerCap);
  auto direct_cols = [&](int64_t t) { return std::min(cap, round_down16(E / t) / len); };
  for (int64_t t = 1; t <= t_max; ++t) {
    const int64_t a = direct_cols(t);
    const int64_t b = std::min(cap, E / round_up16(npu * t * len));
    auto fits = [&](int64_t s) {
      return s >= 1 && round_up16(len * s) * t <= E && npu * t * len * s <= E;
    };
    int64_t s;
    if (fits(std::max(a, b)))
      s = std::max(a, b);
    else if (fits(std::min(a, b)))
      s = std::min(a, b);
    else
      break;
    offer(t, s, true);
  }
  for (int64_t t = 1; t <= t_max; ++t) {
    const int64_t s = direct_cols(t);
    if (s < 1) break;
    offer(t, s, false);
  }
  return best;
}

// The view and plan the resident kernel takes of [N, C, H, W] along `axis`.
inline arg_view_t view_of(int axis, int64_t N, int64_t C, int64_t H, int64_t W) {
  return axis >= 0 && axis <= 2 ? arg_view_before_w(axis, N, C, H, W) : arg_view_t{N * C * H, 1, W};
}

inline arg_plan_t resident_plan(int axis, int64_t N, int64_t C, int64_t H, int64_t W,
                                bool need_value) {
  const arg_view_t v = view_of(axis, N, C, H, W);
  return plan_slices(v.outer, v.len, v.inner, axis == 3, buffer_elements(need_value), kLanes);
}

inline bool resident_fits(int axis, int64_t N, int64_t C, int64_t H, int64_t W, bool need_value) {
  return resident_plan(axis, N, C, H, W, need_value).is_valid;
}

// The longest searched axis the kernel plans, the other extents as given,
// for the refusal lines.
inline int64_t longest_axis(int axis, int64_t N, int64_t C, int64_t H, int64_t W, bool need_value) {
  int64_t e[4] = {N, C, H, W};
  int64_t lo = 0, hi = int64_t{1} << 20;
  while (lo < hi) {
    const int64_t mid = (lo + hi + 1) / 2;
    e[axis] = mid;
    if (resident_fits(axis, e[0], e[1], e[2], e[3], need_value))
      lo = mid;
    else
      hi = mid - 1;
  }
  return lo;
}

}  // namespace arg_limits

#endif  // ARG_LIMITS_H_
