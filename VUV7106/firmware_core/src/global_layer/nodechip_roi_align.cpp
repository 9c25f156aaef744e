// ROI align, plain and position-sensitive, for FP32, FP16 and BF16 maps.
// Every bin averages bilinearly interpolated samples. The interpolation is
// separable: a bin's value is Wy F Wx^T, with Wy the summed row weights of
// its samples along h and Wx the column weights along w (the sample count
// folded into Wx). Each tile of bins loads the rectangle of the map its
// samples touch, widens it to FP32 and runs the two weighted sums on the
// tensor engine (rows first, then columns), in a store / compute / load
// pipeline over the tiles of one region.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "backend_kernels.h"
#include "roi_kernel_util.h"
#include "roi_limits.h"
#include "row_slice_pipeline.h"

using namespace roi_kernel;

namespace {

const char kSource[] = "firmware_core/src/global_layer/nodechip_roi_align";
const char kRegionLoop[] = "nodechip_roi_align_parallel";

void region_check(bool ok, int line, const char* cond) {
  api_check(ok, kSource, kRegionLoop, line, cond);
}

// Weights of the consecutive map lines lo .. lo + w.size() - 1 for one bin
// along one axis.
struct AxisWeights {
  int lo = 0;
  std::vector<float> w;
  int hi() const { return lo + static_cast<int>(w.size()) - 1; }
};

// A sample contributes only inside [-1, size] (not a number: never).
bool filter_by_idx(float y, int size) { return y >= -1.0f && y <= static_cast<float>(size); }

// Sample positions start + p * bin + (k + 0.5) * step of every bin p, each
// turned into its two line weights. A sample beyond the map (below -1 or
// above size) contributes 0 but still counts in the average; a sample in
// [-1, 0] takes line 0 and one at or past size - 1 the last line.
std::vector<AxisWeights> gen_pp(float start, float bin, int grid, int bins, int size, float scale) {
  std::vector<AxisWeights> out(static_cast<size_t>(bins));
  if (grid <= 0) return out;
  const float step = bin / static_cast<float>(grid);
  for (int p = 0; p < bins; ++p) {
    std::vector<std::pair<int, float>> terms;
    for (int k = 0; k < grid; ++k) {
      float y = start + static_cast<float>(p) * bin + (static_cast<float>(k) + 0.5f) * step;
      if (!filter_by_idx(y, size)) continue;
      if (y <= 0.0f) y = 0.0f;
      int lo = static_cast<int>(y), hi;
      float l;
      if (lo >= size - 1) {
        lo = hi = size - 1;
        l = 0.0f;
      } else {
        hi = lo + 1;
        l = y - static_cast<float>(lo);
      }
      terms.emplace_back(lo, (1.0f - l) * scale);
      terms.emplace_back(hi, l * scale);
    }
    if (terms.empty()) continue;
    int lo = terms[0].first, hi = terms[0].first;
    for (const auto& t : terms) lo = std::min(lo, t.first), hi = std::max(hi, t.first);
    out[p].lo = lo;
    out[p].w.assign(static_cast<size_t>(hi - lo + 1), 0.0f);
    for (const auto& t : terms) out[p].w[t.first - lo] += t.second;
  }
  return out;
}

// First and last line the bins [p0, p0 + n) touch; last < first when none.
void span_of(const std::vector<AxisWeights>& a, int p0, int n, int* first, int* last) {
  *first = 1, *last = 0;
  for (int p = p0; p < p0 + n; ++p) {
    if (a[p].w.empty()) continue;
    if (*first > *last) {
      *first = a[p].lo, *last = a[p].hi();
    } else {
      *first = std::min(*first, a[p].lo), *last = std::max(*last, a[p].hi());
    }
  }
}

// One region's geometry and its per-axis weights.
struct Region {
  int gh = 0, gw = 0;
  float bin_h = 0, bin_w = 0;
  std::vector<AxisWeights> wy, wx;  // per bin row / bin column
};

// A tile: output channels [c0, c0 + ch) of bin rows [ph0, ph0 + nh) and
// columns [pw0, pw0 + nw); its input channels start at in_c0 with the
// given step; the map rectangle rows [r0, r0 + hr), columns [x0, x0 + wr).
struct Tile {
  int c0, ch, ph0, nh, pw0, nw;
  int64_t in_c0, in_cstep;
  int r0, hr, x0, wr;
  bool none;  // no sample of the tile lies on the map
};

struct Areas {
  uint32_t load[2], f32, g, o32, out[2];
};

class RegionRun {
 public:
  RegionRun(uint64_t image, uint64_t output, int h, int w, int ph, int pw, data_type_t dtype)
      : image_(image),
        output_(output),
        h_(h),
        w_(w),
        ph_(ph),
        pw_(pw),
        dtype_(dtype),
        es_(tpu_data_type_size(dtype)),
        eu_(tpu_eu_num(dtype)) {}

