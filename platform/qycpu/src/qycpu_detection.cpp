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

// Boxes [K, 4] and scores [K] (and, from the TensorFlow front end, the
// maximum output size, whose value the record holds); the kept count depends
// on the values, so the caller's declared count (1..K, e.g. the reference
// run's) is kept as it is.
int nms_shape(const cpu_nms* p, const shapes_t& ins, shapes_t& outs) {
  if (p == nullptr || (ins.size() != 2 && ins.size() != 3) || outs.size() != 1) return -1;
  if (ins[0].size() != 2 || ins[0][1] != 4 || ins[1] != shape_t{ins[0][0]}) return -1;
  if (outs[0].size() != 1 || outs[0][0] < 1 || outs[0][0] > ins[0][0]) return -1;
  return 0;
}

// As torchvision.ops.nms: by descending score, a box is dropped when its
// overlap (IoU) with a kept box exceeds the threshold. A box is any two
// opposite corners, as the graph language and TensorFlow take it. The first
// `n` kept indices are written, -1 past the kept count.
void nms(const cpu_nms* p, const float* boxes, const float* scores, int k, int32_t* out, int n) {
  std::vector<int> order(k);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return scores[a] > scores[b]; });
  // x0, y0, x1, y1 with x0 <= x1 and y0 <= y1.
  std::vector<float> c(4 * static_cast<size_t>(k));
  for (int i = 0; i < k; ++i) {
    const float* b = boxes + 4 * static_cast<size_t>(i);
    float* e = c.data() + 4 * static_cast<size_t>(i);
    e[0] = std::min(b[0], b[2]);
    e[1] = std::min(b[1], b[3]);
    e[2] = std::max(b[0], b[2]);
    e[3] = std::max(b[1], b[3]);
  }
  std::vector<char> dropped(k, 0);
  int kept = 0;
  for (int i = 0; i < k && kept < n; ++i) {
    const int a = order[i];
    if (dropped[a] || !(scores[a] > p->score_threshold)) continue;
    out[kept++] = a;
    const float* ba = c.data() + 4 * static_cast<size_t>(a);
    const float area_a = (ba[2] - ba[0]) * (ba[3] - ba[1]);
    for (int j = i + 1; j < k; ++j) {
      const int b = order[j];
      if (dropped[b]) continue;
      const float* bb = c.data() + 4 * static_cast<size_t>(b);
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

// ---- two-stage detection

// A*H*W anchor positions, cut to the kept counts before and after
// suppression.
int proposal_rows(const cpu_generate_proposals_param* p, const shape_t& scores) {
  int n = scores[1] * scores[2] * scores[3];
  if (p->pre_nms_top_n > 0 && p->pre_nms_top_n < n) n = p->pre_nms_top_n;
  if (p->post_nms_top_n > 0 && p->post_nms_top_n <= n) n = p->post_nms_top_n;
  return n;
}

// Scores [1, A, H, W], deltas [1, 4A, H, W], image information [1, >= 2],
// anchors [A, 4]: boxes [n, 5] and scores [n].
int proposals_shape(const cpu_generate_proposals_param* p, const shapes_t& ins, shapes_t& outs) {
  if (p == nullptr || ins.size() != 4 || outs.size() != 2) return -1;
  const shape_t &s = ins[0], &d = ins[1], &info = ins[2], &anc = ins[3];
  if (s.size() != 4 || s[0] != 1 || anc != shape_t{s[1], 4}) return -1;
  if (d != shape_t{1, 4 * s[1], s[2], s[3]} || info.size() != 2 || info[0] != 1 || info[1] < 2)
    return -1;
  const int n = proposal_rows(p, s);
  outs[0] = {n, 5};
  outs[1] = {n};
  return 0;
}

// This library's proposals: the anchors of the first n positions (anchor,
// row, column) moved by their deltas and clipped to the image, with their
// raw scores; no sort, size filter or suppression. It is the decoding the
// PyTorch front end substitutes as the reference of these outputs.
void proposals(const cpu_generate_proposals_param* p, const std::vector<float*>& ins,
               const shapes_t& in_shapes, float* boxes, float* scores) {
  const int A = in_shapes[0][1], H = in_shapes[0][2], W = in_shapes[0][3];
  const int64_t HW = static_cast<int64_t>(H) * W;
  const int n = proposal_rows(p, in_shapes[0]);
  const double clip = std::log(1000.0 / 16.0);
  const float stride = 1.0f / p->spatial_scale;
  const float off = p->legacy_plus_one ? 1.0f : 0.0f;
  const float* info = ins[2];
  const float xmax = info[1] - off, ymax = info[0] - off;
  std::copy(ins[0], ins[0] + n, scores);
  int count = 0;
  for (int a = 0; a < A && count < n; ++a) {
    const float* anc = ins[3] + 4 * a;
    const float* d = ins[1] + static_cast<int64_t>(a) * 4 * HW;
    for (int64_t i = 0; i < HW && count < n; ++i, ++count) {
      const float sy = static_cast<float>(i / W) * stride, sx = static_cast<float>(i % W) * stride;
      const float ay1 = sy + anc[1], ah = (sy + anc[3]) - ay1 + off, acy = ay1 + 0.5f * ah;
      const float ax1 = sx + anc[0], aw = (sx + anc[2]) - ax1 + off, acx = ax1 + 0.5f * aw;
      float dw = d[i + 2 * HW], dh = d[i + 3 * HW];
      if (!(static_cast<double>(dw) < clip)) dw = static_cast<float>(clip);
      if (!(static_cast<double>(dh) < clip)) dh = static_cast<float>(clip);
      const float cx = static_cast<float>(static_cast<double>(d[i]) * aw + acx);
      const float cy = static_cast<float>(static_cast<double>(d[i + HW]) * ah + acy);
      const float pw = static_cast<float>(std::exp(static_cast<double>(dw)) * aw);
      const float ph = static_cast<float>(std::exp(static_cast<double>(dh)) * ah);
      float* row = boxes + 5 * count;
      row[0] = 0.0f;
      row[1] = cx - 0.5f * pw;
      row[2] = cy - 0.5f * ph;
      row[3] = (0.5f * pw + cx) - off;
      row[4] = (0.5f * ph + cy) - off;
      for (int k = 1; k <= 4; ++k) {
        row[k] = row[k] > 0 ? row[k] : 0.0f;
        const float limit = k % 2 == 1 ? xmax : ymax;
        row[k] = row[k] < limit ? row[k] : limit;
      }
    }
  }
}

// Regions [R, 5], deltas [R, 4C], image information [N, 3]: boxes [R, 4C]
// and the regions per image [N]. Rotated boxes are not handled.
int bbox_transform_shape(const cpu_bbox_transform_param* p, const shapes_t& ins, shapes_t& outs) {
  if (p == nullptr || p->rotated || ins.size() != 3 || outs.size() != 2) return -1;
  const shape_t &r = ins[0], &d = ins[1], &info = ins[2];
  if (r.size() != 2 || r[1] != 5 || d.size() != 2 || d[0] != r[0] || d[1] % 4 != 0) return -1;
  if (info.size() != 2 || info[1] < 3) return -1;
  outs[0] = d;
  outs[1] = {info[0]};
  return 0;
}

// Each region, taken to the unscaled image, moved by the weighted deltas of
// every class (width and height growth capped at 1000/16), clipped to the
// image and scaled back when apply_scale is set.
void bbox_transform(const cpu_bbox_transform_param* p, const std::vector<float*>& ins,
                    const shapes_t& in_shapes, float* boxes, float* splits) {
  const int rows = in_shapes[0][0], cols = in_shapes[1][1], images = in_shapes[2][0];
  const int info_len = in_shapes[2][1];
  const float off = p->legacy_plus_one ? 1.0f : 0.0f;
  const float clip = static_cast<float>(std::log(1000.0 / 16.0));
  std::fill(splits, splits + images, 0.0f);
  for (int r = 0; r < rows; ++r) {
    const float* roi = ins[0] + 5 * r;
    const int image = static_cast<int>(roi[0]);
    float* out = boxes + static_cast<int64_t>(r) * cols;
    if (image < 0 || image >= images) {
      std::fill(out, out + cols, 0.0f);
      continue;
    }
    splits[image] += 1.0f;
    const float* info = ins[2] + static_cast<int64_t>(image) * info_len;
    const float scale = info[2], after = p->apply_scale ? scale : 1.0f;
    const float x1 = roi[1] / scale, y1 = roi[2] / scale;
    const float w = roi[3] / scale - x1 + off, h = roi[4] / scale - y1 + off;
    const float cx = x1 + 0.5f * w, cy = y1 + 0.5f * h;
    const float xmax = info[1] / scale - off, ymax = info[0] / scale - off;
    for (int c = 0; c < cols; c += 4) {
      const float* d = ins[1] + static_cast<int64_t>(r) * cols + c;
      const float dx = d[0] / p->weights[0], dy = d[1] / p->weights[1];
      const float dw = std::min(d[2] / p->weights[2], clip);
      const float dh = std::min(d[3] / p->weights[3], clip);
      const float pcx = dx * w + cx, pcy = dy * h + cy;
      const float pw = std::exp(dw) * w, ph = std::exp(dh) * h;
      const float v[4] = {pcx - 0.5f * pw, pcy - 0.5f * ph, pcx + 0.5f * pw - off,
                          pcy + 0.5f * ph - off};
      for (int k = 0; k < 4; ++k) {
        out[c + k] = std::min(std::max(v[k], 0.0f), k % 2 == 0 ? xmax : ymax) * after;
      }
    }
  }
}

// Five levels of regions [Ri, 5] then their scores [Ri] or [Ri, 1]: the
// `post` best regions of all levels.
int collect_shape(const cpu_collect_rpn_proposals_param* p, const shapes_t& ins, shapes_t& outs) {
  const int levels = p == nullptr ? 0 : p->rpn_max_level - p->rpn_min_level + 1;
  if (levels <= 0 || ins.size() != static_cast<size_t>(2 * levels) || outs.size() != 1) return -1;
  int total = 0;
  for (int l = 0; l < levels; ++l) {
    const shape_t &r = ins[l], &s = ins[levels + l];
    if (r.size() != 2 || r[1] != 5 || s.empty() || s.size() > 2 || s[0] != r[0]) return -1;
    if (s.size() == 2 && s[1] != 1) return -1;
    total += r[0];
  }
  outs[0] = {std::max(0, std::min(p->rpn_post_nms_top_n, total)), 5};
  return 0;
}

void collect(const std::vector<float*>& ins, const shapes_t& in_shapes, float* out, int n) {
  const size_t levels = ins.size() / 2;
  std::vector<const float*> rows;
  std::vector<float> scores;
  for (size_t l = 0; l < levels; ++l) {
    for (int i = 0; i < in_shapes[l][0]; ++i) {
      rows.push_back(ins[l] + 5 * i);
      scores.push_back(ins[levels + l][i]);
    }
  }
  std::vector<int> order(rows.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return scores[a] > scores[b]; });
  for (int i = 0; i < n; ++i) std::copy(rows[order[i]], rows[order[i]] + 5, out + 5 * i);
}

// The pyramid level of a region [image, x1, y1, x2, y2] by its scale.
int fpn_level(const cpu_distribute_fpn_proposals_param* p, const float* roi) {
  const float off = p->legacy_plus_one ? 1.0f : 0.0f;
  const float area = std::max((roi[3] - roi[1] + off) * (roi[4] - roi[2] + off), 0.0f);
  const float level = std::floor(p->roi_canonical_level +
                                 std::log2(std::sqrt(area) / p->roi_canonical_scale + 1e-6f));
  return static_cast<int>(
      std::min<float>(std::max<float>(level, p->roi_min_level), p->roi_max_level));
}

// Regions [R, 5] split into one output per level and the order-restoring
// index [R]. The split depends on the values: the caller's declared rows
// ([ri, 5] adding up to R) are kept as they are.
int distribute_shape(const cpu_distribute_fpn_proposals_param* p, const shapes_t& ins,
                     shapes_t& outs) {
  if (p == nullptr || ins.size() != 1 || ins[0].size() != 2 || ins[0][1] != 5) return -1;
  const int levels = p->roi_max_level - p->roi_min_level + 1;
  if (levels <= 0 || outs.size() != static_cast<size_t>(levels + 1)) return -1;
  int total = 0;
  for (int l = 0; l < levels; ++l) {
    if (outs[l].size() != 2 || outs[l][1] != 5 || outs[l][0] < 0) return -1;
    total += outs[l][0];
  }
  if (total != ins[0][0] || outs[levels] != shape_t{total}) return -1;
  return 0;
}

void distribute(const cpu_distribute_fpn_proposals_param* p, const float* rois, int rows,
                std::vector<float*>& outs, const shapes_t& out_shapes) {
  const int levels = p->roi_max_level - p->roi_min_level + 1;
  std::vector<int> written(levels, 0);
  std::vector<int> order;  // region indices, level by level
  for (int l = 0; l < levels; ++l) {
    for (int r = 0; r < rows; ++r) {
      if (fpn_level(p, rois + 5 * r) != p->roi_min_level + l) continue;
      order.push_back(r);
      // More regions of a level than declared: the rest is not written.
      if (written[l] < out_shapes[l][0])
        std::copy(rois + 5 * r, rois + 5 * r + 5, outs[l] + 5 * written[l]++);
    }
  }
  int32_t* restore = reinterpret_cast<int32_t*>(outs[levels]);
  for (size_t i = 0; i < order.size(); ++i) restore[order[i]] = static_cast<int32_t>(i);
}

// ---- fused kinds, computed as their parts

// Regions [R, 5] and the feature maps of four levels: the regions pooled by
// the ROI align of their level, level by level, and the order-restoring
// index [R].
int fpn_roi_align_shape(const cpu_distribute_fpn_proposals_roi_align_concat_param* p,
                        const shapes_t& ins, shapes_t& outs) {
  if (p == nullptr || ins.size() != 5 || outs.size() != 2) return -1;
  if (p->distribute.roi_max_level - p->distribute.roi_min_level != 3) return -1;
  if (ins[0].size() != 2 || ins[0][1] != 5) return -1;
  shape_t pooled;
  for (int l = 0; l < 4; ++l) {
    shapes_t out(1);
    if (roi_align_shape(&p->roi_align[l], {ins[1 + l], ins[0]}, out) != 0) return -1;
    if (l > 0 && out[0] != pooled) return -1;
    pooled = out[0];
  }
  outs[0] = pooled;
  outs[1] = {ins[0][0]};
  return 0;
}

void fpn_roi_align(const cpu_distribute_fpn_proposals_roi_align_concat_param* p,
                   const std::vector<float*>& ins, const shapes_t& in_shapes,
                   std::vector<float*>& outs) {
  const int rows = in_shapes[0][0];
  shapes_t level_shapes(5, shape_t{0, 5});
  for (int r = 0; r < rows; ++r)
    ++level_shapes[fpn_level(&p->distribute, ins[0] + 5 * r) - p->distribute.roi_min_level][0];
  level_shapes[4] = {rows};
  std::vector<std::vector<float>> levels(4);
  std::vector<float*> parts;
  for (int l = 0; l < 4; ++l) {
    levels[l].resize(static_cast<size_t>(level_shapes[l][0]) * 5);
    parts.push_back(levels[l].data());
  }
  parts.push_back(outs[1]);
  distribute(&p->distribute, ins[0], rows, parts, level_shapes);
  const shape_t& map = in_shapes[1];
  const int64_t per_row =
      static_cast<int64_t>(map[1]) * p->roi_align[0].pooled_height * p->roi_align[0].pooled_width;
  float* dst = outs[0];
  for (int l = 0; l < 4; ++l) {
    roi_align(&p->roi_align[l], ins[1 + l], in_shapes[1 + l], levels[l].data(), level_shapes[l][0],
              dst);
    dst += per_row * level_shapes[l][0];
  }
}

// theta, the size list and the image: the affine grid, then sampled.
int affine_grid_sampler_shape(const cpu_affine_grid_sampler_param* p, const shapes_t& ins,
                              shapes_t& outs) {
  if (p == nullptr || ins.size() != 3 || outs.size() != 1) return -1;
  shapes_t grid(1);
  if (affine_grid_shape(&p->generator, {ins[0], ins[1]}, grid) != 0) return -1;
  return grid_sampler_shape(&p->sampler, {ins[2], grid[0]}, outs);
}

void affine_grid_sampler(const cpu_affine_grid_sampler_param* p, const std::vector<float*>& ins,
                         const shapes_t& in_shapes, float* out) {
  shapes_t grid(1);
  affine_grid_shape(&p->generator, {in_shapes[0], in_shapes[1]}, grid);
  std::vector<float> g(static_cast<size_t>(grid[0][0]) * grid[0][1] * grid[0][2] * 2);
  affine_grid(&p->generator, ins[0], g.data());
  grid_sample(&p->sampler, ins[2], in_shapes[2], g.data(), grid[0], out);
}

}  // namespace

