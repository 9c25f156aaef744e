/*
 * Computes seven TensorFlow operators on the host: image resize, non-maximum suppression, sequence
 * reversal, crop-and-resize, and gathering or scattering by index rows. tf_shapes sends the record
 * and operand shapes to a checker per operator, tf_dtypes gives the output types, and tf_process
 * runs the kernel on the caller's buffers. The kernels repeat few of the checks, so tf_shapes has
 * to accept the same record and shapes before tf_process runs. Buffers are typed float whatever
 * they hold, so int32 data is reinterpreted or copied as bits. Nothing is kept between calls.
 */
#include "qycpu_tf.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "layers/qycompiler_cpu_layer_type.h"
#include "qycpu_params.h"

namespace qycpu {

namespace {

using tf_shape_t = std::vector<int>;

// Gives null for an absent or too short record, which the shape checkers turn into -1. A longer
// record is accepted and its tail ignored.
template <typename T>
const T* tf_block(const void* param, size_t size) {
  return param != nullptr && size >= sizeof(T) ? static_cast<const T*>(param) : nullptr;
}

// Source-coordinate scale of one axis, as TensorFlow's resize kernels take it.
float tf_resize_scale(int in, int out, bool align_corners) {
  // Aligned corners map the last output pixel onto the last input pixel: 4 to 7 pixels gives 3/6 =
  // 0.5, against 4/7 otherwise. An output of 1 takes the plain ratio, as out - 1 would divide by
  // zero.
  return align_corners && out > 1 ? static_cast<float>(in - 1) / static_cast<float>(out - 1)
                                  : static_cast<float>(in) / static_cast<float>(out);
}

// The two source pixels that one output position blends, and the weight of the upper one.
struct TfLerp {
  int64_t lower, upper;
  float lerp;
};

std::vector<TfLerp> tf_bilinear_weights(int in, int out, float scale, bool half_pixel) {
  std::vector<TfLerp> w(static_cast<size_t>(out));
  for (int i = 0; i < out; ++i) {
    const float src = half_pixel ? (static_cast<float>(i) + 0.5f) * scale - 0.5f
                                 : static_cast<float>(i) * scale;
    const float src_floor = std::floor(src);
    // Only the pixel indices are clamped, not the weight. Going from 2 to 4 pixels with half-pixel
    // centres, i = 0 gives src = -0.25 and a weight of 0.75, but lower and upper are both 0, so
    // the blend still returns pixel 0. At i = 3, src = 1.25 and both indices are 1.
    w[i].lower = std::max(static_cast<int64_t>(src_floor), int64_t{0});
    w[i].upper = std::min(static_cast<int64_t>(std::ceil(src)), static_cast<int64_t>(in - 1));
    w[i].lerp = src - src_floor;
  }
  return w;
}

std::vector<int64_t> tf_nearest_index(int in, int out, float scale, bool align_corners,
                                      bool half_pixel) {
  std::vector<int64_t> idx(static_cast<size_t>(out));
  for (int i = 0; i < out; ++i) {
    // Unlike the bilinear table, no 0.5 is taken off after scaling, because the result is floored
    // to a pixel. Going from 4 to 2 pixels (scale 2), half-pixel centres pick pixels 1 and 3,
    // while the plain mapping picks 0 and 2.
    const float src = half_pixel ? (static_cast<float>(i) + 0.5f) * scale
                                 : static_cast<float>(i) * scale;
    int64_t v = align_corners ? static_cast<int64_t>(std::round(src))
                              : static_cast<int64_t>(std::floor(src));
    v = std::min(v, static_cast<int64_t>(in - 1));
    if (half_pixel) v = std::max(v, int64_t{0});
    idx[i] = v;
  }
  return idx;
}

// Dimensions [n, c, h, w] of a 4-D shape in the record's layout.
bool tf_nchw_of(const tf_shape_t& s, bool nhwc, int64_t d[4]) {
  // Whatever the layout, d comes out in n, c, h, w order, so the callers need the layout flag
  // again only to compute offsets. Zero dimensions are refused along with negative ones.
  if (s.size() != 4) return false;
  for (int v : s) {
    if (v <= 0) return false;
  }
  d[0] = s[0];
  d[1] = nhwc ? s[3] : s[1];
  d[2] = nhwc ? s[1] : s[2];
  d[3] = nhwc ? s[2] : s[3];
  return true;
}

// Flat position of one element; d stays in n, c, h, w order for both layouts. With d = {1, 3, 4,
// 5}, c = 1, y = 2 and x = 3, the result is (2 * 5 + 3) * 3 + 1 = 40 for nhwc and (1 * 4 + 2) * 5
// + 3 = 33 for nchw.
int64_t tf_offset(const int64_t d[4], bool nhwc, int64_t n, int64_t c, int64_t y, int64_t x) {
  return nhwc ? ((n * d[2] + y) * d[3] + x) * d[1] + c : ((n * d[1] + c) * d[2] + y) * d[3] + x;
}

int tf_resize_shapes(const cpu_resize_interpolation_param* p,
                     const std::vector<std::vector<int>>& ins,
                     std::vector<std::vector<int>>& outs) {
  int64_t d[4];
  if (p == nullptr || ins.empty() || !tf_nchw_of(ins[0], p->input_nhwc != 0, d)) return -1;
  if (p->output_h <= 0 || p->output_w <= 0) return -1;
  // The batch is first in both layouts, so it is read directly; the channel count has to come from
  // the reordered d.
  const int n = ins[0][0], c = static_cast<int>(d[1]);
  // Input and output layouts are separate flags, so one resize may also change the layout.
  outs.assign(1, p->output_nhwc != 0 ? tf_shape_t{n, p->output_h, p->output_w, c}
                                     : tf_shape_t{n, c, p->output_h, p->output_w});
  return 0;
}

void tf_resize(const cpu_resize_interpolation_param* p, const float* in, const tf_shape_t& shape,
               float* out) {
  const bool in_nhwc = p->input_nhwc != 0, out_nhwc = p->output_nhwc != 0;
  const bool align = p->align_corners != 0, half = p->half_pixel_centers != 0;
  int64_t d[4];
  if (!tf_nchw_of(shape, in_nhwc, d)) return;
  // Batch and channels carry over; only height and width change. Input offsets must use d and
  // output offsets od.
  const int64_t od[4] = {d[0], d[1], p->output_h, p->output_w};
  const float sy = tf_resize_scale(static_cast<int>(d[2]), p->output_h, align);
  const float sx = tf_resize_scale(static_cast<int>(d[3]), p->output_w, align);
  if (p->nearest != 0) {
    // A copy of the bits: the int32 images of the nearest resize travel in
    // float buffers.
    const auto ys = tf_nearest_index(static_cast<int>(d[2]), p->output_h, sy, align, half);
    const auto xs = tf_nearest_index(static_cast<int>(d[3]), p->output_w, sx, align, half);
    for (int64_t n = 0; n < od[0]; ++n)
      for (int64_t c = 0; c < od[1]; ++c)
        for (int64_t y = 0; y < od[2]; ++y)
          for (int64_t x = 0; x < od[3]; ++x)
            std::memcpy(&out[tf_offset(od, out_nhwc, n, c, y, x)],
                        &in[tf_offset(d, in_nhwc, n, c, ys[y], xs[x])], sizeof(float));
    return;
  }
  const auto ys = tf_bilinear_weights(static_cast<int>(d[2]), p->output_h, sy, half);
  const auto xs = tf_bilinear_weights(static_cast<int>(d[3]), p->output_w, sx, half);
  for (int64_t n = 0; n < od[0]; ++n)
    for (int64_t c = 0; c < od[1]; ++c)
      for (int64_t y = 0; y < od[2]; ++y)
        for (int64_t x = 0; x < od[3]; ++x) {
          // The four neighbours are blended along x first, then the two results along y. Where
          // lower equals upper, both reads hit the same pixel and the weight has no effect.
          const float tl = in[tf_offset(d, in_nhwc, n, c, ys[y].lower, xs[x].lower)];
          const float tr = in[tf_offset(d, in_nhwc, n, c, ys[y].lower, xs[x].upper)];
          const float bl = in[tf_offset(d, in_nhwc, n, c, ys[y].upper, xs[x].lower)];
          const float br = in[tf_offset(d, in_nhwc, n, c, ys[y].upper, xs[x].upper)];
          const float top = tl + (tr - tl) * xs[x].lerp;
          const float bottom = bl + (br - bl) * xs[x].lerp;
          out[tf_offset(od, out_nhwc, n, c, y, x)] = top + (bottom - top) * ys[y].lerp;
        }
}

// TensorFlow's box overlap: corners in either order, empty boxes overlap
// nothing.
float tf_iou(const float* a, const float* b) {
  const float ay0 = std::min(a[0], a[2]), ax0 = std::min(a[1], a[3]);
  const float ay1 = std::max(a[0], a[2]), ax1 = std::max(a[1], a[3]);
  const float by0 = std::min(b[0], b[2]), bx0 = std::min(b[1], b[3]);
  const float by1 = std::max(b[0], b[2]), bx1 = std::max(b[1], b[3]);
  const float area_a = (ay1 - ay0) * (ax1 - ax0);
  const float area_b = (by1 - by0) * (bx1 - bx0);
  // Returning early for empty boxes also keeps the divisor below above zero. For corners (0,
  // 0)-(2, 2) and (1, 1)-(3, 3) the intersection is 1 and the result 1 / (4 + 4 - 1), about 0.143.
  if (area_a <= 0 || area_b <= 0) return 0.0f;
  const float ih = std::max(std::min(ay1, by1) - std::max(ay0, by0), 0.0f);
  const float iw = std::max(std::min(ax1, bx1) - std::max(ax0, bx0), 0.0f);
  const float inter = ih * iw;
  return inter / (area_a + area_b - inter);
}

// Both outputs 1-D of the caller's declared length (the selected count
// depends on the values), at most the padded length.
int tf_nms_v5_shapes(const cpu_tensorflow_nms_v5_param* p,
                     const std::vector<std::vector<int>>& ins,
                     std::vector<std::vector<int>>& outs) {
  // The output shapes are input here: they are checked and left unchanged, so the caller must fill
  // in both before the call. Boxes are [n, 4] and scores [n]; of the third operand only its
  // presence is checked.
  if (p == nullptr || ins.size() != 3 || outs.size() != 2) return -1;
  if (ins[0].size() != 2 || ins[0][1] != 4 || ins[1] != tf_shape_t{ins[0][0]}) return -1;
  if (outs[0].size() != 1 || outs[1] != outs[0] || outs[0][0] < 0) return -1;
  if (outs[0][0] > std::max(ins[0][0], p->max_output_size)) return -1;
  return 0;
}

// TensorFlow's NonMaxSuppressionV5: greedy by score (equal scores: lower
// index first), hard suppression above the IoU threshold or, with a sigma,
// the Gaussian decay of a candidate's score by each newly selected box.
void tf_nms_v5(const cpu_tensorflow_nms_v5_param* p, const float* boxes, const float* scores,
               int n, int32_t* indices, float* out_scores, int out_len) {
  // A box waiting in the heap. suppress_begin is the number of selected boxes whose decay its
  // score already contains, so a box that returns to the heap is compared only with those selected
  // since.
  struct Candidate {
    int index;
    float score;
    int suppress_begin;
  };
  // Heap order: the standard heap functions keep the greatest element in front, so among equal
  // scores the larger index must count as lower.
  auto lower = [](const Candidate& a, const Candidate& b) {
    return a.score < b.score || (a.score == b.score && a.index > b.index);
  };
  std::vector<Candidate> heap;
  for (int i = 0; i < n; ++i) {
    // A score equal to the threshold is left out, here and again after decay.
    if (scores[i] > p->score_threshold) heap.push_back({i, scores[i], 0});
  }
  std::make_heap(heap.begin(), heap.end(), lower);
  const float sigma = p->soft_nms_sigma;
  // With sigma 0.5 the scale is -1, so an overlap of 0.5 multiplies a score by exp(-0.25), about
  // 0.78. For hard suppression the scale is 0 and the factor exactly 1, which leaves the score
  // untouched for the equality test below.
  const float scale = sigma > 0 ? -0.5f / sigma : 0.0f;
  const bool soft = sigma > 0;
  std::vector<int> selected;
  std::vector<float> selected_scores;
  const int max_out = std::max(p->max_output_size, 0);
  while (static_cast<int>(selected.size()) < max_out && !heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), lower);
    Candidate next = heap.back();
    heap.pop_back();
    const float original = next.score;
    bool hard = false;
    // Runs from the newest selection back to the first one not yet counted. Starting below
    // suppress_begin would apply the same decay twice.
    for (int j = static_cast<int>(selected.size()) - 1; j >= next.suppress_begin; --j) {
      const float sim = tf_iou(boxes + 4 * next.index, boxes + 4 * selected[j]);
      // Soft-NMS decays whatever the overlap; hard NMS drops above the threshold.
      next.score *= soft || sim <= p->iou_threshold ? std::exp(scale * sim * sim) : 0.0f;
      if (!soft && sim > p->iou_threshold) {
        hard = true;
        break;
      }
      // The factors are at most 1, so a score that has fallen to the threshold cannot recover; the
      // candidate is then dropped below, being neither unchanged nor above the threshold.
      if (next.score <= p->score_threshold) break;
    }
    // Must be set before the candidate can go back into the heap. If it is popped again with no
    // new selection in between, the loop above has nothing to do, the score stays equal and the
    // box is selected, so the outer loop ends.
    next.suppress_begin = static_cast<int>(selected.size());
    if (hard) continue;
    // An unchanged score means that the candidate is still the best one left. A decayed score may
    // now rank below others, so that candidate goes back to compete again.
    if (next.score == original) {
      selected.push_back(next.index);
      selected_scores.push_back(next.score);
    } else if (next.score > p->score_threshold) {
      heap.push_back(next);
      std::push_heap(heap.begin(), heap.end(), lower);
    }
  }
  // Fills the declared length exactly: missing places become index 0 with score 0, and selections
  // beyond out_len are dropped. A padded entry therefore has the same index as a real selection of
  // box 0.
  for (int k = 0; k < out_len; ++k) {
    const bool have = k < static_cast<int>(selected.size());
    indices[k] = have ? selected[k] : 0;
    out_scores[k] = have ? selected_scores[k] : 0.0f;
  }
}

