#include "qycpu_tf.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "layers/qycompiler_cpu_layer_type.h"
#include "qycpu_params.h"

namespace qycpu {

namespace {

using tf_shape_t = std::vector<int>;

template <typename T>
const T* tf_block(const void* param, size_t size) {
  return param != nullptr && size >= sizeof(T) ? static_cast<const T*>(param) : nullptr;
}

// Source-coordinate scale of one axis, as TensorFlow's resize kernels take it.
float tf_resize_scale(int in, int out, bool align_corners) {
  return align_corners && out > 1 ? static_cast<float>(in - 1) / static_cast<float>(out - 1)
                                  : static_cast<float>(in) / static_cast<float>(out);
}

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

int64_t tf_offset(const int64_t d[4], bool nhwc, int64_t n, int64_t c, int64_t y, int64_t x) {
  return nhwc ? ((n * d[2] + y) * d[3] + x) * d[1] + c : ((n * d[1] + c) * d[2] + y) * d[3] + x;
}

int tf_resize_shapes(const cpu_resize_interpolation_param* p,
                     const std::vector<std::vector<int>>& ins,
                     std::vector<std::vector<int>>& outs) {
  int64_t d[4];
  if (p == nullptr || ins.empty() || !tf_nchw_of(ins[0], p->input_nhwc != 0, d)) return -1;
  if (p->output_h <= 0 || p->output_w <= 0) return -1;
  const int n = ins[0][0], c = static_cast<int>(d[1]);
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
  struct Candidate {
    int index;
    float score;
    int suppress_begin;
  };
  auto lower = [](const Candidate& a, const Candidate& b) {
    return a.score < b.score || (a.score == b.score && a.index > b.index);
  };
  std::vector<Candidate> heap;
  for (int i = 0; i < n; ++i) {
    if (scores[i] > p->score_threshold) heap.push_back({i, scores[i], 0});
  }
  std::make_heap(heap.begin(), heap.end(), lower);
  const float sigma = p->soft_nms_sigma;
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
    for (int j = static_cast<int>(selected.size()) - 1; j >= next.suppress_begin; --j) {
      const float sim = tf_iou(boxes + 4 * next.index, boxes + 4 * selected[j]);
      // Soft-NMS decays whatever the overlap; hard NMS drops above the threshold.
      next.score *= soft || sim <= p->iou_threshold ? std::exp(scale * sim * sim) : 0.0f;
      if (!soft && sim > p->iou_threshold) {
        hard = true;
        break;
      }
      if (next.score <= p->score_threshold) break;
    }
    next.suppress_begin = static_cast<int>(selected.size());
    if (hard) continue;
    if (next.score == original) {
      selected.push_back(next.index);
      selected_scores.push_back(next.score);
    } else if (next.score > p->score_threshold) {
      heap.push_back(next);
      std::push_heap(heap.begin(), heap.end(), lower);
    }
  }
  for (int k = 0; k < out_len; ++k) {
    const bool have = k < static_cast<int>(selected.size());
    indices[k] = have ? selected[k] : 0;
    out_scores[k] = have ? selected_scores[k] : 0.0f;
  }
}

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
  for (int d = static_cast<int>(shape.size()) - 2; d >= 0; --d) stride[d] = stride[d + 1] * shape[d + 1];
  for (int64_t i = 0; i < total; ++i) {
    const int64_t b = (i / stride[batch]) % shape[batch];
    const int64_t s = (i / stride[seq]) % shape[seq];
    const int64_t len = std::min<int64_t>(std::max<int32_t>(lengths[b], 0), shape[seq]);
    const int64_t src = s < len ? i + (len - 1 - 2 * s) * stride[seq] : i;
    std::memcpy(&out[i], &in[src], sizeof(float));
  }
}

}  // namespace

bool is_tf_op(int op) {
  return op == CPU_RESIZE_INTERPOLATION || op == CPU_TENSORFLOW_NMS_V5 ||
         op == CPU_REVERSE_SEQUENCE;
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
  return -1;
}

int tf_dtypes(int op, const std::vector<DATA_TYPE_T>& ins, std::vector<DATA_TYPE_T>& outs) {
  if (op == CPU_TENSORFLOW_NMS_V5) {
    if (outs.size() != 2) return -1;
    outs = {DTYPE_INT32, DTYPE_FP32};
    return 0;
  }
  if (op == CPU_REVERSE_SEQUENCE) {
    if (ins.empty()) return -1;
    outs.assign(outs.size(), ins[0]);
    return 0;
  }
  if (op != CPU_RESIZE_INTERPOLATION || ins.empty()) return -1;
  outs.assign(outs.size(), ins[0]);
  return 0;
}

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
  if (op == CPU_RESIZE_INTERPOLATION && !ins.empty() && !outs.empty()) {
    tf_resize(static_cast<const cpu_resize_interpolation_param*>(param), ins[0], in_shapes[0],
              outs[0]);
  }
}

}  // namespace qycpu
