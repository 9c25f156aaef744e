#include "qycpu_detection.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>

#include "layers/qycompiler_cpu_layer_type.h"
#include "qycpu_params.h"

namespace qycpu {

namespace {

template <typename T>
const T* block(const void* param, size_t size) {
  return param != nullptr && size == sizeof(T) ? static_cast<const T*>(param) : nullptr;
}

// ---- non-maximum suppression

// Boxes [K, 4] and scores [K]; the kept count depends on the values, so the
// caller's declared count (1..K, e.g. the reference run's) is kept as it is.
int nms_shape(const cpu_nms* p, const shapes_t& ins, shapes_t& outs) {
  if (p == nullptr || ins.size() != 2 || outs.size() != 1) return -1;
  if (ins[0].size() != 2 || ins[0][1] != 4 || ins[1] != shape_t{ins[0][0]}) return -1;
  if (outs[0].size() != 1 || outs[0][0] < 1 || outs[0][0] > ins[0][0]) return -1;
  return 0;
}

// As torchvision.ops.nms: by descending score, a box is dropped when its
// overlap (IoU) with a kept box exceeds the threshold. The first `n` kept
// indices are written, -1 past the kept count.
void nms(const cpu_nms* p, const float* boxes, const float* scores, int k, int32_t* out, int n) {
  std::vector<int> order(k);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return scores[a] > scores[b]; });
  std::vector<char> dropped(k, 0);
  int kept = 0;
  for (int i = 0; i < k && kept < n; ++i) {
    const int a = order[i];
    if (dropped[a] || !(scores[a] > p->score_threshold)) continue;
    out[kept++] = a;
    const float* ba = boxes + 4 * a;
    const float area_a = (ba[2] - ba[0]) * (ba[3] - ba[1]);
    for (int j = i + 1; j < k; ++j) {
      const int b = order[j];
      if (dropped[b]) continue;
      const float* bb = boxes + 4 * b;
      const float w = std::max(0.0f, std::min(ba[2], bb[2]) - std::max(ba[0], bb[0]));
      const float h = std::max(0.0f, std::min(ba[3], bb[3]) - std::max(ba[1], bb[1]));
      const float inter = w * h;
      const float area_b = (bb[2] - bb[0]) * (bb[3] - bb[1]);
      if (inter / (area_a + area_b - inter) > p->iou_threshold) dropped[b] = 1;
    }
  }
  std::fill(out + kept, out + n, -1);
}

// ---- ROI align

int roi_align_shape(const cpu_pytorch_roi_align_param* p, const shapes_t& ins, shapes_t& outs) {
  if (p == nullptr || ins.size() != 2 || outs.size() != 1) return -1;
  if (ins[0].size() != 4 || ins[1].size() != 2 || ins[1][1] != 5) return -1;
  if (p->pooled_height <= 0 || p->pooled_width <= 0) return -1;
  outs[0] = {ins[1][0], ins[0][1], p->pooled_height, p->pooled_width};
  return 0;
}

// torchvision's bilinear sample: zero outside [-1, size], edges held.
float bilinear(const float* plane, int height, int width, float y, float x) {
  if (y < -1.0f || y > height || x < -1.0f || x > width) return 0.0f;
  if (y <= 0) y = 0;
  if (x <= 0) x = 0;
  int y_low = static_cast<int>(y), x_low = static_cast<int>(x), y_high, x_high;
  if (y_low >= height - 1) {
    y_high = y_low = height - 1;
    y = static_cast<float>(y_low);
  } else {
    y_high = y_low + 1;
  }
  if (x_low >= width - 1) {
    x_high = x_low = width - 1;
    x = static_cast<float>(x_low);
  } else {
    x_high = x_low + 1;
  }
  const float ly = y - y_low, lx = x - x_low, hy = 1.0f - ly, hx = 1.0f - lx;
  return hy * hx * plane[y_low * width + x_low] + hy * lx * plane[y_low * width + x_high] +
         ly * hx * plane[y_high * width + x_low] + ly * lx * plane[y_high * width + x_high];
}