// Negative axes count from the end: at rank 4, -1 becomes 3, while -5 and 4 both give -1, the
// value callers test for.
int tf_axis(int32_t axis, size_t rank) {
  const int r = static_cast<int>(rank);
  const int a = axis < 0 ? axis + r : axis;
  return a >= 0 && a < r ? a : -1;
}

// The data's shape; the lengths one per batch entry.
int tf_reverse_sequence_shapes(const cpu_reverse_sequence_param* p,
                               const std::vector<std::vector<int>>& ins,
                               std::vector<std::vector<int>>& outs) {
  if (p == nullptr || ins.size() != 2 || outs.size() != 1) return -1;
  const int seq = tf_axis(p->seq_dim, ins[0].size());
  const int batch = tf_axis(p->batch_dim, ins[0].size());
  // The kernel uses both axes as array subscripts without testing them again, so an invalid axis
  // has to be refused here.
  if (seq < 0 || batch < 0 || seq == batch) return -1;
  if (ins[1] != tf_shape_t{ins[0][batch]}) return -1;
  outs[0] = ins[0];
  return 0;
}

// As TensorFlow: a length beyond the axis is clamped here rather than
// refused, so that no element outside the data is read.
void tf_reverse_sequence(const cpu_reverse_sequence_param* p, const float* in,
                         const int32_t* lengths, const tf_shape_t& shape, float* out) {
  const int seq = tf_axis(p->seq_dim, shape.size());
  const int batch = tf_axis(p->batch_dim, shape.size());
  int64_t total = 1;
  for (int d : shape) total *= d;
  std::vector<int64_t> stride(shape.size(), 1);
  // Row-major strides, built from the last axis backwards: shape [2, 4] gives [4, 1].
  for (int d = static_cast<int>(shape.size()) - 2; d >= 0; --d) stride[d] = stride[d + 1] * shape[d + 1];
  for (int64_t i = 0; i < total; ++i) {
    // Recovers the batch and sequence coordinates from the flat position. A zero dimension makes
    // total 0, so the loop body and its divisions are not reached.
    const int64_t b = (i / stride[batch]) % shape[batch];
    const int64_t s = (i / stride[seq]) % shape[seq];
    const int64_t len = std::min<int64_t>(std::max<int32_t>(lengths[b], 0), shape[seq]);
    // Moves coordinate s to len - 1 - s and keeps the other coordinates. For shape [2, 4] reversed
    // along axis 1, i = 6 has b = 1 and s = 2; with length 3 the source is 6 + (2 - 4) * 1 = 4,
    // which is s = 0. Elements at or past the length are copied in place.
    const int64_t src = s < len ? i + (len - 1 - 2 * s) * stride[seq] : i;
    std::memcpy(&out[i], &in[src], sizeof(float));
  }
}