bool is_detection_op(int op) {
  return op == CPU_NMS || op == CPU_PYTORCH_ROI_ALIGN || op == CPU_AFFINE_GRID_GENERATOR ||
         op == CPU_GRID_SAMPLER || op == CPU_GENERATE_PROPOSALS || op == CPU_BBOX_TRANSFORM ||
         op == CPU_COLLECT_RPN_PROPOSALS || op == CPU_DISTRIBUTE_FPN_PROPOSALS ||
         op == CPU_DISTRIBUTE_FPN_PROPOSALS_ROI_ALIGN_CONCAT || op == CPU_AFFINE_GRID_SAMPLER;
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
    case CPU_GENERATE_PROPOSALS:
      return proposals_shape(block<cpu_generate_proposals_param>(param, size), ins, outs);
    case CPU_BBOX_TRANSFORM:
      return bbox_transform_shape(block<cpu_bbox_transform_param>(param, size), ins, outs);
    case CPU_COLLECT_RPN_PROPOSALS:
      return collect_shape(block<cpu_collect_rpn_proposals_param>(param, size), ins, outs);
    case CPU_DISTRIBUTE_FPN_PROPOSALS:
      return distribute_shape(block<cpu_distribute_fpn_proposals_param>(param, size), ins, outs);
    case CPU_DISTRIBUTE_FPN_PROPOSALS_ROI_ALIGN_CONCAT:
      return fpn_roi_align_shape(
          block<cpu_distribute_fpn_proposals_roi_align_concat_param>(param, size), ins, outs);
    case CPU_AFFINE_GRID_SAMPLER:
      return affine_grid_sampler_shape(block<cpu_affine_grid_sampler_param>(param, size), ins,
                                       outs);
    default:
      return -1;
  }
}

