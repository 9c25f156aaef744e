// Registered kernel "cv_multi_crop_resize": cuts equal-sized boxes out of one
// 8-bit image, resizes each bilinearly to a common size and packs it into an
// 8-bit image format. Three phases through the caller's global buffers: the
// image unpacked to three fp32 planes, each box copied out, each box resized
// (unless it already has the output size) and packed.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "backend_assert.h"
#include "cv_resize_warp.h"
#include "registered_kernels.h"
#include "tpu_kernel.h"

namespace {

constexpr uint32_t kBank = 16384;     // one bank of a lane: a row pair of fp32 up to 2048 wide
constexpr uint32_t kQuarter = 65536;  // one of the resize routes' four areas

int align_up(int v, int a) { return (v + a - 1) / a * a; }

// A (1, pairs, 2, w) slice of row pairs, row pair p on NPU p mod 64.
dim4 pair_stride(int w, data_type_t dtype) {
  const int c = align_up(2 * w, tpu_eu_num(dtype));
  return dim4{c, c, w, 1};
}

// dst = src x 1.0 for a (1, pairs, 2, n) block: spreads one chroma sample
// over the two rows (h step 0 in the source) and a column of two.
void spread_pairs(uint32_t dst, uint32_t src, int pairs, int n, const dim4& src_stride, int w) {
  const dim4 shape{1, pairs, 2, n};
  const dim4 full = pair_stride(w, DT_FP32);
  const dim4 dst_stride{full.n, full.c, w, 2};
  for (uint32_t col = 0; col < 2; ++col)
    tpu_bdc_fp_mul_C(dst + 4 * col, src, cv_f32_bits(1.f), &shape, &dst_stride, &src_stride,
                     DT_FP32);
}

void cast_pairs(uint32_t dst, uint32_t src, int pairs, int w, data_type_t to, data_type_t from,
                ROUND_MODE mode) {
  const dim4 shape{1, pairs, 2, w};
  const dim4 ds = pair_stride(w, to), ss = pair_stride(w, from);
  tpu_bdc_cast(dst, src, &shape, &ds, &ss, to, from, mode);
}

// Loads a row-pair slice of bytes at `local` (u8) and leaves it as fp32 at `f32`.
void load_pairs_f32(uint32_t local, uint32_t f32, uint64_t global, int pairs, int w) {
  const dim4 shape{1, pairs, 2, w};
  const dim4 ls = pair_stride(w, DT_UINT8);
  tpu_gdma_cpy_S2L(local, global, &shape, &ls, nullptr, DT_UINT8);
  cast_pairs(f32, local, pairs, w, DT_FP32, DT_UINT8, RM_HALF_TO_EVEN);
}

void store_pairs(uint64_t global, uint32_t local, int pairs, int w, data_type_t dtype) {
  const dim4 shape{1, pairs, 2, w};
  const dim4 ls = pair_stride(w, dtype);
  tpu_gdma_cpy_L2S(global, local, &shape, nullptr, &ls, dtype);
}

// Loads `pairs` chroma rows of n bytes (one per row pair) and leaves them as fp32.
void load_chroma_f32(uint32_t local, uint32_t f32, uint64_t global, int pairs, int n) {
  const dim4 shape{1, pairs, 1, n};
  const int cb = align_up(n, 64), cf = align_up(n, 16);
  const dim4 bs{cb, cb, n, 1}, fs{cf, cf, n, 1};
  tpu_gdma_cpy_S2L(local, global, &shape, &bs, nullptr, DT_UINT8);
  tpu_bdc_cast(f32, local, &shape, &fs, &bs, DT_FP32, DT_UINT8, RM_HALF_TO_EVEN);
}

// Phase 1: the image as three fp32 planes at staging.
void unpack_to_staging(const cv_multi_crop_resize_param_t& p) {
  const int H = p.height, W = p.width;
  const int S = 2 * std::min(64, H / 2);
  if (S == 0) return;  // no whole row pair
  const uint64_t plane = static_cast<uint64_t>(H) * W;
  for (int first = 0; first < H; first += S) {
    const int pairs = std::min(S, H - first) / 2;
    if (pairs == 0) break;
    const uint64_t D = static_cast<uint64_t>(first) * W;
    load_pairs_f32(0, 3 * kBank, p.input_addr + D, pairs, W);
    store_pairs(p.staging_addr + D * 4, 3 * kBank, pairs, W, DT_FP32);
    if (p.input_format == 8) {
      for (uint32_t k = 1; k <= 2; ++k) {
        load_pairs_f32(k * kBank, (3 + k) * kBank, p.input_addr + k * plane + D, pairs, W);
        store_pairs(p.staging_addr + (k * plane + D) * 4, (3 + k) * kBank, pairs, W, DT_FP32);
      }
    } else if (p.input_format == 0) {
      const int n = W / 2;
      const int cf = align_up(n, 16);
      const dim4 src_stride{cf, cf, 0, 1};
      load_chroma_f32(kBank, 4 * kBank, p.input_u_addr + D / 4, pairs, n);
      load_chroma_f32(2 * kBank, 5 * kBank, p.input_v_addr + D / 4, pairs, n);
      spread_pairs(kBank, 4 * kBank, pairs, n, src_stride, W);
      spread_pairs(2 * kBank, 5 * kBank, pairs, n, src_stride, W);
    } else if (p.input_format == 3) {
      const int n = W / 2;
      const int cf = align_up(W, 16);
      const dim4 src_stride{cf, cf, 0, 2};  // U at even samples, V at odd
      load_chroma_f32(kBank, 4 * kBank, p.input_u_addr + D / 2, pairs, W);
      spread_pairs(kBank, 4 * kBank, pairs, n, src_stride, W);
      spread_pairs(2 * kBank, 4 * kBank + 4, pairs, n, src_stride, W);
    }
    if (p.input_format == 0 || p.input_format == 3)
      for (uint32_t k = 1; k <= 2; ++k)
        store_pairs(p.staging_addr + (k * plane + D) * 4, k * kBank, pairs, W, DT_FP32);
  }
}

// Source position of output index j: the two taps and their weights.
struct Tap {
  int i0, i1;
  float w0, w1;
};

Tap tap_of(int j, int src_n, int dst_n) {
  const float scale = dst_n >= 2 ? static_cast<float>(src_n) / static_cast<float>(dst_n) : 0.f;
  const float x = static_cast<float>(scale * (j + 0.5) - 0.5);
  if (x <= 0) return Tap{0, 0, 1.f, 0.f};
  const int i0 = std::min(static_cast<int>(std::floor(x)), src_n - 1);
  const float f = x - static_cast<float>(i0);
  return Tap{i0, i0 + 1 < src_n ? i0 + 1 : i0, 1.f - f, f};
}

// dst = w0 x a + w1 x b over one shape; a weight of 1 is a copy, a zero term is left out.
void blend(uint32_t dst, uint32_t a, uint32_t b, float w0, float w1, const dim4& shape,
           const dim4& dst_stride, const dim4& src_stride) {
  if (w0 == 1.f && w1 == 0.f) {
    tpu_bdc_cpy(dst, a, &shape, &dst_stride, &src_stride, DT_FP32);
    return;
  }
  tpu_bdc_fp_mul_C(dst, a, cv_f32_bits(w0), &shape, &dst_stride, &src_stride, DT_FP32);
  if (w1 != 0.f) tpu_bdc_fp32_mac_C(dst, b, w1, &shape, &dst_stride, &src_stride);
}

// Row-major rows x w block in one lane.
dim4 rows_stride(int rows, int w) { return dim4{rows * w, rows * w, w, 1}; }

// A pass of a resize route: `n` source rows from `lo` in, `rows` output
// rows from `first` out.
struct ResizePass {
  int first, rows, lo, n;
};

// Source rows ping-pong between the first two quarters: the next pass's
// rows load beside the current pass's arithmetic (x results in the third
// quarter, output rows in the fourth), then the output rows are stored.
template <typename Compute>
void run_resize_passes(const std::vector<ResizePass>& passes, uint64_t dst, uint64_t src, int sw,
                       int dw, Compute compute) {
  const uint32_t in[2] = {0, kQuarter};
  const auto load = [&](size_t k) {
    const dim4 shape{1, 1, passes[k].n, sw};
    const dim4 stride = rows_stride(passes[k].n, sw);
    tpu_gdma_cpy_S2L(in[k % 2], src + static_cast<uint64_t>(passes[k].lo) * sw * 4, &shape, &stride,
                     nullptr, DT_FP32);
  };
  if (!passes.empty()) load(0);
  for (size_t k = 0; k < passes.size(); ++k) {
    tpu_parallel_start();
    if (k + 1 < passes.size()) load(k + 1);
    compute(passes[k], in[k % 2], 2 * kQuarter, 3 * kQuarter);
    tpu_parallel_end();
    const dim4 out_shape{1, 1, passes[k].rows, dw};
    const dim4 out_stride = rows_stride(passes[k].rows, dw);
    tpu_gdma_cpy_L2S(dst + static_cast<uint64_t>(passes[k].first) * dw * 4, 3 * kQuarter,
                     &out_shape, nullptr, &out_stride, DT_FP32);
  }
}

// General route, one plane: as many output rows a pass as fit a quarter,
// fewer when the source rows they need do not fit; along x one column at a
// time, then along y one row at a time.
void resize_plane_general(uint64_t dst, uint64_t src, int sh, int sw, int dh, int dw) {
  std::vector<ResizePass> passes;
  for (int r0 = 0; r0 < dh;) {
    int rows = std::max(1, std::min(dh - r0, static_cast<int>(kQuarter / 4) / dw));
    int lo = 0, n = 0;
    for (;; --rows) {
      lo = tap_of(r0, sh, dh).i0;
      n = tap_of(r0 + rows - 1, sh, dh).i1 - lo + 1;
      if (rows == 1 || (static_cast<uint64_t>(n) * sw * 4 <= kQuarter &&
                        static_cast<uint64_t>(n) * dw * 4 <= kQuarter))
        break;
    }
    passes.push_back(ResizePass{r0, rows, lo, n});
    r0 += rows;
  }
  run_resize_passes(
      passes, dst, src, sw, dw, [&](const ResizePass& p, uint32_t a0, uint32_t a1, uint32_t a2) {
        const dim4 ss = rows_stride(p.n, sw), xs = rows_stride(p.n, dw);
        const dim4 column{1, 1, p.n, 1};
        for (int j = 0; j < dw; ++j) {
          const Tap t = tap_of(j, sw, dw);
          blend(a1 + 4u * j, a0 + 4u * t.i0, a0 + 4u * t.i1, t.w0, t.w1, column, xs, ss);
        }
        const dim4 row{1, 1, 1, dw};
        const dim4 ys = rows_stride(p.rows, dw);
        for (int r = 0; r < p.rows; ++r) {
          const Tap t = tap_of(p.first + r, sh, dh);
          blend(a2 + 4u * r * dw, a1 + 4u * (t.i0 - p.lo) * dw, a1 + 4u * (t.i1 - p.lo) * dw, t.w0,
                t.w1, row, ys, xs);
        }
      });
}

// Exact enlargement by 2: every output pixel from its four nearest source
// pixels, 0.75 and 0.25 per direction, the edges copied; strided commands
// over whole rows and columns instead of one per column.
void resize_plane_2x(uint64_t dst, uint64_t src, int sh, int sw) {
  const int dw = 2 * sw;
  int rows = std::max(1, static_cast<int>(kQuarter / 16) / sw);  // source rows per pass
  while (rows > 1 && static_cast<uint64_t>(rows + 2) * dw * 4 > kQuarter) --rows;
  std::vector<ResizePass> passes;
  for (int s0 = 0; s0 < sh; s0 += rows) {
    const int s1 = std::min(sh, s0 + rows);
    const int lo = std::max(0, s0 - 1), hi = std::min(sh - 1, s1);
    passes.push_back(ResizePass{2 * s0, 2 * (s1 - s0), lo, hi - lo + 1});
  }
  run_resize_passes(
      passes, dst, src, sw, dw, [&](const ResizePass& p, uint32_t a0, uint32_t a1, uint32_t a2) {
        const int s0 = p.first / 2, s1 = s0 + p.rows / 2, lo = p.lo, n = p.n;
        const dim4 ss = rows_stride(n, sw);
        // Along x: column 2k from k - 1 and k, column 2k + 1 from k and k + 1.
        const dim4 xs = rows_stride(n, dw);
        const dim4 xs2{xs.n, xs.c, dw, 2};
        const dim4 edge{1, 1, n, 1};
        tpu_bdc_cpy(a1, a0, &edge, &xs, &ss, DT_FP32);
        tpu_bdc_cpy(a1 + 4u * (dw - 1), a0 + 4u * (sw - 1), &edge, &xs, &ss, DT_FP32);
        if (sw > 1) {
          const dim4 inner{1, 1, n, sw - 1};
          blend(a1 + 8, a0, a0 + 4, 0.25f, 0.75f, inner, xs2, ss);
          blend(a1 + 4, a0, a0 + 4, 0.75f, 0.25f, inner, xs2, ss);
        }
        // Along y: output row 2k from source rows k - 1 and k, 2k + 1 from k and k + 1.
        const dim4 ys = rows_stride(p.rows, dw);
        const dim4 ys2{ys.n, ys.c, 2 * dw, 1};
        const dim4 xrow{xs.n, xs.c, dw, 1};
        const dim4 one_row{1, 1, 1, dw};
        const int even_first = std::max(s0, 1);
        if (s0 == 0) tpu_bdc_cpy(a2, a1, &one_row, &ys, &xrow, DT_FP32);
        if (s1 > even_first) {
          const dim4 shape{1, 1, s1 - even_first, dw};
          blend(a2 + 4u * (2 * (even_first - s0)) * dw, a1 + 4u * (even_first - 1 - lo) * dw,
                a1 + 4u * (even_first - lo) * dw, 0.25f, 0.75f, shape, ys2, xrow);
        }
        const int odd_end = std::min(s1, sh - 1);
        if (odd_end > s0) {
          const dim4 shape{1, 1, odd_end - s0, dw};
          blend(a2 + 4u * dw, a1 + 4u * (s0 - lo) * dw, a1 + 4u * (s0 + 1 - lo) * dw, 0.75f, 0.25f,
                shape, ys2, xrow);
        }
        if (s1 == sh)
          tpu_bdc_cpy(a2 + 4u * (p.rows - 1) * dw, a1 + 4u * (sh - 1 - lo) * dw, &one_row, &ys,
                      &xrow, DT_FP32);
      });
}

// Sums each 2 x 2 block of the (1, pairs, 2, w) fp32 slice at `src` and scales
// by 0.25: (1, pairs, 1, w / 2) at `dst`; `tmp` holds the row sums.
void average_blocks(uint32_t dst, uint32_t src, uint32_t tmp, int pairs, int w) {
  const dim4 ps = pair_stride(w, DT_FP32);
  const int cw = align_up(w, 16), ch = align_up(w / 2, 16);
  const dim4 rows_shape{1, pairs, 1, w};
  const dim4 sum_stride{cw, cw, w, 1};
  tpu_bdc_fp_add(tmp, src, src + 4u * w, &rows_shape, &sum_stride, &ps, &ps, DT_FP32);
  const dim4 half_shape{1, pairs, 1, w / 2};
  const dim4 half_stride{ch, ch, w / 2, 1};
  const dim4 pick{cw, cw, w, 2};
  tpu_bdc_fp_add(dst, tmp, tmp + 4, &half_shape, &half_stride, &pick, &pick, DT_FP32);
  tpu_bdc_fp_mul_C(dst, dst, cv_f32_bits(0.25f), &half_shape, &half_stride, &half_stride, DT_FP32);
}

}  // namespace