// An empty shape counts as one element, which the index code needs when an index row addresses a
// single scalar.
int64_t tf_count(const tf_shape_t& s) {
  int64_t n = 1;
  for (int d : s) n *= d;
  return n;
}

bool tf_nonnegative(const tf_shape_t& s) {
  return std::all_of(s.begin(), s.end(), [](int d) { return d >= 0; });
}

// Image [batch, depth, h, w], boxes [n, 4], indices [n]: [n, depth, ch, cw].
int tf_crop_resize_shapes(const cpu_crop_resize_param* p, const std::vector<std::vector<int>>& ins,
                          std::vector<std::vector<int>>& outs) {
  if (p == nullptr || ins.size() != 3 || outs.size() != 1) return -1;
  // Batch and depth may be zero, but height and width must be at least 1, because the sampling
  // uses h - 1 and w - 1 as the last valid positions.
  if (ins[0].size() != 4 || !tf_nonnegative(ins[0]) || ins[0][2] <= 0 || ins[0][3] <= 0) return -1;
  if (ins[1].size() != 2 || ins[1][1] != 4 || ins[1][0] < 0 || ins[2] != tf_shape_t{ins[1][0]})
    return -1;
  if (p->crop_height <= 0 || p->crop_width <= 0) return -1;
  outs[0] = {ins[1][0], ins[0][1], p->crop_height, p->crop_width};
  return 0;
}