int detection_dtypes(int op, std::vector<DATA_TYPE_T>& outs) {
  if (!is_detection_op(op)) return -1;
  outs.assign(outs.size(), op == CPU_NMS ? DTYPE_INT32 : DTYPE_FP32);
  // The order-restoring index of the FPN split.
  if (op == CPU_DISTRIBUTE_FPN_PROPOSALS || op == CPU_DISTRIBUTE_FPN_PROPOSALS_ROI_ALIGN_CONCAT)
    outs.back() = DTYPE_INT32;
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
    case CPU_GENERATE_PROPOSALS:
      proposals(static_cast<const cpu_generate_proposals_param*>(param), ins, in_shapes, outs[0],
                outs[1]);
      break;
    case CPU_BBOX_TRANSFORM:
      bbox_transform(static_cast<const cpu_bbox_transform_param*>(param), ins, in_shapes, outs[0],
                     outs[1]);
      break;
    case CPU_COLLECT_RPN_PROPOSALS:
      collect(ins, in_shapes, outs[0], out_shapes[0][0]);
      break;
    case CPU_DISTRIBUTE_FPN_PROPOSALS:
      distribute(static_cast<const cpu_distribute_fpn_proposals_param*>(param), ins[0],
                 in_shapes[0][0], outs, out_shapes);
      break;
    case CPU_DISTRIBUTE_FPN_PROPOSALS_ROI_ALIGN_CONCAT:
      fpn_roi_align(static_cast<const cpu_distribute_fpn_proposals_roi_align_concat_param*>(param),
                    ins, in_shapes, outs);
      break;
    case CPU_AFFINE_GRID_SAMPLER:
      affine_grid_sampler(static_cast<const cpu_affine_grid_sampler_param*>(param), ins, in_shapes,
                          outs[0]);
      break;
    default:
      break;
  }
}

}  // namespace qycpu