  // Per-lane bytes of the areas for tiles of at most hr x wr map elements
  // and nh x nw bins, cs channels per lane; sets the layout.
  int64_t layout(int hr, int wr, int nh, int nw, int cs, Areas* a) const {
    const bool wide = dtype_ == DT_FP32;
    const int64_t load = align_up(cs * align_up(int64_t(hr) * wr, eu_) * es_, 64);
    const int64_t f32 = wide ? 0 : align_up(cs * align_up(int64_t(hr) * wr, 16) * 4, 64);
    const int64_t g = align_up(cs * align_up(int64_t(nh) * wr, 16) * 4, 64);
    const int64_t o32 = wide ? 0 : align_up(cs * align_up(int64_t(nh) * nw, 16) * 4, 64);
    const int64_t out = align_up(cs * align_up(int64_t(nh) * nw, eu_) * es_, 64);
    const int64_t total = 2 * load + f32 + g + o32 + 2 * out;
    if (a != nullptr && total <= tpu_local_mem_size_per_npu()) {
      a->load[0] = 0;
      a->load[1] = static_cast<uint32_t>(load);
      a->f32 = static_cast<uint32_t>(2 * load);
      a->g = static_cast<uint32_t>(2 * load + f32);
      a->o32 = static_cast<uint32_t>(2 * load + f32 + g);
      a->out[0] = static_cast<uint32_t>(2 * load + f32 + g + o32);
      a->out[1] = static_cast<uint32_t>(2 * load + f32 + g + o32 + out);
    }
    return total;
  }