// TensorFlow's CropAndResize: sample positions spread over the box from
// corner to corner (the centre for a size of 1), bilinear or rounded to
// the nearest pixel; positions outside the image take the extrapolation
// value.
void tf_crop_resize(const cpu_crop_resize_param* p, const float* image, const float* boxes,
                    const int32_t* box_index, const tf_shape_t& ishape, int num_boxes,
                    float* out) {
  const int64_t batch = ishape[0], depth = ishape[1], ih = ishape[2], iw = ishape[3];
  const int64_t ch = p->crop_height, cw = p->crop_width;
  const float extrapolation = p->extrapolation_value;
  for (int64_t b = 0; b < num_boxes; ++b) {
    float* crop = out + b * depth * ch * cw;
    auto at = [&](int64_t d, int64_t y, int64_t x) -> float& { return crop[(d * ch + y) * cw + x]; };
    const int32_t bi = box_index[b];
    // An invalid image index zeroes the whole crop, not the extrapolation value, and the remaining
    // boxes are still processed.
    if (bi < 0 || bi >= batch) {
      fprintf(stderr, "qycpu: crop and resize: box %lld has image %d outside [0, %lld)\n",
              static_cast<long long>(b), bi, static_cast<long long>(batch));
      std::fill(crop, crop + depth * ch * cw, 0.0f);
      continue;
    }
    const float* img = image + bi * depth * ih * iw;
    const float y1 = boxes[4 * b], x1 = boxes[4 * b + 1];
    const float y2 = boxes[4 * b + 2], x2 = boxes[4 * b + 3];
    // Step between samples in pixels. For y1 = 0, y2 = 1, an image height of 5 and a crop height
    // of 3, the step is 1 * 4 / 2 = 2 and the rows are 0, 2 and 4; a crop height of 1 samples row
    // 2. With y2 below y1 the step is negative and the crop comes out flipped.
    const float hs = ch > 1 ? (y2 - y1) * static_cast<float>(ih - 1) / static_cast<float>(ch - 1)
                            : 0.0f;
    const float ws = cw > 1 ? (x2 - x1) * static_cast<float>(iw - 1) / static_cast<float>(cw - 1)
                            : 0.0f;
    for (int64_t y = 0; y < ch; ++y) {
      const float in_y = ch > 1 ? y1 * static_cast<float>(ih - 1) + static_cast<float>(y) * hs
                                : static_cast<float>(0.5 * (y1 + y2) * static_cast<double>(ih - 1));
      // A NaN position (from NaN boxes) counts as outside, so that no pixel
      // outside the image is read.
      if (!(in_y >= 0 && in_y <= static_cast<float>(ih - 1))) {
        for (int64_t d = 0; d < depth; ++d)
          for (int64_t x = 0; x < cw; ++x) at(d, y, x) = extrapolation;
        continue;
      }
      // The range test above bounds in_y by 0 and ih - 1, so floor, ceil and round need no clamp.
      // On a whole-number position top equals bottom and the weight is 0.
      const int64_t top = static_cast<int64_t>(std::floor(in_y));
      const int64_t bottom = static_cast<int64_t>(std::ceil(in_y));
      const float y_lerp = in_y - static_cast<float>(top);
      for (int64_t x = 0; x < cw; ++x) {
        const float in_x = cw > 1 ? x1 * static_cast<float>(iw - 1) + static_cast<float>(x) * ws
                                  : static_cast<float>(0.5 * (x1 + x2) * static_cast<double>(iw - 1));
        // Only this column is filled here, since its neighbours may still lie inside the image.
        if (!(in_x >= 0 && in_x <= static_cast<float>(iw - 1))) {
          for (int64_t d = 0; d < depth; ++d) at(d, y, x) = extrapolation;
          continue;
        }
        // Any non-zero method selects the nearest pixel; zero is bilinear.
        if (p->method != 0) {
          const int64_t ny = static_cast<int64_t>(std::round(in_y));
          const int64_t nx = static_cast<int64_t>(std::round(in_x));
          for (int64_t d = 0; d < depth; ++d) at(d, y, x) = img[(d * ih + ny) * iw + nx];
          continue;
        }
        const int64_t left = static_cast<int64_t>(std::floor(in_x));
        const int64_t right = static_cast<int64_t>(std::ceil(in_x));
        const float x_lerp = in_x - static_cast<float>(left);
        for (int64_t d = 0; d < depth; ++d) {
          const float* plane = img + d * ih * iw;
          const float tl = plane[top * iw + left], tr = plane[top * iw + right];
          const float bl = plane[bottom * iw + left], br = plane[bottom * iw + right];
          const float t = tl + (tr - tl) * x_lerp;
          const float bt = bl + (br - bl) * x_lerp;
          at(d, y, x) = t + (bt - t) * y_lerp;
        }
      }
    }
  }
}