// Regions [K, 5] (image, x1, y1, x2, y2) pooled to [K, C, ph, pw]: each bin
// averages a grid of bilinear samples. A region of an image the batch lacks
// gives zeros.
void roi_align(const cpu_pytorch_roi_align_param* p, const float* in, const shape_t& shape,
               const float* rois, int k, float* out) {
  const int n = shape[0], channels = shape[1], height = shape[2], width = shape[3];
  const int ph = p->pooled_height, pw = p->pooled_width;
  const float offset = p->aligned ? 0.5f : 0.0f;
  for (int r = 0; r < k; ++r) {
    const float* roi = rois + 5 * r;
    float* dst = out + static_cast<int64_t>(r) * channels * ph * pw;
    const int image = static_cast<int>(roi[0]);
    if (image < 0 || image >= n) {
      std::fill(dst, dst + static_cast<int64_t>(channels) * ph * pw, 0.0f);
      continue;
    }
    const float x1 = roi[1] * p->spatial_scale - offset, y1 = roi[2] * p->spatial_scale - offset;
    float roi_w = roi[3] * p->spatial_scale - offset - x1;
    float roi_h = roi[4] * p->spatial_scale - offset - y1;
    if (!p->aligned) {
      roi_w = std::max(roi_w, 1.0f);
      roi_h = std::max(roi_h, 1.0f);
    }
    const float bin_h = roi_h / ph, bin_w = roi_w / pw;
    const int grid_h =
        p->sampling_ratio > 0 ? p->sampling_ratio : static_cast<int>(std::ceil(roi_h / ph));
    const int grid_w =
        p->sampling_ratio > 0 ? p->sampling_ratio : static_cast<int>(std::ceil(roi_w / pw));
    const float count = static_cast<float>(std::max(grid_h * grid_w, 1));
    for (int c = 0; c < channels; ++c) {
      const float* plane = in + (static_cast<int64_t>(image) * channels + c) * height * width;
      for (int i = 0; i < ph; ++i) {
        for (int j = 0; j < pw; ++j) {
          float sum = 0.0f;
          for (int iy = 0; iy < grid_h; ++iy) {
            const float y = y1 + i * bin_h + (iy + 0.5f) * bin_h / grid_h;
            for (int ix = 0; ix < grid_w; ++ix) {
              const float x = x1 + j * bin_w + (ix + 0.5f) * bin_w / grid_w;
              sum += bilinear(plane, height, width, y, x);
            }
          }
          *dst++ = sum / count;
        }
      }
    }
  }
}

// ---- affine grids and grid sampling

// theta [N, 2, 3] and the size list: the grid [N, H, W, 2]. Volumes (theta
// [N, 3, 4]) are not handled here.
int affine_grid_shape(const cpu_affine_grid_generator_param* p, const shapes_t& ins,
                      shapes_t& outs) {
  if (p == nullptr || ins.empty() || outs.size() != 1) return -1;
  if (ins[0] != shape_t{p->batch, 2, 3} || p->height <= 0 || p->width <= 0) return -1;
  outs[0] = {p->batch, p->height, p->width, 2};
  return 0;
}

// torch.linspace(-1, 1, steps), scaled to the pixel centres without
// align_corners.
std::vector<float> base_coords(int steps, bool align_corners) {
  std::vector<float> v(steps, 0.0f);
  if (steps <= 1) return v;
  const float step = 2.0f / (steps - 1);
  for (int i = 0; i < steps; ++i) {
    v[i] = i < steps / 2 ? -1.0f + step * i : 1.0f - step * (steps - 1 - i);
    if (!align_corners) v[i] = v[i] * (steps - 1) / steps;
  }
  return v;
}

void affine_grid(const cpu_affine_grid_generator_param* p, const float* theta, float* out) {
  const std::vector<float> xs = base_coords(p->width, p->align_corners != 0);
  const std::vector<float> ys = base_coords(p->height, p->align_corners != 0);
  for (int n = 0; n < p->batch; ++n) {
    const float* t = theta + 6 * n;
    for (int h = 0; h < p->height; ++h) {
      for (int w = 0; w < p->width; ++w) {
        *out++ = xs[w] * t[0] + ys[h] * t[1] + t[2];
        *out++ = xs[w] * t[3] + ys[h] * t[4] + t[5];
      }
    }
  }
}

// PyTorch's codes: interpolation 0 bilinear, 1 nearest; padding 0 zeros,
// 1 border, 2 reflection. Bicubic sampling is not offered.
int grid_sampler_shape(const cpu_grid_sampler_param* p, const shapes_t& ins, shapes_t& outs) {
  if (p == nullptr || ins.size() != 2 || outs.size() != 1) return -1;
  if (p->interpolation_mode < 0 || p->interpolation_mode > 1) return -1;
  if (p->padding_mode < 0 || p->padding_mode > 2) return -1;
  const shape_t& x = ins[0];
  const shape_t& g = ins[1];
  if (x.size() != 4 || g.size() != 4 || g[0] != x[0] || g[3] != 2) return -1;
  outs[0] = {x[0], x[1], g[1], g[2]};
  return 0;
}

float reflect(float v, float twice_low, float twice_high) {
  if (twice_low == twice_high) return 0.0f;
  const float low = twice_low / 2, span = (twice_high - twice_low) / 2;
  v = std::fabs(v - low);
  const float extra = std::fmod(v, span);
  const int flips = static_cast<int>(std::floor(v / span));
  return flips % 2 == 0 ? extra + low : span - extra + low;
}