// Bilinear resize with half-pixel centres of `channels` fp32 planes.
void tpu_kernel_interp_resize(uint64_t dst, uint64_t src, int channels, int sh, int sw, int dh,
                              int dw) {
  const uint64_t src_plane = static_cast<uint64_t>(sh) * sw * 4;
  const uint64_t dst_plane = static_cast<uint64_t>(dh) * dw * 4;
  const bool twice = dh == 2 * sh && dw == 2 * sw;
  for (int c = 0; c < channels; ++c) {
    if (twice)
      resize_plane_2x(dst + c * dst_plane, src + c * src_plane, sh, sw);
    else
      resize_plane_general(dst + c * dst_plane, src + c * src_plane, sh, sw, dh, dw);
  }
}

// Three fp32 planes of rows x cols into 8-bit planes of `format`.
void tpu_kernel_image_convert_from_float_to_dst_format(uint64_t src, const uint64_t out[3],
                                                       int rows, int cols, int format) {
  const int S = 2 * std::min(64, rows / 2);
  if (S == 0) return;  // no whole row pair
  const uint64_t plane = static_cast<uint64_t>(rows) * cols * 4;
  const int half = cols / 2;
  for (int first = 0; first < rows; first += S) {
    const int pairs = std::min(S, rows - first) / 2;
    if (pairs == 0) break;
    const uint64_t D = static_cast<uint64_t>(first) * cols;
    const dim4 shape{1, pairs, 2, cols};
    const dim4 fs = pair_stride(cols, DT_FP32);
    // Plane 0, and planes 1 and 2 of the full-plane format, one to one.
    for (int k = 0; k < (format == 8 ? 3 : 1); ++k) {
      tpu_gdma_cpy_S2L(3 * kBank, src + k * plane + D * 4, &shape, &fs, nullptr, DT_FP32);
      cast_pairs(0, 3 * kBank, pairs, cols, DT_UINT8, DT_FP32, RM_HALF_AWAY_FROM_ZERO);
      store_pairs(out[k] + D, 0, pairs, cols, DT_UINT8);
    }
    if (format != 0 && format != 3) continue;
    const uint32_t avg[2] = {5 * kBank, 6 * kBank};
    for (int k = 0; k < 2; ++k) {
      tpu_gdma_cpy_S2L(3 * kBank, src + (k + 1) * plane + D * 4, &shape, &fs, nullptr, DT_FP32);
      average_blocks(avg[k], 3 * kBank, 4 * kBank, pairs, cols);
    }
    const int ch = align_up(half, 16);
    const dim4 half_shape{1, pairs, 1, half};
    const dim4 half_stride{ch, ch, half, 1};
    if (format == 0) {
      const int cb = align_up(half, 64);
      const dim4 byte_stride{cb, cb, half, 1};
      for (int k = 0; k < 2; ++k) {
        tpu_bdc_cast(kBank, avg[k], &half_shape, &byte_stride, &half_stride, DT_UINT8, DT_FP32,
                     RM_HALF_AWAY_FROM_ZERO);
        tpu_gdma_cpy_L2S(out[k + 1] + D / 4, kBank, &half_shape, nullptr, &byte_stride, DT_UINT8);
      }
    } else {
      const int cb = align_up(cols, 64);
      const dim4 inter{cb, cb, cols, 2};  // U at even bytes, V at odd
      for (uint32_t k = 0; k < 2; ++k)
        tpu_bdc_cast(kBank + k, avg[k], &half_shape, &inter, &half_stride, DT_UINT8, DT_FP32,
                     RM_HALF_AWAY_FROM_ZERO);
      const dim4 row_shape{1, pairs, 1, 2 * half};
      const dim4 row_stride{cb, cb, cols, 1};
      tpu_gdma_cpy_L2S(out[1] + D / 2, kBank, &row_shape, nullptr, &row_stride, DT_UINT8);
    }
  }
}