// The slices that indices [..., K] address in a tensor of `shape`: their
// count, the elements of one slice and the row-major offset of each index
// row (-1 for a row outside the tensor).
struct TfNdIndex {
  // tf_nd_layout fills these two from the shapes alone; tf_nd_offsets needs them already set and
  // then fills the offsets.
  int64_t rows = 0, slice = 1;
  std::vector<int64_t> offsets;
};

bool tf_nd_layout(const tf_shape_t& shape, const tf_shape_t& indices, TfNdIndex& nd) {
  if (indices.empty() || !tf_nonnegative(shape) || !tf_nonnegative(indices)) return false;
  // K, the last dimension of the indices, is how many leading axes an index row fixes. Shape [4,
  // 5, 6] with indices [7, 2] gives 7 rows and slices of 6 elements. K equal to the rank gives
  // slices of one element, and K = 0 makes each row address the whole tensor.
  const size_t k = static_cast<size_t>(indices.back());
  if (k > shape.size()) return false;
  nd.rows = tf_count(tf_shape_t(indices.begin(), indices.end() - 1));
  nd.slice = tf_count(tf_shape_t(shape.begin() + static_cast<std::ptrdiff_t>(k), shape.end()));
  return true;
}

void tf_nd_offsets(const tf_shape_t& shape, const tf_shape_t& indices, const int32_t* idx,
                   TfNdIndex& nd) {
  const size_t k = static_cast<size_t>(indices.back());
  nd.offsets.assign(static_cast<size_t>(nd.rows), 0);
  for (int64_t r = 0; r < nd.rows; ++r) {
    int64_t off = 0;
    for (size_t j = 0; j < k; ++j) {
      const int32_t i = idx[static_cast<size_t>(r) * k + j];
      // Negative indices do not count from the end; they mark the row as outside, like indices
      // that are too large.
      if (i < 0 || i >= shape[j]) {
        off = -1;
        break;
      }
      // Builds the position axis by axis, then scales it by the slice size below. In shape [4, 5,
      // 6], row (2, 3) gives 2, then 2 * 5 + 3 = 13, and 13 * 6 = 78 as the element offset.
      off = off * shape[j] + i;
    }
    nd.offsets[static_cast<size_t>(r)] = off < 0 ? -1 : off * nd.slice;
  }
}

