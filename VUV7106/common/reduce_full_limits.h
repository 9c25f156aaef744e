// The float reduction kernels' local-memory plan of the w and h-and-w
// leaves, one definition for the kernel (nodechip_reduce_fp.cpp plans,
// folds and asserts with it) and for the compiler (its reduce layer asks it
// before it emits and refuses what no plan holds). Every size is a lane's:
// 256 KiB in 16 banks, rows of 64 bytes.
#ifndef REDUCE_FULL_LIMITS_H_
#define REDUCE_FULL_LIMITS_H_

#include <cstdint>

#include "reduce_method_codes.h"

namespace reduce_full_limits {

// The methods the reduction kernels have: mean, sum, max and min (the
// pooling forms express no other).
inline constexpr bool method_has_kernel(int method) {
  return method >= REDUCE_MEAN && method <= REDUCE_MIN;
}

inline constexpr int kMaxDims = 8;
inline constexpr int64_t kLocalBytes = int64_t{1} << 18;
inline constexpr int64_t kBankBytes = kLocalBytes / 16;
inline constexpr int kLanes = 64;
// Batches fold into channels up to this many rows, so that the channel
// range spreads over all lanes.
inline constexpr int64_t kMaxFoldedChannels = 65535;

inline constexpr int eu_num(int bytes) { return 64 / bytes; }
inline int64_t ceil_div(int64_t a, int64_t b) { return (a + b - 1) / b; }

// An aligned plane of h x w elements, in 64 bits: long rows overflow int.
inline int64_t feature_bytes(int64_t h, int64_t w, int bytes) {
  const int eu = eu_num(bytes);
  return ceil_div(h * w, eu) * eu * bytes;
}

inline int64_t bank_up(int64_t bytes) { return ceil_div(bytes, kBankBytes) * kBankBytes; }

// Canonical form of a shape and its reduced axes: dimensions of extent 1
// dropped, then right-aligned into four dimensions, or, with more than four
// left, neighbouring kept dimensions merged. Returns the dimension count.
inline int process_shape(int new_shape[kMaxDims], int axes[kMaxDims], int* axis_num,
                         const int* shape, int dims) {
  bool reduced[kMaxDims] = {};
  for (int k = 0; k < *axis_num; ++k) reduced[axes[k]] = true;
  int compact[kMaxDims];
  bool flag[kMaxDims];
  int count = 0;
  for (int d = 0; d < dims; ++d) {
    if (shape[d] == 1) continue;
    compact[count] = shape[d];
    flag[count++] = reduced[d];
  }
  for (int i = 0; i < kMaxDims; ++i) new_shape[i] = 1;
  int merged = 0;
  if (count <= 4) {
    const int shift = 4 - count;
    for (int i = 0; i < count; ++i) new_shape[i + shift] = compact[i];
    *axis_num = 0;
    for (int i = 0; i < count; ++i)
      if (flag[i]) axes[(*axis_num)++] = i + shift;
    return 4;
  }
  bool mflag[kMaxDims];
  for (int i = 0; i < count; ++i) {
    if (merged > 0 && !flag[i] && !mflag[merged - 1]) {
      new_shape[merged - 1] *= compact[i];
    } else {
      new_shape[merged] = compact[i];
      mflag[merged++] = flag[i];
    }
  }
  *axis_num = 0;
  for (int i = 0; i < merged; ++i)
    if (mflag[i]) axes[(*axis_num)++] = i;
  return merged;
}

// The dimension count of the canonical form of a reduction over axis_list
// (negative axes count from the end) of a shape: the kernels take at most
// four. A list they would not read counts as fitting.
inline int merged_dims(const int* shape, int dims, const int* axis_list, int axis_num) {
  if (dims <= 0 || dims > kMaxDims || axis_num <= 0 || axis_num > kMaxDims) return 4;
  int axes[kMaxDims], canonical[kMaxDims], kept = axis_num;
  for (int k = 0; k < axis_num; ++k) {
    axes[k] = axis_list[k] < 0 ? axis_list[k] + dims : axis_list[k];
    if (axes[k] < 0 || axes[k] >= dims) return 4;
  }
  return process_shape(canonical, axes, &kept, shape, dims);
}

// The local w reduction of a minimum with w a multiple of EU writes a work
// area of fs(h, EU) per channel directly behind its input.
inline bool min_needs_tail(bool is_min, int64_t w, int bytes) {
  const int eu = eu_num(bytes);
  return is_min && w > eu && w % eu == 0;
}

// Per-lane footprint of the w and h-and-w kernels over the view N, C, H, W
// with o channels per lane and n rows per slice (h_split: rows are cut and
// summed up in an accumulation buffer).
inline int64_t ch_total(const int64_t view[4], int64_t o, int64_t n, bool is_hw, bool h_split,
                        bool is_min, int bytes) {
  const int64_t N = view[0], H = view[2], W = view[3];
  const int eu = eu_num(bytes);
  int64_t in = N * o * feature_bytes(n, W, bytes);
  // The h-and-w kernel reduces w with the same local kernel once rows are cut.
  if ((!is_hw || h_split) && min_needs_tail(is_min, W, bytes))
    in += N * o * feature_bytes(n, eu, bytes);
  const int64_t out = N * o * feature_bytes(is_hw ? 1 : n, 1, bytes);
  int64_t extra = 0, acc = 0;
  if (is_hw) {
    extra = N * o * feature_bytes(h_split ? n : eu, 1, bytes);
    if (h_split) acc = N * o * feature_bytes(H, 1, bytes);
  }
  return 2 * (bank_up(in) + bank_up(out)) + bank_up(extra) + bank_up(acc);
}

// Channel and row sections: fewer channels per lane first, then rows cut.
// total(o, n, h_split) is the per-lane footprint with o channels per lane
// and n rows per slice. fits false: not even the rows cut fit.
struct ch_sections {
  int64_t csecs, hsecs;
  bool fits;
};

template <typename Total>
ch_sections search_ch_sections(int64_t P, int64_t H, int64_t lms, Total total) {
  ch_sections r{1, 1, true};
  if (total(P, H, false) <= lms) return r;
  int64_t csecs = 2, o = P;
  bool fits = false;
  for (; csecs <= P; ++csecs) {
    o = ceil_div(P, csecs);
    if (total(o, H, false) <= lms) {
      fits = true;
      break;
    }
    if (csecs == P) break;
  }
  if (csecs > P) csecs = P;
  r.csecs = csecs;
  if (fits) return r;
  // Rows: a first guess from the whole footprint, then one row less per
  // slice at a time until the slice fits.
  const int64_t k0 = ceil_div(total(o, H, true), lms);
  int64_t n = ceil_div(H, k0), k = k0;
  bool rows_fit = false;
  while (n != 1) {
    k = ceil_div(H, n - 1);
    n = ceil_div(H, k);
    if (total(o, n, true) <= lms) {
      rows_fit = true;
      break;
    }
  }
  r.hsecs = k;
  r.fits = rows_fit;
  return r;
}

// The view the w and h-and-w leaves plan over: batches folded into
// channels while they spread, an h-and-w plane of 64 Ki to 128 Ki rows
// halved.
inline void leaf_view(bool is_hw, const int shape[4], int64_t view[4]) {
  int64_t N = shape[0], C = shape[1], H = shape[2], W = shape[3];
  if (N * C <= kMaxFoldedChannels) {
    C *= N;
    N = 1;
  }
  if (is_hw && H >= 65536 && H <= 131070 && H % 2 == 0) {
    H /= 2;
    W *= 2;
  }
  view[0] = N;
  view[1] = C;
  view[2] = H;
  view[3] = W;
}

// The sections the w (is_hw false) or h-and-w leaf takes for a canonical
// [N, C, H, W] of `bytes` elements.
inline ch_sections leaf_sections(bool is_hw, const int shape[4], bool is_min, int bytes) {
  int64_t v[4];
  leaf_view(is_hw, shape, v);
  return search_ch_sections(ceil_div(v[1], kLanes), v[2], kLocalBytes,
                            [&](int64_t o, int64_t n, bool h_split) {
                              return ch_total(v, o, n, is_hw, h_split, is_min, bytes);
                            });
}

// Whether the h-and-w leaf plans the plane in one slice of rows: cut rows
// go through a column of partial sums that one window reduces, and in 16
// bits that sum stops growing on a long column.
inline bool plane_fits_uncut(const int shape[4], int bytes) {
  const ch_sections r = leaf_sections(true, shape, false, bytes);
  return r.fits && r.hsecs == 1;
}

// A pooling over whole planes reduces each channel's h x w elements, which
// lie in one run: any plane of the same count is the same reduction. The
// view the h-and-w leaf plans: the plane as it is, else the plane of the
// fewest rows that fits (a long column, say, as rows). false: none does.
inline bool whole_plane_view(const int shape[4], int bytes, int view[4]) {
  for (int i = 0; i < 4; ++i) view[i] = shape[i];
  if (leaf_sections(true, shape, false, bytes).fits) return true;
  const int64_t count = int64_t{shape[2]} * shape[3];
  auto try_rows = [&](int64_t rows) {
    const int64_t cols = count / rows;
    if (rows > INT32_MAX || cols > INT32_MAX) return false;
    const int plane[4] = {shape[0], shape[1], static_cast<int>(rows), static_cast<int>(cols)};
    if (!leaf_sections(true, plane, false, bytes).fits) return false;
    for (int i = 0; i < 4; ++i) view[i] = plane[i];
    return true;
  };
  // Divisors in pairs about the root, the few-row ones first.
  int64_t root = 1;
  while ((root + 1) * (root + 1) <= count) ++root;
  for (int64_t d = 1; d <= root; ++d)
    if (count % d == 0 && try_rows(d)) return true;
  for (int64_t d = root; d >= 1; --d)
    if (count % d == 0 && d * d != count && try_rows(count / d)) return true;
  return false;
}

// The w leaf's view of a reduction of the last axis of a canonical
// [N, C, H, W]: the shape as it is, else its rows spread over the channels
// ([N, C x H, 1, W], the same bytes, one row a lane where the H rows of one
// channel would share a lane). false: neither fits.
inline bool w_leaf_view(const int shape[4], bool is_min, int bytes, int view[4]) {
  for (int i = 0; i < 4; ++i) view[i] = shape[i];
  if (leaf_sections(false, shape, is_min, bytes).fits) return true;
  if (shape[2] == 1 || int64_t{shape[1]} * shape[2] > kMaxFoldedChannels) return false;
  const int spread[4] = {shape[0], shape[1] * shape[2], 1, shape[3]};
  if (!leaf_sections(false, spread, is_min, bytes).fits) return false;
  for (int i = 0; i < 4; ++i) view[i] = spread[i];
  return true;
}

// How a reduction of H and W of a canonical [N, C, H, W] is planned: the
// h-and-w leaf; else two passes, W first into a buffer of [N, C, H] and
// then H as the last axis of that (the mean of equal rows' means is their
// mean); else none.
enum hw_plan_kind { kHwLeaf = 0, kHwTwoPasses = 1, kHwNone = 2 };

// The canonical shape of the second pass: [N, C, H, 1] reduced over H.
inline void hw_second_pass(const int shape[4], int out[4], int axes[kMaxDims], int* axis_num) {
  const int t[4] = {shape[0], shape[1], shape[2], 1};
  int s8[kMaxDims];
  axes[0] = 2;
  *axis_num = 1;
  process_shape(s8, axes, axis_num, t, 4);
  for (int i = 0; i < 4; ++i) out[i] = s8[i];
}

inline hw_plan_kind hw_plan(const int shape[4], bool is_min, int bytes) {
  if (leaf_sections(true, shape, is_min, bytes).fits) return kHwLeaf;
  int view[4], second[4], axes[kMaxDims], count = 0;
  if (!w_leaf_view(shape, is_min, bytes, view)) return kHwNone;
  hw_second_pass(shape, second, axes, &count);
  if (count != 1 || axes[0] != 3) return kHwNone;
  return w_leaf_view(second, is_min, bytes, view) ? kHwTwoPasses : kHwNone;
}

// A reduction of the last axis of a canonical [N, C, H, W] too wide for the
// w leaf's rows: the columns b of the fold of W into W / b rows of b that
// the h-and-w leaf plans (the largest such b); 0 when the w leaf plans it
// in a view of its own (w_leaf_view), -1 when no fold does. A 16-bit row is reduced by one pooling
// window unless b is a multiple of EU (then in two steps), and a 16-bit
// window sums in 16 bits: a long one stops growing, so b must be one.
inline int64_t wide_row_fold(const int shape[4], bool is_min, int bytes) {
  int view[4];
  if (w_leaf_view(shape, is_min, bytes, view)) return 0;
  const int W = shape[3], eu = eu_num(bytes);
  for (int b = W / 2; b >= 2; --b) {
    if (W % b != 0) continue;
    if (bytes < 4 && (b % eu != 0 || b <= eu)) continue;
    const int folded[5] = {shape[0], shape[1], shape[2], W / b, b};
    int canonical[kMaxDims], axes[kMaxDims] = {3, 4}, count = 2;
    if (process_shape(canonical, axes, &count, folded, 5) != 4 || count != 2 || axes[0] != 2)
      continue;
    if (leaf_sections(true, canonical, is_min, bytes).fits) return b;
  }
  return -1;
}

// A single reduced axis before the last two (0 or 1 of a canonical shape)
// is moved last by a transposition and reduced by the w leaf in its own
// view: the shape that leaf sees, [the kept axes..., the axis].
inline void moved_axis_shape(const int shape[4], int axis, int moved[4]) {
  const int order[4] = {axis == 0 ? 1 : 0, 2, 3, axis};
  const int t[4] = {shape[order[0]], shape[order[1]], shape[order[2]], shape[order[3]]};
  int s8[kMaxDims], axes[kMaxDims] = {3}, count = 1;
  process_shape(s8, axes, &count, t, 4);
  for (int i = 0; i < 4; ++i) moved[i] = s8[i];
}

// The h leaf cuts columns but never h: one column of H elements per
// channel, beside its ping-pong partner and the two outputs, must fit.
inline bool h_leaf_fits(const int shape[4], int bytes) {
  int64_t v[4];
  leaf_view(false, shape, v);
  const int64_t N = v[0];
  return 2 * (bank_up(N * feature_bytes(v[2], 1, bytes)) +
              bank_up(N * feature_bytes(1, 1, bytes))) <=
         kLocalBytes;
}

// Whether every pass the float entry makes of a reduction of the canonical
// shape over its `kept` axes (ascending) has a leaf plan: one axis alone
// (the last folded when it is the whole reduction), two of H and W in the
// h-and-w leaf or two passes, any other two or more axes pass by pass, the
// later axes first, as the entry goes.
inline bool one_pass_fits(const int shape[4], int axis, bool is_min, int bytes, bool top) {
  int view[4];
  if (axis == 3) return top ? wide_row_fold(shape, is_min, bytes) >= 0
                            : w_leaf_view(shape, is_min, bytes, view);
  if (axis == 2) return h_leaf_fits(shape, bytes);
  int moved[4];
  moved_axis_shape(shape, axis, moved);
  return w_leaf_view(moved, is_min, bytes, view);
}

// The shape left by a pass over `axes` (extents set to 1), canonical again,
// with the axes still to reduce renumbered.
inline void after_pass(const int shape[4], const int* done, int done_count, int* rest,
                       int* rest_count, int out[4]) {
  int t[4] = {shape[0], shape[1], shape[2], shape[3]};
  for (int k = 0; k < done_count; ++k) t[done[k]] = 1;
  int s8[kMaxDims];
  process_shape(s8, rest, rest_count, t, 4);
  for (int i = 0; i < 4; ++i) out[i] = s8[i];
}

inline bool two_passes_fit(const int shape[4], const int axes[2], bool is_min, int bytes) {
  if (axes[0] >= 2 && axes[1] >= 2) return hw_plan(shape, is_min, bytes) != kHwNone;
  if (!one_pass_fits(shape, axes[1], is_min, bytes, false)) return false;
  int rest[kMaxDims] = {axes[0]}, count = 1, t[4];
  after_pass(shape, &axes[1], 1, rest, &count, t);
  return count != 1 || one_pass_fits(t, rest[0], is_min, bytes, false);
}

inline bool plan_fits(const int shape[4], const int* axes, int kept, bool is_min, int bytes) {
  if (kept <= 0) return true;
  if (kept == 1) return one_pass_fits(shape, axes[0], is_min, bytes, true);
  if (kept == 2) return two_passes_fit(shape, axes, is_min, bytes);
  const int last_two[2] = {axes[kept - 2], axes[kept - 1]};
  if (!two_passes_fit(shape, last_two, is_min, bytes)) return false;
  int rest[kMaxDims], count = kept - 2, t[4];
  for (int k = 0; k < count; ++k) rest[k] = axes[k];
  after_pass(shape, last_two, 2, rest, &count, t);
  if (count == 1) return one_pass_fits(t, rest[0], is_min, bytes, false);
  return count != 2 || two_passes_fit(t, rest, is_min, bytes);
}

// The longest reduced extent that `fits` takes when every other extent is
// 1, for the refusal lines.
template <typename Fits>
int64_t longest(Fits fits) {
  int64_t lo = 1, hi = kLocalBytes;
  while (lo < hi) {
    const int64_t mid = (lo + hi + 1) / 2;
    if (fits(static_cast<int>(mid)))
      lo = mid;
    else
      hi = mid - 1;
  }
  return lo;
}

// The widest last axis in one row of the w leaf.
inline int64_t widest_row(bool is_min, int bytes) {
  return longest([&](int n) {
    const int shape[4] = {1, 1, 1, n};
    return leaf_sections(false, shape, is_min, bytes).fits;
  });
}

// The tallest reduced column of the h leaf.
inline int64_t tallest_column(int bytes) {
  return longest([&](int n) {
    const int shape[4] = {1, 1, n, 1};
    return h_leaf_fits(shape, bytes);
  });
}

}  // namespace reduce_full_limits

#endif  // REDUCE_FULL_LIMITS_H_