extern "C" void cv_multi_crop_resize(void* param) {
  const auto* rec = static_cast<const cv_multi_crop_resize_param_t*>(param);
  cv_multi_crop_resize_param_t p;
  std::memcpy(&p, rec, sizeof(p));
  tpu_initialize();
  unpack_to_staging(p);
  tpu_poll();
  // The record has room for ten boxes: a larger count would read past it.
  const int box_num = p.box_num;
  QY_API_ASSERT(box_num >= 0 && box_num <= 10);
  const int boxes = std::max(0, std::min(box_num, 10));
  bool valid[10] = {};
  const int in_channels = p.input_format == 14 ? 1 : 3;
  const uint64_t plane = static_cast<uint64_t>(p.height) * p.width;
  for (int i = 0; i < boxes; ++i) {
    if (p.crop_h > 65535 || p.crop_w > 65535) {
      std::printf("tpu_kernel_crop_tensor parameters invalid\n");
      continue;
    }
    valid[i] = true;
    const dim4 shape{1, in_channels, p.crop_h, p.crop_w};
    const dim4 src_stride{static_cast<int>(3 * plane), static_cast<int>(plane), p.width, 1};
    const int64_t offset = static_cast<int64_t>(p.width) * p.crop_y[i] + p.crop_x[i];
    tpu_gdma_cpy_S2S(p.crop_addr[i], p.staging_addr + static_cast<uint64_t>(offset * 4), &shape,
                     nullptr, &src_stride, DT_FP32);
  }
  tpu_poll();
  const int out_channels = p.output_format == 14 ? 1 : 3;
  for (int i = 0; i < boxes; ++i) {
    if (!valid[i]) continue;  // nothing was cropped into its buffer
    const uint64_t out[3] = {p.output0_addr[i], p.output1_addr[i], p.output2_addr[i]};
    uint64_t packed = p.crop_addr[i];
    if (p.crop_h != p.dst_h || p.crop_w != p.dst_w) {
      tpu_kernel_interp_resize(p.resize_addr[i], p.crop_addr[i], out_channels, p.crop_h, p.crop_w,
                               p.dst_h, p.dst_w);
      tpu_poll();
      packed = p.resize_addr[i];
    }
    tpu_kernel_image_convert_from_float_to_dst_format(packed, out, p.dst_h, p.dst_w,
                                                      p.output_format);
  }
  tpu_poll();
}

TPU_KERNEL_REGISTER(cv_multi_crop_resize)