void tf_bad_rows(const char* what, const TfNdIndex& nd) {
  // Counts the -1 marks so that a call prints at most one line, however many rows are outside.
  const auto bad = std::count(nd.offsets.begin(), nd.offsets.end(), int64_t{-1});
  if (bad > 0)
    fprintf(stderr, "qycpu: %s: %lld index rows outside the tensor, left out\n", what,
            static_cast<long long>(bad));
}

// GatherNd: params, indices [..., K] -> indices[:-1] + params[K:].
int tf_gather_nd_shapes(const std::vector<std::vector<int>>& ins,
                        std::vector<std::vector<int>>& outs) {
  TfNdIndex nd;
  if (ins.size() != 2 || outs.size() != 1 || !tf_nd_layout(ins[0], ins[1], nd)) return -1;
  tf_shape_t out(ins[1].begin(), ins[1].end() - 1);
  // tf_nd_layout has already ensured that K is within the rank, so this iterator stays inside the
  // shape. Data [4, 5, 6] with indices [7, 2] gives [7, 6].
  out.insert(out.end(), ins[0].begin() + ins[1].back(), ins[0].end());
  // The joined rank can be larger than that of either operand, so it needs its own limit.
  if (out.size() > CPU_MAX_SHAPE_DIMS) return -1;
  outs[0] = out;
  return 0;
}

// Bit copies of 4-byte elements; a row outside the params gives zeros.
void tf_gather_nd(const float* params, const int32_t* idx, const tf_shape_t& pshape,
                  const tf_shape_t& ishape, float* out) {
  TfNdIndex nd;
  if (!tf_nd_layout(pshape, ishape, nd)) return;
  tf_nd_offsets(pshape, ishape, idx, nd);
  tf_bad_rows("gather_nd", nd);
  for (int64_t r = 0; r < nd.rows; ++r) {
    float* dst = out + r * nd.slice;
    const int64_t off = nd.offsets[static_cast<size_t>(r)];
    if (off < 0) {
      std::fill(dst, dst + nd.slice, 0.0f);
    } else {
      std::memcpy(dst, params + off, static_cast<size_t>(nd.slice) * sizeof(float));
    }
  }
}

// The updates' shape that indices [..., K] need in a tensor of `shape`.
bool tf_updates_fit(const tf_shape_t& shape, const tf_shape_t& indices, const tf_shape_t& updates) {
  TfNdIndex nd;
  if (!tf_nd_layout(shape, indices, nd)) return false;
  tf_shape_t want(indices.begin(), indices.end() - 1);
  want.insert(want.end(), shape.begin() + indices.back(), shape.end());
  return updates == want;
}

// ScatterNd: indices, updates and the shape tensor -> the recorded shape.
int tf_scatter_nd_shapes(const cpu_scatter_nd_param* p, const std::vector<std::vector<int>>& ins,
                         std::vector<std::vector<int>>& outs) {
  if (p == nullptr || ins.size() != 3 || outs.size() != 1) return -1;
  // The rank is checked before it serves as a length into the record's shape array on the next
  // line.
  if (p->dims < 0 || p->dims > CPU_MAX_SHAPE_DIMS) return -1;
  const tf_shape_t shape(p->shape, p->shape + p->dims);
  // For the third operand only its shape is checked; the output shape is taken from the record,
  // not from that tensor's values.
  if (ins[2] != tf_shape_t{p->dims} || !tf_updates_fit(shape, ins[0], ins[1])) return -1;
  outs[0] = shape;
  return 0;
}

