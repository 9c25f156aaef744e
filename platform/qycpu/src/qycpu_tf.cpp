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

}  // namespace

bool is_tf_op(int op) { return op == CPU_RESIZE_INTERPOLATION; }

int tf_shapes(int op, const void* param, size_t size, const std::vector<std::vector<int>>& ins,
              std::vector<std::vector<int>>& outs) {
  if (op == CPU_RESIZE_INTERPOLATION)
    return tf_resize_shapes(tf_block<cpu_resize_interpolation_param>(param, size), ins, outs);
  return -1;
}

int tf_dtypes(int op, const std::vector<DATA_TYPE_T>& ins, std::vector<DATA_TYPE_T>& outs) {
  if (op != CPU_RESIZE_INTERPOLATION || ins.empty()) return -1;
  outs.assign(outs.size(), ins[0]);
  return 0;
}

void tf_process(int op, const void* param, const std::vector<float*>& ins,
                const std::vector<std::vector<int>>& in_shapes, std::vector<float*>& outs) {
  if (op == CPU_RESIZE_INTERPOLATION && !ins.empty() && !outs.empty()) {
    tf_resize(static_cast<const cpu_resize_interpolation_param*>(param), ins[0], in_shapes[0],
              outs[0]);
  }
}

}  // namespace qycpu