  // calc_rect_grid__bilinear_interp: the interpolation and averaging of
  // one loaded tile into its output area.
  void calc_rect_grid__bilinear_interp(const Region& r, const Tile& t, const Areas& a, int p) {
    if (t.none) {
      const dim4 shape{1, t.ch, t.nh, t.nw};
      tpu_bdc_set_C(a.out[p], value_of(0.0f, dtype_), &shape, nullptr, dtype_);
      return;
    }
    const int64_t plane = int64_t(t.hr) * t.wr;
    const int f_cs = static_cast<int>(align_up(plane, 16));
    uint32_t f = a.load[p];
    if (dtype_ != DT_FP32) {
      const dim4 shape{1, t.ch, t.hr, t.wr};
      const dim4 ds{0, f_cs, t.wr, 1};
      const dim4 ss{0, static_cast<int>(align_up(plane, eu_)), t.wr, 1};
      tpu_bdc_cast(a.f32, a.load[p], &shape, &ds, &ss, DT_FP32, dtype_, RM_HALF_TO_EVEN);
      f = a.f32;
    }
    // Along h: G[:, i, :] = sum over rows y of wy * F[:, y, :].
    const int g_cs = static_cast<int>(align_up(int64_t(t.nh) * t.wr, 16));
    const dim4 gs{0, g_cs, t.wr, 1}, fs{0, f_cs, t.wr, 1};
    const dim4 g_all{1, t.ch, t.nh, t.wr};
    tpu_bdc_set_C(a.g, value_of(0.0f, DT_FP32), &g_all, &gs, DT_FP32);
    const dim4 row{1, t.ch, 1, t.wr};
    for (int i = 0; i < t.nh; ++i) {
      const AxisWeights& wy = r.wy[t.ph0 + i];
      const uint32_t g = a.g + static_cast<uint32_t>(i * t.wr * 4);
      for (size_t k = 0; k < wy.w.size(); ++k) {
        if (wy.w[k] == 0.0f) continue;
        const uint32_t src =
            f + static_cast<uint32_t>((wy.lo + static_cast<int>(k) - t.r0) * t.wr * 4);
        tpu_bdc_fp32_mac_C(g, src, wy.w[k], &row, &gs, &fs);
      }
    }
    // Along w: O[:, :, j] = sum over columns x of wx * G[:, :, x].
    const uint32_t o_base = dtype_ == DT_FP32 ? a.out[p] : a.o32;
    const int o_cs = static_cast<int>(align_up(int64_t(t.nh) * t.nw, 16));
    const dim4 os{0, o_cs, t.nw, 1};
    const dim4 o_all{1, t.ch, t.nh, t.nw};
    tpu_bdc_set_C(o_base, value_of(0.0f, DT_FP32), &o_all, &os, DT_FP32);
    const dim4 col{1, t.ch, t.nh, 1};
    for (int j = 0; j < t.nw; ++j) {
      const AxisWeights& wx = r.wx[t.pw0 + j];
      const uint32_t o = o_base + static_cast<uint32_t>(j * 4);
      for (size_t k = 0; k < wx.w.size(); ++k) {
        if (wx.w[k] == 0.0f) continue;
        const uint32_t src = a.g + static_cast<uint32_t>((wx.lo + static_cast<int>(k) - t.x0) * 4);
        tpu_bdc_fp32_mac_C(o, src, wx.w[k], &col, &os, &gs);
      }
    }
    if (dtype_ != DT_FP32) {
      const dim4 shape{1, t.ch, t.nh, t.nw};
      const dim4 ds{0, static_cast<int>(align_up(int64_t(t.nh) * t.nw, eu_)), t.nw, 1};
      const dim4 ss{0, o_cs, t.nw, 1};
      tpu_bdc_cast(a.out[p], a.o32, &shape, &ds, &ss, dtype_, DT_FP32, RM_HALF_TO_EVEN);
    }
  }

  void load(const Tile& t, const Areas& a, int p) const {
    if (t.hr <= 0 || t.wr <= 0) return;
    const dim4 shape{1, t.ch, t.hr, t.wr};
    const dim4 src{0, static_cast<int>(t.in_cstep * h_ * w_), w_, 1};
    const uint64_t at = image_ + static_cast<uint64_t>((t.in_c0 * h_ + t.r0) * w_ + t.x0) * es_;
    tpu_gdma_cpy_S2L(a.load[p], at, &shape, nullptr, &src, dtype_);
  }

  void store(const Tile& t, const Areas& a, int p) const {
    const dim4 shape{1, t.ch, t.nh, t.nw};
    const dim4 dst{0, ph_ * pw_, pw_, 1};
    const uint64_t at =
        output_ + static_cast<uint64_t>(((int64_t(t.c0) * ph_ + t.ph0) * pw_ + t.pw0) * es_);
    tpu_gdma_cpy_L2S(at, a.out[p], &shape, &dst, nullptr, dtype_);
  }

  // Fills in the map rectangle of a tile from the weights of its bins.
  void rect(const Region& r, Tile* t) const {
    int y0, y1, x0, x1;
    span_of(r.wy, t->ph0, t->nh, &y0, &y1);
    span_of(r.wx, t->pw0, t->nw, &x0, &x1);
    t->none = y1 < y0 || x1 < x0;
    if (t->none) {
      // No sample of the tile lies on the map: its block is 0, the one
      // element loaded keeps the pipeline regular.
      y0 = y1 = 0;
      x0 = x1 = 0;
    }
    t->r0 = y0, t->hr = y1 - y0 + 1, t->x0 = x0, t->wr = x1 - x0 + 1;
  }