// As TensorFlow's CPU kernel: the updates added in index order.
void tf_scatter_nd(const cpu_scatter_nd_param* p, const int32_t* idx, const float* updates,
                   const tf_shape_t& ishape, float* out) {
  const tf_shape_t shape(p->shape, p->shape + p->dims);
  TfNdIndex nd;
  if (!tf_nd_layout(shape, ishape, nd)) return;
  tf_nd_offsets(shape, ishape, idx, nd);
  tf_bad_rows("scatter_nd", nd);
  // Clearing has to come first, because the updates are added: elements that no row addresses stay
  // 0, and two rows with the same index and updates 2 and 3 leave 5.
  std::fill(out, out + tf_count(shape), 0.0f);
  for (int64_t r = 0; r < nd.rows; ++r) {
    const int64_t off = nd.offsets[static_cast<size_t>(r)];
    if (off < 0) continue;
    for (int64_t e = 0; e < nd.slice; ++e) out[off + e] += updates[r * nd.slice + e];
  }
}

// TensorScatter*: tensor, indices, updates -> the tensor's shape.
int tf_tensor_scatter_shapes(const cpu_tensor_scatter_param* p,
                             const std::vector<std::vector<int>>& ins,
                             std::vector<std::vector<int>>& outs) {
  if (p == nullptr || ins.size() != 3 || outs.size() != 1) return -1;
  // The kernel's switch treats any code it does not list as the minimum, so codes outside this
  // range have to stop here.
  if (p->op < CPU_SCATTER_UPDATE || p->op > CPU_SCATTER_MIN) return -1;
  // Types other than these two have to be refused, since the kernel handles whatever is not FP32
  // as int32.
  if (p->dtype != DTYPE_FP32 && p->dtype != DTYPE_INT32) return -1;
  if (!tf_updates_fit(ins[0], ins[1], ins[2])) return -1;
  outs[0] = ins[0];
  return 0;
}

template <typename T>
void tf_tensor_scatter_typed(int op, const T* tensor, const int32_t* idx, const T* updates,
                             const tf_shape_t& shape, const tf_shape_t& ishape, T* out) {
  TfNdIndex nd;
  if (!tf_nd_layout(shape, ishape, nd)) return;
  tf_nd_offsets(shape, ishape, idx, nd);
  tf_bad_rows("tensor_scatter", nd);
  // Starts from a full copy, so elements that no row addresses keep the tensor's values. Rows are
  // applied in order: with repeated indices the last update wins, while the other operations
  // combine all of them.
  std::memcpy(out, tensor, static_cast<size_t>(tf_count(shape)) * sizeof(T));
  for (int64_t r = 0; r < nd.rows; ++r) {
    const int64_t off = nd.offsets[static_cast<size_t>(r)];
    if (off < 0) continue;
    for (int64_t e = 0; e < nd.slice; ++e) {
      T& o = out[off + e];
      const T u = updates[r * nd.slice + e];
      switch (op) {
        case CPU_SCATTER_UPDATE: o = u; break;
        case CPU_SCATTER_ADD: o = static_cast<T>(o + u); break;
        case CPU_SCATTER_SUB: o = static_cast<T>(o - u); break;
        case CPU_SCATTER_MAX: o = std::max(o, u); break;
        default: o = std::min(o, u); break;
      }
    }
  }
}

// Integers wrap as TensorFlow's int32 arithmetic does on this machine.
void tf_tensor_scatter(const cpu_tensor_scatter_param* p, const std::vector<float*>& ins,
                       const std::vector<std::vector<int>>& in_shapes, float* out) {
  const int32_t* idx = reinterpret_cast<const int32_t*>(ins[1]);
  if (p->dtype == DTYPE_FP32) {
    tf_tensor_scatter_typed<float>(p->op, ins[0], idx, ins[2], in_shapes[0], in_shapes[1], out);
    return;
  }
  // Unsigned arithmetic for the sums, so that an overflow is defined.
  if (p->op == CPU_SCATTER_ADD || p->op == CPU_SCATTER_SUB) {
    tf_tensor_scatter_typed<uint32_t>(p->op, reinterpret_cast<const uint32_t*>(ins[0]), idx,
                                      reinterpret_cast<const uint32_t*>(ins[2]), in_shapes[0],
                                      in_shapes[1], reinterpret_cast<uint32_t*>(out));
    return;
  }
  tf_tensor_scatter_typed<int32_t>(p->op, reinterpret_cast<const int32_t*>(ins[0]), idx,
                                   reinterpret_cast<const int32_t*>(ins[2]), in_shapes[0],
                                   in_shapes[1], reinterpret_cast<int32_t*>(out));
}

}  // namespace

// The operators listed here have to match the branches of tf_shapes, tf_dtypes and tf_process: the
// first two answer -1 for an unlisted one and the last does nothing.
bool is_tf_op(int op) {
  return op == CPU_RESIZE_INTERPOLATION || op == CPU_TENSORFLOW_NMS_V5 ||
         op == CPU_REVERSE_SEQUENCE || op == CPU_CROP_RESIZE || op == CPU_TENSORFLOW_GATHERND ||
         op == CPU_SCATTER_ND || op == CPU_TENSOR_SCATTER_OP;
}