// A normalised grid coordinate as a pixel position, padded.
float source_index(float coord, int size, const cpu_grid_sampler_param* p) {
  coord = p->align_corners ? (coord + 1) / 2 * (size - 1) : ((coord + 1) * size - 1) / 2;
  if (p->padding_mode == 2) {
    coord = p->align_corners ? reflect(coord, 0, 2.0f * (size - 1))
                             : reflect(coord, -1, 2.0f * size - 1);
  }
  if (p->padding_mode != 0) coord = std::min(static_cast<float>(size - 1), std::max(coord, 0.0f));
  return coord;
}

void grid_sample(const cpu_grid_sampler_param* p, const float* in, const shape_t& shape,
                 const float* grid, const shape_t& grid_shape, float* out) {
  const int n = shape[0], channels = shape[1], height = shape[2], width = shape[3];
  const int oh = grid_shape[1], ow = grid_shape[2];
  auto at = [&](const float* plane, int y, int x) {
    return y >= 0 && y < height && x >= 0 && x < width ? plane[y * width + x] : 0.0f;
  };
  for (int b = 0; b < n; ++b) {
    for (int i = 0; i < oh * ow; ++i) {
      const float* g = grid + (static_cast<int64_t>(b) * oh * ow + i) * 2;
      const float x = source_index(g[0], width, p), y = source_index(g[1], height, p);
      for (int c = 0; c < channels; ++c) {
        const float* plane = in + (static_cast<int64_t>(b) * channels + c) * height * width;
        float v;
        if (p->interpolation_mode == 1) {
          v = at(plane, static_cast<int>(std::nearbyint(y)), static_cast<int>(std::nearbyint(x)));
        } else {
          const float x0 = std::floor(x), y0 = std::floor(y);
          const int xi = static_cast<int>(x0), yi = static_cast<int>(y0);
          v = at(plane, yi, xi) * ((x0 + 1 - x) * (y0 + 1 - y)) +
              at(plane, yi, xi + 1) * ((x - x0) * (y0 + 1 - y)) +
              at(plane, yi + 1, xi) * ((x0 + 1 - x) * (y - y0)) +
              at(plane, yi + 1, xi + 1) * ((x - x0) * (y - y0));
        }
        out[(static_cast<int64_t>(b) * channels + c) * oh * ow + i] = v;
      }
    }
  }
}

}  // namespace

bool is_detection_op(int op) {
  return op == CPU_NMS || op == CPU_PYTORCH_ROI_ALIGN || op == CPU_AFFINE_GRID_GENERATOR ||
         op == CPU_GRID_SAMPLER;
}

int detection_shapes(int op, const void* param, size_t size, const shapes_t& ins, shapes_t& outs) {
  switch (op) {
    case CPU_NMS:
      return nms_shape(block<cpu_nms>(param, size), ins, outs);
    case CPU_PYTORCH_ROI_ALIGN:
      return roi_align_shape(block<cpu_pytorch_roi_align_param>(param, size), ins, outs);
    case CPU_AFFINE_GRID_GENERATOR:
      return affine_grid_shape(block<cpu_affine_grid_generator_param>(param, size), ins, outs);
    case CPU_GRID_SAMPLER:
      return grid_sampler_shape(block<cpu_grid_sampler_param>(param, size), ins, outs);
    default:
      return -1;
  }
}

int detection_dtypes(int op, std::vector<DATA_TYPE_T>& outs) {
  if (!is_detection_op(op)) return -1;
  outs.assign(outs.size(), op == CPU_NMS ? DTYPE_INT32 : DTYPE_FP32);
  return 0;
}

void detection_process(int op, const void* param, const std::vector<float*>& ins,
                       const shapes_t& in_shapes, std::vector<float*>& outs,
                       const shapes_t& out_shapes) {
  switch (op) {
    case CPU_NMS:
      nms(static_cast<const cpu_nms*>(param), ins[0], ins[1], in_shapes[0][0],
          reinterpret_cast<int32_t*>(outs[0]), out_shapes[0][0]);
      break;
    case CPU_PYTORCH_ROI_ALIGN:
      roi_align(static_cast<const cpu_pytorch_roi_align_param*>(param), ins[0], in_shapes[0],
                ins[1], in_shapes[1][0], outs[0]);
      break;
    case CPU_AFFINE_GRID_GENERATOR:
      affine_grid(static_cast<const cpu_affine_grid_generator_param*>(param), ins[0], outs[0]);
      break;
    case CPU_GRID_SAMPLER:
      grid_sample(static_cast<const cpu_grid_sampler_param*>(param), ins[0], in_shapes[0], ins[1],
                  in_shapes[1], outs[0]);
      break;
    default:
      break;
  }
}

}  // namespace qycpu
