// The strided-slice kernel's shape rules, one definition for the kernel
// (nodechip_strideslice.cpp picks its route, views and asserts with them)
// and for its entry, which cuts a slice the local pipeline cannot load into
// calls that each fit.
//
// The kernel slices up to four axes (n, c, h, w). A unit step on the last
// sliced axis is one strided copy, a large step one copy per output batch;
// otherwise the tensor engine picks the steps of whole loaded rows, and one
// lane's load buffer (four banks) must hold one row of the view's full width
// for every 64 channels of the view.
#ifndef STRIDESLICE_LIMITS_H_
#define STRIDESLICE_LIMITS_H_

#include <cstdint>
#include <vector>

namespace strideslice_limits {

inline constexpr int kLanes = 64;
// One ping/pong load buffer: four of the sixteen banks of a lane's 256 KiB.
inline constexpr int64_t kLoadBytes = 4 * ((int64_t{1} << 18) / 16);
// The tensor engine's channel field.
inline constexpr int64_t kMaxChannels = (int64_t{1} << 16) - 1;

inline int64_t ceil_div(int64_t a, int64_t b) { return (a + b - 1) / b; }

// The local kernel moves whole channel rows: the channels it takes start on
// a lane round (of the chip's lanes) and go by step 1 (or are one channel).
inline constexpr bool local_channel_begin_fits(int64_t begin, int lanes) {
  return begin % lanes == 0;
}
inline constexpr bool local_channel_step_fits(int step, int channels_out) {
  return step == 1 || channels_out == 1;
}

// The four axes as the kernel reads them: begins and ends resolved, the
// output extents, steps of extent-1 axes reset to 1.
struct box {
  int shape_dim;
  int size[4], begin[4], end[4], step[4], out[4];
};

// The index preparation: masks applied, a negative begin and an end of 0 or
// below count from the axis end. Validity is the caller's to assert, before
// reset_unit_axes.
inline box resolve(int shape_dim, int n, int c, int h, int w, int begin_mask, int end_mask,
                   const int* begin_index, const int* end_index, const int* strides) {
  box b = {shape_dim, {n, c, h, w}, {0, 0, 0, 0}, {n, c, h, w}, {1, 1, 1, 1}, {1, 1, 1, 1}};
  for (int k = 0; k < shape_dim && k < 4; ++k) {
    b.step[k] = strides[k];
    b.begin[k] = (begin_mask >> k & 1) ? 0 : begin_index[k];
    if (b.begin[k] < 0) b.begin[k] += b.size[k];
    b.end[k] = (end_mask >> k & 1) ? b.size[k] : end_index[k];
    if (b.end[k] <= 0) b.end[k] += b.size[k];
    b.out[k] =
        b.end[k] <= b.begin[k] || b.step[k] < 1 ? 0 : (b.end[k] - b.begin[k] - 1) / b.step[k] + 1;
  }
  return b;
}

// An axis of one output element is read as a unit step of one element.
inline void reset_unit_axes(box* b) {
  for (int k = 0; k < 4; ++k) {
    if (b->out[k] == 1) {
      b->step[k] = 1;
      b->end[k] = b->begin[k] + 1;
    }
  }
}

enum route { kDirect, kPerBatch, kPipeline };

inline route route_of(const box& b, int eu) {
  const int last = b.shape_dim - 1;
  const int64_t span = static_cast<int64_t>(b.out[last]) * b.step[last];
  const int R = static_cast<int>(60.0 * static_cast<double>(span) /
                                 static_cast<double>(ceil_div(span, eu) * eu));
  if (b.step[last] == 1) return kDirect;
  const bool per_batch = b.shape_dim == 4 ? b.step[3] * b.step[2] > R : b.step[last] > R;
  return per_batch ? kPerBatch : kPipeline;
}

// The view of the local pipeline: batches and channels are stepped by the
// loading DMA, rows (H) and columns (W) by the tensor engine.
struct slice_view {
  int batches, channels;
  int64_t batch_stride, channel_stride, row_stride;  // global elements, steps included
  int h_in, h_step, h_out;
  int w_in, w_step, w_out, w_full;
};

inline slice_view view_of(const box& b) {
  const int64_t chw = static_cast<int64_t>(b.size[1]) * b.size[2] * b.size[3];
  const int64_t hw = static_cast<int64_t>(b.size[2]) * b.size[3];
  slice_view v;
  v.w_in = b.end[3] - b.begin[3];
  v.w_step = b.step[3];
  v.w_out = b.out[3];
  v.w_full = b.size[3];
  if (b.step[0] > 1 && (b.shape_dim == 1 || (b.size[1] == 1 && b.size[2] == 1 && b.size[3] == 1))) {
    v.batches = 1;
    v.channels = 1;
    v.batch_stride = 0;
    v.channel_stride = 0;
    v.row_stride = chw;
    v.h_in = b.end[0] - b.begin[0];
    v.h_step = b.step[0];
    v.h_out = b.out[0];
  } else if (b.step[1] > 1 && (b.shape_dim == 2 || (b.size[2] == 1 && b.size[3] == 1))) {
    v.batches = 1;
    v.channels = b.out[0];
    v.batch_stride = 0;
    v.channel_stride = b.step[0] * chw;
    v.row_stride = hw;
    v.h_in = b.end[1] - b.begin[1];
    v.h_step = b.step[1];
    v.h_out = b.out[1];
  } else {
    v.batches = b.out[0];
    v.channels = b.out[1];
    v.batch_stride = b.step[0] * chw;
    v.channel_stride = b.step[1] * hw;
    v.row_stride = b.size[3];
    v.h_in = b.end[2] - b.begin[2];
    v.h_step = b.step[2];
    v.h_out = b.out[2];
  }
  return v;
}

// Rows of the view's full width that one load buffer holds at one batch.
inline int64_t rows_per_load(const slice_view& v, int tsize, int eu) {
  const int64_t cpn = ceil_div(v.channels, kLanes);
  return (kLoadBytes / (cpn * tsize)) / eu * eu / v.w_full;
}

// Whether one batch of the view must be cut along H to fit the buffer.
inline bool rows_cut(const slice_view& v, int tsize, int eu) {
  const int64_t cpn = ceil_div(v.channels, kLanes);
  const int64_t per_batch = ceil_div(static_cast<int64_t>(v.w_in) * v.h_in, eu) * eu * cpn * tsize;
  const int64_t pieces = ceil_div(v.batches * per_batch, kLoadBytes);
  return v.batches / pieces < 1;
}

// The pipeline's limits: a cut batch keeps at least one row a load, and the
// tensor engine's copy takes the view's channels in one command.
inline bool pipeline_fits(const slice_view& v, int tsize, int eu) {
  if (v.channels > kMaxChannels) return false;
  return !rows_cut(v, tsize, eu) || rows_per_load(v, tsize, eu) >= 1;
}

// Whether one kernel call takes the (valid, non-empty) box as it stands.
inline bool call_fits(const box& b, int tsize) {
  const int eu = 64 / tsize;
  return route_of(b, eu) != kPipeline || pipeline_fits(view_of(b), tsize, eu);
}

// One kernel call of a plan: the box at `in_offset` input and `out_offset`
// output elements from the slice's tensors.
struct call {
  box b;
  int64_t in_offset, out_offset;
};

namespace detail {

inline void plan_into(const box& b, int64_t in_off, int64_t out_off, int tsize,
                      std::vector<call>* calls) {
  if (call_fits(b, tsize)) {
    calls->push_back({b, in_off, out_off});
    return;
  }
  // Cut the outermost axis of more than one output: the outputs of the
  // halves are then contiguous. The axes before it are fixed at their begin.
  int64_t inner[4];
  inner[3] = 1;
  for (int k = 2; k >= 0; --k) inner[k] = inner[k + 1] * b.size[k + 1];
  int k = 0;
  while (k < 4 && b.out[k] == 1) ++k;
  if (k == 4) {  // one element always fits; never loop
    calls->push_back({b, in_off, out_off});
    return;
  }
  box base = b;
  for (int j = 0; j < k; ++j) {
    in_off += b.begin[j] * inner[j];
    base.size[j] = 1;
    base.begin[j] = 0;
    base.end[j] = 1;
  }
  int64_t out_inner = 1;
  for (int j = k + 1; j < 4; ++j) out_inner *= b.out[j];
  const int half = b.out[k] / 2;
  const int parts[2][2] = {{0, half}, {half, b.out[k] - half}};
  for (const auto& p : parts) {
    box s = base;
    s.out[k] = p[1];
    s.size[k] = (p[1] - 1) * b.step[k] + 1;
    s.begin[k] = 0;
    s.end[k] = s.size[k];
    if (s.out[k] == 1) s.step[k] = 1;
    plan_into(s, in_off + (b.begin[k] + static_cast<int64_t>(p[0]) * b.step[k]) * inner[k],
              out_off + p[0] * out_inner, tsize, calls);
  }
}

}  // namespace detail

// Calls that each fit and together write the slice of a valid, non-empty
// box: the box itself when it fits, else halves of its outermost axis of
// more than one output, cut again until each fits.
inline std::vector<call> plan_calls(const box& b, int tsize) {
  std::vector<call> calls;
  detail::plan_into(b, 0, 0, tsize, &calls);
  return calls;
}

}  // namespace strideslice_limits

#endif  // STRIDESLICE_LIMITS_H_