  void run(const Region& r, const std::vector<Tile>& tiles, const Areas& a) {
    row_slice_pipeline(
        static_cast<int64_t>(tiles.size()), [&](int k) { store(tiles[k], a, k % 2); },
        [&](int k) { calc_rect_grid__bilinear_interp(r, tiles[k], a, k % 2); },
        [&](int k) { load(tiles[k], a, k % 2); });
  }

  int64_t rows_bound(float bin, int bins, int size) const {
    const double span = std::ceil(static_cast<double>(bin) * bins) + 3;
    return static_cast<int64_t>(std::min<double>(size, span));
  }

 private:
  uint64_t image_, output_;
  int h_, w_, ph_, pw_;
  data_type_t dtype_;
  int es_, eu_;
};

// The checks of the sample grid shared by both forms: the window of one
// bin and the 16-bit sample indices must fit a work area of mem bytes.
void grid_checks(const char* func, int64_t gh, int64_t gw, float bin_h, float bin_w, int64_t mem,
                 data_type_t dtype) {
  // In double: a huge bin must fail the check, not overflow it.
  const double max_eff_bin_h = std::ceil(static_cast<double>(bin_h)) + 3;
  const double max_eff_bin_w = std::ceil(static_cast<double>(bin_w)) + 3;
  const double eu = tpu_eu_num(dtype);
  if (!(std::ceil(max_eff_bin_h * max_eff_bin_w / eu) * eu * tpu_data_type_size(dtype) <=
        static_cast<double>(mem)))
    fail(kSource, func, 231,
         "(((max_eff_bin_h * max_eff_bin_w) + ((__typeof__(max_eff_bin_h * "
         "max_eff_bin_w))(tpu_eu_num(dtype))-1)) & ~((__typeof__(max_eff_bin_h * "
         "max_eff_bin_w))(tpu_eu_num(dtype))-1)) * type_size <= mem_size");
  const int64_t w_idx_max = gh * gw;
  if (gh > 65535 || gw > 65535 || w_idx_max > 65535)
    fail(kSource, func, 233, "w_idx_max <= (65535)");
  const int64_t idx_bytes =
      (w_idx_max == 0 ? 0 : (w_idx_max - 1) / 64 + 1) * tpu_eu_num(DT_UINT16) * 2;
  if (idx_bytes > mem)
    fail(kSource, func, 236,
         "((w_idx_max) == 0 ? 0 : ((w_idx_max) - 1) / ((1<<(6))) + 1) * "
         "tpu_eu_num(DT_UINT16) * tpu_data_type_size(DT_UINT16) <= (int)scheme.d");
}

// Samples per bin along one axis: the ratio, or the ceiling of the bin.
int64_t grid_of(int sampling_ratio, float bin) {
  if (sampling_ratio > 0) return sampling_ratio;
  const double g = std::ceil(static_cast<double>(bin));
  return g > 1e9 ? int64_t(1e9) : static_cast<int64_t>(g);
}

}  // namespace

