// DEFORM_GATHER: for every output position (ho, wo) and kernel tap (i, j),
// the input is sampled bilinearly at (ho * stride_h - pad_t + i * dh + dy,
// wo * stride_w - pad_l + j * dw + dx), with the offset pair (dy, dx) of the
// channel's offset group, zeros outside the input, and scaled by the tap's
// mask when modulated. The value lands at (ho * kh + i, wo * kw + j), so a
// convolution with stride = kernel over the result is the deformable one.
#include "qycpu_deform_gather.h"

#include <cmath>
#include <cstdint>

#include "qycpu_params.h"

namespace {

const cpu_deform_gather_param* deform_record(const void* param, size_t size) {
  return param != nullptr && size == sizeof(cpu_deform_gather_param)
             ? static_cast<const cpu_deform_gather_param*>(param)
             : nullptr;
}

// Zero outside (-1, extent) on either axis; corners outside the input
// count as zero.
float bilinear(const float* plane, int height, int width, float y, float x) {
  if (y <= -1 || y >= height || x <= -1 || x >= width) return 0.0f;
  const int y0 = static_cast<int>(std::floor(y));
  const int x0 = static_cast<int>(std::floor(x));
  const float ly = y - y0, lx = x - x0;
  const float hy = 1.0f - ly, hx = 1.0f - lx;
  auto at = [&](int yy, int xx) {
    return yy >= 0 && yy < height && xx >= 0 && xx < width ? plane[yy * width + xx] : 0.0f;
  };
  return hy * hx * at(y0, x0) + hy * lx * at(y0, x0 + 1) + ly * hx * at(y0 + 1, x0) +
         ly * lx * at(y0 + 1, x0 + 1);
}

int out_extent(int in, int pad_a, int pad_b, int k, int d, int s) {
  const int64_t span =
      static_cast<int64_t>(in) + pad_a + pad_b - (static_cast<int64_t>(d) * (k - 1) + 1);
  return span < 0 ? -1 : static_cast<int>(span / s + 1);
}

}  // namespace

int qycpu_deform_gather_shape(const void* param, size_t size,
                              const std::vector<std::vector<int>>& ins,
                              std::vector<std::vector<int>>& outs) {
  const cpu_deform_gather_param* p = deform_record(param, size);
  if (p == nullptr || outs.size() != 1 || ins.size() != (p->modulated ? 3u : 2u)) return -1;
  for (const auto& s : ins) {
    if (s.size() != 4) return -1;
  }
  if (p->kh <= 0 || p->kw <= 0 || p->stride_h <= 0 || p->stride_w <= 0 || p->dh <= 0 ||
      p->dw <= 0 || p->deform_groups <= 0 || ins[0][1] % p->deform_groups != 0) {
    return -1;
  }
  const int n = ins[0][0], c = ins[0][1];
  const int ho = out_extent(ins[0][2], p->pad_t, p->pad_b, p->kh, p->dh, p->stride_h);
  const int wo = out_extent(ins[0][3], p->pad_l, p->pad_r, p->kw, p->dw, p->stride_w);
  if (ho <= 0 || wo <= 0) return -1;
  const int64_t taps = static_cast<int64_t>(p->deform_groups) * p->kh * p->kw;
  if (ins[1] != std::vector<int>{n, static_cast<int>(2 * taps), ho, wo}) return -1;
  if (p->modulated && ins[2] != std::vector<int>{n, static_cast<int>(taps), ho, wo}) return -1;
  const int64_t oh = static_cast<int64_t>(ho) * p->kh, ow = static_cast<int64_t>(wo) * p->kw;
  if (oh > INT32_MAX || ow > INT32_MAX) return -1;
  outs[0] = {n, c, static_cast<int>(oh), static_cast<int>(ow)};
  return 0;
}

void qycpu_deform_gather(const void* param, const std::vector<float*>& inputs,
                         const std::vector<std::vector<int>>& input_shapes, float* output) {
  const cpu_deform_gather_param* p = static_cast<const cpu_deform_gather_param*>(param);
  const int n = input_shapes[0][0], c = input_shapes[0][1];
  const int h = input_shapes[0][2], w = input_shapes[0][3];
  const int ho = input_shapes[1][2], wo = input_shapes[1][3];
  const int kh = p->kh, kw = p->kw, taps = kh * kw;
  const int group_c = c / p->deform_groups;
  const int64_t out_w = static_cast<int64_t>(wo) * kw;
  const int64_t out_plane = static_cast<int64_t>(ho) * kh * out_w;
  const int64_t pos = static_cast<int64_t>(ho) * wo;
  for (int b = 0; b < n; ++b) {
    for (int ch = 0; ch < c; ++ch) {
      const int g = ch / group_c;
      const float* plane = inputs[0] + (static_cast<int64_t>(b) * c + ch) * h * w;
      const float* off =
          inputs[1] + (static_cast<int64_t>(b) * 2 * p->deform_groups + 2 * g) * taps * pos;
      const float* mask =
          p->modulated ? inputs[2] + (static_cast<int64_t>(b) * p->deform_groups + g) * taps * pos
                       : nullptr;
      float* dst = output + (static_cast<int64_t>(b) * c + ch) * out_plane;
      for (int i = 0; i < kh; ++i) {
        for (int j = 0; j < kw; ++j) {
          const int t = i * kw + j;
          for (int y = 0; y < ho; ++y) {
            for (int x = 0; x < wo; ++x) {
              const int64_t at = static_cast<int64_t>(y) * wo + x;
              const float sy = static_cast<float>(y * p->stride_h - p->pad_t + i * p->dh) +
                               off[(2 * t) * pos + at];
              const float sx = static_cast<float>(x * p->stride_w - p->pad_l + j * p->dw) +
                               off[(2 * t + 1) * pos + at];
              float v = bilinear(plane, h, w, sy, sx);
              if (mask != nullptr) v *= mask[t * pos + at];
              dst[(static_cast<int64_t>(y) * kh + i) * out_w + static_cast<int64_t>(x) * kw + j] =
                  v;
            }
          }
        }
      }
    }
  }
}