int tf_shapes(int op, const void* param, size_t size, const std::vector<std::vector<int>>& ins,
              std::vector<std::vector<int>>& outs) {
  if (op == CPU_RESIZE_INTERPOLATION)
    return tf_resize_shapes(tf_block<cpu_resize_interpolation_param>(param, size), ins, outs);
  if (op == CPU_TENSORFLOW_NMS_V5)
    return tf_nms_v5_shapes(tf_block<cpu_tensorflow_nms_v5_param>(param, size), ins, outs);
  if (op == CPU_REVERSE_SEQUENCE)
    return tf_reverse_sequence_shapes(tf_block<cpu_reverse_sequence_param>(param, size), ins,
                                      outs);
  if (op == CPU_CROP_RESIZE)
    return tf_crop_resize_shapes(tf_block<cpu_crop_resize_param>(param, size), ins, outs);
  // The only operator here without a record; its output shape follows from the two operand shapes.
  if (op == CPU_TENSORFLOW_GATHERND) return tf_gather_nd_shapes(ins, outs);
  if (op == CPU_SCATTER_ND)
    return tf_scatter_nd_shapes(tf_block<cpu_scatter_nd_param>(param, size), ins, outs);
  if (op == CPU_TENSOR_SCATTER_OP)
    return tf_tensor_scatter_shapes(tf_block<cpu_tensor_scatter_param>(param, size), ins, outs);
  return -1;
}

int tf_dtypes(int op, const std::vector<DATA_TYPE_T>& ins, std::vector<DATA_TYPE_T>& outs) {
  if (op == CPU_TENSORFLOW_NMS_V5) {
    if (outs.size() != 2) return -1;
    // The caller must already have sized outs for two outputs; indices come first, then scores.
    outs = {DTYPE_INT32, DTYPE_FP32};
    return 0;
  }
  if (op == CPU_CROP_RESIZE || op == CPU_SCATTER_ND) {
    // The number of outputs is the caller's; only their types are set. These two kernels write
    // floats whatever the declared input types are.
    outs.assign(outs.size(), DTYPE_FP32);
    return 0;
  }
  if (op == CPU_REVERSE_SEQUENCE || op == CPU_TENSORFLOW_GATHERND || op == CPU_TENSOR_SCATTER_OP) {
    if (ins.empty()) return -1;
    // These kernels pass on elements of the first operand's type, so its type becomes the output
    // type.
    outs.assign(outs.size(), ins[0]);
    return 0;
  }
  if (op != CPU_RESIZE_INTERPOLATION || ins.empty()) return -1;
  outs.assign(outs.size(), ins[0]);
  return 0;
}

// A wrong operand count matches no branch and leaves the outputs unwritten without any report.
// Only non-maximum suppression reads out_shapes, because its output length is the caller's choice.
void tf_process(int op, const void* param, const std::vector<float*>& ins,
                const std::vector<std::vector<int>>& in_shapes, std::vector<float*>& outs,
                const std::vector<std::vector<int>>& out_shapes) {
  if (op == CPU_REVERSE_SEQUENCE && ins.size() == 2 && outs.size() == 1) {
    tf_reverse_sequence(static_cast<const cpu_reverse_sequence_param*>(param), ins[0],
                        reinterpret_cast<const int32_t*>(ins[1]), in_shapes[0], outs[0]);
    return;
  }
  if (op == CPU_TENSORFLOW_NMS_V5 && ins.size() == 3 && outs.size() == 2) {
    tf_nms_v5(static_cast<const cpu_tensorflow_nms_v5_param*>(param), ins[0], ins[1],
              in_shapes[0][0], reinterpret_cast<int32_t*>(outs[0]), outs[1], out_shapes[0][0]);
    return;
  }
  if (op == CPU_CROP_RESIZE && ins.size() == 3 && outs.size() == 1) {
    tf_crop_resize(static_cast<const cpu_crop_resize_param*>(param), ins[0], ins[1],
                   reinterpret_cast<const int32_t*>(ins[2]), in_shapes[0], in_shapes[1][0],
                   outs[0]);
    return;
  }
  if (op == CPU_TENSORFLOW_GATHERND && ins.size() == 2 && outs.size() == 1) {
    tf_gather_nd(ins[0], reinterpret_cast<const int32_t*>(ins[1]), in_shapes[0], in_shapes[1],
                 outs[0]);
    return;
  }
  if (op == CPU_SCATTER_ND && ins.size() == 3 && outs.size() == 1) {
    tf_scatter_nd(static_cast<const cpu_scatter_nd_param*>(param),
                  reinterpret_cast<const int32_t*>(ins[0]), ins[1], in_shapes[0], outs[0]);
    return;
  }
  if (op == CPU_TENSOR_SCATTER_OP && ins.size() == 3 && outs.size() == 1) {
    tf_tensor_scatter(static_cast<const cpu_tensor_scatter_param*>(param), ins, in_shapes,
                      outs[0]);
    return;
  }
  if (op == CPU_RESIZE_INTERPOLATION && !ins.empty() && !outs.empty()) {
    tf_resize(static_cast<const cpu_resize_interpolation_param*>(param), ins[0], in_shapes[0],
              outs[0]);
  }
}

}  // namespace qycpu