extern "C" {

void nodechip_roi_align_per_batch_nps(uint64_t image, uint64_t output, int input_h, int input_w,
                                      int channels, int pooled_height, float y1, float x1,
                                      float bin_h, float bin_w, int pooled_width,
                                      int sampling_ratio, data_type_t dtype) {
  const char* fn = "nodechip_roi_align_per_batch_nps";
  const int64_t gh = grid_of(sampling_ratio, bin_h), gw = grid_of(sampling_ratio, bin_w);
  const int64_t bank = bank_bytes();
  const bool small = gh < 16 && gw < 16;
  grid_checks(fn, gh, gw, bin_h, bin_w, small ? 2 * bank : 3 * bank / 2, dtype);
  if (gh == 0 || gw == 0) {
    // No sample at all: the block averages nothing.
    const dim4 shape{1, channels, pooled_height, pooled_width};
    tpu_gdma_set_C_system(output, value_of(0.0f, dtype), &shape, nullptr, dtype);
    return;
  }
  Region r;
  r.gh = static_cast<int>(gh), r.gw = static_cast<int>(gw);
  r.bin_h = bin_h, r.bin_w = bin_w;
  r.wy = gen_pp(y1, bin_h, r.gh, pooled_height, input_h, 1.0f);
  r.wx = gen_pp(x1, bin_w, r.gw, pooled_width, input_w, 1.0f / static_cast<float>(gh * gw));
  RegionRun run(image, output, input_h, input_w, pooled_height, pooled_width, dtype);
  // Tiling: all bins for as many channels per lane as fit; else one
  // channel per lane and whole bin rows; else parts of one bin row.
  const int cpn = static_cast<int>(div_up(channels, 64));
  const int64_t lm = tpu_local_mem_size_per_npu();
  auto need = [&](int nh, int nw, int cs) {
    return run.layout(static_cast<int>(run.rows_bound(bin_h, nh, input_h)),
                      static_cast<int>(run.rows_bound(bin_w, nw, input_w)), nh, nw, cs, nullptr);
  };
  int cs = 0, nh = pooled_height, nw = pooled_width;
  if (need(nh, nw, 1) <= lm) {
    int s = 1;
    while (s < cpn && need(nh, nw, s + 1) <= lm) ++s;
    const int tc = static_cast<int>(div_up(cpn, s));
    cs = static_cast<int>(div_up(cpn, tc));
  } else {
    cs = 1;
    int u = pooled_height;
    while (u > 0 && need(u, pooled_width, 1) > lm) --u;
    if (u >= 1) {
      nh = static_cast<int>(div_up(pooled_height, div_up(pooled_height, u)));
    } else {
      nh = 1;
      int v = pooled_width;
      while (v > 0 && need(1, v, 1) > lm) --v;
      if (v < 1) fail(kSource, fn, 262, "info.is_valid");
      nw = static_cast<int>(div_up(pooled_width, div_up(pooled_width, v)));
    }
  }
  Areas a;
  run.layout(static_cast<int>(run.rows_bound(bin_h, nh, input_h)),
             static_cast<int>(run.rows_bound(bin_w, nw, input_w)), nh, nw, cs, &a);
  std::vector<Tile> tiles;
  for (int c0 = 0; c0 < channels; c0 += cs * 64)
    for (int ph0 = 0; ph0 < pooled_height; ph0 += nh)
      for (int pw0 = 0; pw0 < pooled_width; pw0 += nw) {
        Tile t;
        t.c0 = c0, t.ch = std::min(cs * 64, channels - c0);
        t.ph0 = ph0, t.nh = std::min(nh, pooled_height - ph0);
        t.pw0 = pw0, t.nw = std::min(nw, pooled_width - pw0);
        t.in_c0 = c0, t.in_cstep = 1;
        run.rect(r, &t);
        // The rectangle stays inside the bound the areas were sized by.
        if (t.hr > run.rows_bound(bin_h, nh, input_h) || t.wr > run.rows_bound(bin_w, nw, input_w))
          fail(kSource, fn, 275, "info.is_valid");
        tiles.push_back(t);
      }
  run.run(r, tiles, a);
}

void nodechip_roi_align_per_batch_ps(uint64_t image, uint64_t output, int input_c, int input_h,
                                     int input_w, int channels, float y1, float x1, float bin_h,
                                     float bin_w, int pooled_height, int pooled_width,
                                     int sampling_ratio, data_type_t dtype) {
  const char* fn = "nodechip_roi_align_per_batch_ps";
  const int64_t gh = grid_of(sampling_ratio, bin_h), gw = grid_of(sampling_ratio, bin_w);
  const int64_t bank = bank_bytes();
  grid_checks(fn, gh, gw, bin_h, bin_w, 2 * bank, dtype);
  // Channels per lane of one bin's window in two banks.
  const int64_t win_h = std::max<int64_t>(static_cast<int64_t>(bin_h + 3), gh);
  const int64_t win_w = std::max<int64_t>(static_cast<int64_t>(bin_w + 3), gw);
  const int64_t kslice =
      2 * bank / (align_up(win_h * win_w, tpu_eu_num(dtype)) * tpu_data_type_size(dtype));
  if (!(kslice > 0)) fail(kSource, fn, 402, "kslice > 0");
  if (gh == 0 || gw == 0) {
    const dim4 shape{1, channels, pooled_height, pooled_width};
    tpu_gdma_set_C_system(output, value_of(0.0f, dtype), &shape, nullptr, dtype);
    return;
  }
  Region r;
  r.gh = static_cast<int>(gh), r.gw = static_cast<int>(gw);
  r.wy = gen_pp(y1, bin_h, r.gh, pooled_height, input_h, 1.0f);
  r.wx = gen_pp(x1, bin_w, r.gw, pooled_width, input_w, 1.0f / static_cast<float>(gh * gw));
  RegionRun run(image, output, input_h, input_w, pooled_height, pooled_width, dtype);
  const int64_t hb = run.rows_bound(bin_h, 1, input_h), wb = run.rows_bound(bin_w, 1, input_w);
  const int64_t lm = tpu_local_mem_size_per_npu();
  const int cpn = static_cast<int>(div_up(channels, 64));
  int s = 0;
  while (s < std::min<int64_t>(cpn, kslice) &&
         run.layout(static_cast<int>(hb), static_cast<int>(wb), 1, 1, s + 1, nullptr) <= lm)
    ++s;
  if (s < 1) fail(kSource, fn, 402, "kslice > 0");
  const int tc = static_cast<int>(div_up(channels, int64_t(s) * 64));
  const int per_tile = static_cast<int>(div_up(channels, tc));
  const int cs = static_cast<int>(div_up(per_tile, 64));
  Areas a;
  run.layout(static_cast<int>(hb), static_cast<int>(wb), 1, 1, cs, &a);
  const int bins = pooled_height * pooled_width;
  std::vector<Tile> tiles;
  for (int ph = 0; ph < pooled_height; ++ph)
    for (int pw = 0; pw < pooled_width; ++pw)
      for (int c0 = 0; c0 < channels; c0 += per_tile) {
        Tile t;
        t.c0 = c0, t.ch = std::min(per_tile, channels - c0);
        t.ph0 = ph, t.nh = 1, t.pw0 = pw, t.nw = 1;
        t.in_c0 = int64_t(c0) * bins + ph * pooled_width + pw, t.in_cstep = bins;
        run.rect(r, &t);
        if (t.hr > hb || t.wr > wb) fail(kSource, fn, 420, "kslice > 0");
        tiles.push_back(t);
      }
  run.run(r, tiles, a);
}

void nodechip_roi_align_parallel(uint64_t input, uint64_t rois, uint64_t output, int input_n,
                                 int input_c, int input_h, float spatial_scale, int input_w,
                                 int roi_num, int roi_len, int pooled_height, int pooled_width,
                                 int sampling_ratio, bool position_sensitive, bool aligned,
                                 int plat_sp, data_type_t dtype) {
  region_check(dtype == DT_FP32 || dtype == DT_FP16 || dtype == DT_BFP16, 460,
               "dtype == DT_FP32 || dtype == DT_FP16 || dtype == DT_BFP16");
  region_check(input_n > 0, 461, "input_n > 0");
  region_check(input_c > 0, 462, "input_c > 0");
  region_check(roi_limits::map_extent_fits(input_h), 463, "0 < input_h && input_h <= (65535)");
  region_check(roi_limits::map_extent_fits(input_w), 464, "0 < input_w && input_w <= (65535)");
  region_check(roi_limits::box_length_fits(roi_len), 465, "roi_len == 4 || roi_len == 5");
  region_check(roi_num >= 0, 466, "roi_num >= 0");
  if (roi_num == 0) return;
  if (roi_len == 4) region_check(roi_num <= input_n, 469, "roi_num <= input_n");
  region_check(pooled_height > 0, 470, "pooled_height > 0");
  region_check(pooled_width > 0, 471, "pooled_width > 0");
  region_check(roi_limits::scale_fits(spatial_scale), 472,
               "0.0f < spatial_scale && spatial_scale <= 1.0f");
  const int64_t pooled_size = int64_t(pooled_height) * pooled_width;
  int64_t out_c = input_c;
  if (position_sensitive) {
    if (input_c % pooled_size != 0)
      fail(kSource, kRegionLoop, 480, "input_c % pooled_size == 0",
           "input channels must be a multiple of pooling height * pooling width");
    out_c = input_c / pooled_size;
  } else if (plat_sp != 0 && plat_sp != 1) {
    fail(kSource, kRegionLoop, 486, "false", "plat sp not support");
  }
  // Channel strides of the copies are 32-bit.
  if (!roi_limits::map_strides_fit(input_c, input_h, input_w) || out_c * pooled_size > INT32_MAX)
    fail(kSource, kRegionLoop, 490, "input_c * input_h * input_w <= INT32_MAX",
         "the feature map is too large for one image's strides");
  const std::vector<float> r = read_regions(rois, roi_num, roi_len);
  const int es = tpu_data_type_size(dtype);
  const uint64_t image_bytes = static_cast<uint64_t>(input_c) * input_h * input_w * es;
  const uint64_t block_bytes = static_cast<uint64_t>(out_c * pooled_size) * es;
  const float off = aligned ? 0.5f : 0.0f;
  for (int i = 0; i < roi_num; ++i) {
    const float* v = &r[static_cast<size_t>(i) * roi_len];
    int b = i;
    if (roi_len == 5) {
      if (!(0.0f <= v[0] && v[0] < static_cast<float>(input_n)))
        fail(kSource, kRegionLoop, 501, "0 <= roi_data[5 * i] && roi_data[5 * i] < input_n",
             "roi_batch_id out of range");
      b = static_cast<int>(v[0]);
      ++v;
    }
    tpu_poll();
    const float x1 = v[0] * spatial_scale - off, y1 = v[1] * spatial_scale - off;
    float roi_w = v[2] * spatial_scale - off - x1, roi_h = v[3] * spatial_scale - off - y1;
    if (!position_sensitive && (plat_sp == 1 || (plat_sp == 0 && !aligned))) {
      roi_w = std::max(roi_w, 1.0f);
      roi_h = std::max(roi_h, 1.0f);
    }
    const uint64_t out = output + static_cast<uint64_t>(i) * block_bytes;
    const uint64_t image = input + static_cast<uint64_t>(b) * image_bytes;
    // A region of negative (or unreadable) size has no samples.
    const bool empty = !(roi_w >= 0.0f && roi_h >= 0.0f) ||
                       (sampling_ratio == 0 && (roi_w == 0.0f || roi_h == 0.0f));
    if (empty) {
      const dim4 shape{1, static_cast<int>(out_c), pooled_height, pooled_width};
      tpu_gdma_set_C_system(out, value_of(0.0f, dtype), &shape, nullptr, dtype);
      continue;
    }
    const float bin_h = roi_h * (1.0f / static_cast<float>(pooled_height));
    const float bin_w = roi_w * (1.0f / static_cast<float>(pooled_width));
    if (position_sensitive)
      nodechip_roi_align_per_batch_ps(image, out, input_c, input_h, input_w,
                                      static_cast<int>(out_c), y1, x1, bin_h, bin_w, pooled_height,
                                      pooled_width, sampling_ratio, dtype);
    else
      nodechip_roi_align_per_batch_nps(image, out, input_h, input_w, input_c, pooled_height, y1, x1,
                                       bin_h, bin_w, pooled_width, sampling_ratio, dtype);
  }
}

}  // extern "C"
