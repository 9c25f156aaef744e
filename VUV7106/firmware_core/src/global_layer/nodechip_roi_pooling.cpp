// ROI pooling of a feature map in global memory: plain ROI max pooling, or
// position-sensitive ROI average pooling (output channel k of bin (i, j)
// averages input channel (k * pooled_h + i) * pooled_w + j). Per ROI the
// bins are cut into slices; a slice's bin records (u16 wstart, hstart,
// wend, hend, inclusive) go to L2 SRAM, and each slice loads its window and
// records, pools them with the region pooling commands and stores, in a
// store / compute / load pipeline. Empty bins give 0.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "backend_kernels.h"
#include "detection_records.h"
#include "roi_kernel_util.h"
#include "roi_limits.h"
#include "row_slice_pipeline.h"
#include "tpu_utils.h"

using namespace roi_kernel;

namespace {

// Pools every ROI in turn, with api_roi_pooling_global only unpacking the operator's parameters
// for nodechip_roi_pooling. For each ROI that function checks the sizes, derives a start and a
// fractional bin size per axis, and asks get_slice_info_nps how to cut channels, bin rows and bin
// columns so that a window fits local memory. preprocess_bins_of_roi then writes the bin records
// to L2 SRAM, and a matching list of slices is built for the load, compute and store lambdas.
// Records and slices come from the same bin bounds and must follow the same slice order, because a
// slice finds its records by running offset alone.
const char kSource[] = "firmware_core/src/global_layer/nodechip_roi_pooling";

// The _slice fields are the size of one cut and the _secs fields the number of cuts, for channels,
// bin rows and bin columns. c_slice counts rounds of 64 channels, not channels. The sizes are
// usable only while is_valid is 1.
struct slice_info {
  int c_slice, c_secs, ph_slice, ph_secs, pw_slice, pw_secs, is_valid;
};

// v clamped into [lo, hi] as an integer; not-a-number gives lo.
int clamp_to(double v, int lo, int hi) {
  // The negated comparison is what sends not-a-number to lo; v < lo would let it through to the
  // integer cast.
  if (!(v >= lo)) return lo;
  if (v > hi) return hi;
  return static_cast<int>(v);
}

// Rounding half away from zero of an fp32 value, kept in range of int.
double round_away(float v) { return std::round(static_cast<double>(v)); }

// The bins of one ROI along one axis: [start, end) clipped into [0, size].
struct Axis {
  std::vector<int> lo, hi;
};

// Bin i runs from the floor of its start to the ceiling of its end, so neighbours overlap when bin
// is fractional. With size 10, start 1 and bin 2.5, bin 0 is [1, 4) and bin 1 is [3, 6). For a
// positive bin both bounds never decrease with i, and the slice windows rely on that. A bin wholly
// outside the map is clamped to lo == hi.
Axis gen_bins_of_roi_1d(int size, int bins, float start, float bin) {
  Axis a;
  for (int i = 0; i < bins; ++i) {
    const float s = std::floor(static_cast<float>(i) * bin + start);
    const float e = std::ceil(static_cast<float>(i + 1) * bin + start);
    a.lo.push_back(clamp_to(s, 0, size));
    a.hi.push_back(clamp_to(e, 0, size));
  }
  return a;
}

// Upper bound on the cells a bin can cover, used to size windows and as the pooling kernel.
// Flooring the start and ceiling the end can add one cell to ceil(bin), and one more is kept
// spare. A bin of 2.5 gives 3 + 2 = 5, or size if the map is smaller, since clipped bins cannot
// exceed it.
int max_bin_of(float bin, int size) {
  const double m = std::ceil(static_cast<double>(bin)) + 2;
  return m >= size ? size : static_cast<int>(m);
}

// One slice of bins for a group of channels, with the map window its bins
// cover (rows [y0, y0 + wh), columns [x0, x0 + ww); empty when either is 0).
struct Slice {
  // c0 and ch count output channels, i0 and nh bin rows, j0 and nw bin columns.
  int c0, ch, i0, nh, j0, nw;
  int y0, wh, x0, ww;
  uint64_t table;  // the slice's records in L2 SRAM
};

// Byte offsets in local memory, indexed by the slice number modulo 2: input windows, bin records,
// pooled results and reciprocal areas.
struct Layout {
  uint32_t in[2], tab[2], out[2], rcp[2];
};

}  // namespace

extern "C" {

// Chooses the coarsest cut whose windows fit mem_size bytes per lane, reserving a full max_bin_h *
// max_bin_w window for each bin. It tries all bins with several channel rounds first, then whole
// rows of bins, then parts of a row. If a single bin does not fit, is_valid becomes 0 and the
// caller must not use the cut.
void get_slice_info_nps(slice_info* out, int mem_size, int c, int pooled_h, int pooled_w,
                        int max_bin_h, int max_bin_w, int dtype) {
  const data_type_t dt = static_cast<data_type_t>(dtype);
  const int64_t eu = tpu_eu_num(dt), es = tpu_data_type_size(dt);
  const int64_t cpn = div_up(c, 64);
  const int64_t bin = int64_t(max_bin_h) * max_bin_w;
  // Elements a lane needs for one channel with all its bins, rounded up because each channel's
  // plane takes whole execution units.
  const int64_t A = align_up(int64_t(pooled_h) * pooled_w * bin, eu);
  const int64_t E = mem_size / es;
  std::memset(out, 0, sizeof(*out));
  out->is_valid = 1;
  out->ph_slice = pooled_h, out->ph_secs = 1, out->pw_slice = pooled_w, out->pw_secs = 1;
  const int64_t q = E / A;
  if (q >= 1) {
    // Dividing up twice evens out the cuts. With 5 channel rounds and room for 4, c_secs is 2 and
    // c_slice 3, giving 3 + 2 instead of 4 + 1.
    out->c_secs = static_cast<int>(div_up(cpn, q));
    out->c_slice = static_cast<int>(div_up(cpn, out->c_secs));
    return;
  }
  out->c_slice = 1, out->c_secs = static_cast<int>(cpn);
  // Capacity is rounded down to whole execution units here, so a plane that fits still fits after
  // its own size is rounded up.
  const int64_t Ef = E / eu * eu;
  const int64_t r = Ef / (int64_t(pooled_w) * bin);
  if (r >= 1) {
    out->ph_secs = static_cast<int>(div_up(pooled_h, r));
    out->ph_slice = static_cast<int>(div_up(pooled_h, out->ph_secs));
    return;
  }
  out->ph_slice = 1, out->ph_secs = pooled_h;
  const int64_t k = Ef / bin;
  if (k >= 1) {
    out->pw_secs = static_cast<int>(div_up(pooled_w, k));
    out->pw_slice = static_cast<int>(div_up(pooled_w, out->pw_secs));
    return;
  }
  out->is_valid = 0;
}

// Writes the bin records of one ROI to L2 SRAM from its start, slice by
// slice (pw slices fastest within ph slices), each slice's records row-major.
// Plain: relative to the slice window's first row and column. Position-
// sensitive: bin k of a slice has its own window at rows k * max_bin_h.
// An empty bin gets a record that covers nothing (start 1, end 0).
void preprocess_bins_of_roi(int h, int w, int pooled_h, int pooled_w, int ph_slice, int pw_slice,
                            float start_h, float start_w, float bin_h, float bin_w,
                            int position_sensitive) {
  const char* fn = "preprocess_bins_of_roi";
  // Limits the size of one slice's records; it counts whole rows of bins even when pw_slice cuts
  // them.
  if (!(int64_t(ph_slice) * pooled_w * 2 <= 4 * int64_t(bank_bytes())))
    fail(kSource, fn, 854, "phslice * pooled_w * (int)sizeof(u16) <= 4 * bank_size");
  static_assert(roi_limits::kL2Bytes == L2_SRAM_SIZE, "the L2 SRAM of the bin records");
  if (!roi_limits::pooling_bins_fit(pooled_h, pooled_w))
    fail(kSource, fn, 858, "pooled_h * pooled_w * 8 <= L2_SRAM_SIZE",
         "the bin records of one ROI do not fit the L2 SRAM");
  const uint64_t bytes = uint64_t(pooled_h) * pooled_w * roi_limits::kBinRecordBytes;
  const Axis ya = gen_bins_of_roi_1d(h, pooled_h, start_h, bin_h);
  const Axis xa = gen_bins_of_roi_1d(w, pooled_w, start_w, bin_w);
  // Must be the same bound the caller uses as window height, since the position-sensitive records
  // address rows in steps of it.
  const int mbh = max_bin_of(bin_h, h);
  auto* rec = static_cast<uint16_t*>(tpu_l2_sram_addr(L2_SRAM_START_ADDR));
  tpu_l2_sram_addr(L2_SRAM_START_ADDR + bytes - 1);
  size_t n = 0;
  for (int i0 = 0; i0 < pooled_h; i0 += ph_slice)
    for (int j0 = 0; j0 < pooled_w; j0 += pw_slice) {
      const int nh = std::min(ph_slice, pooled_h - i0), nw = std::min(pw_slice, pooled_w - j0);
      // A ROI that starts past the map has lo equal to h or w, so the origin is held on the last
      // row or column. nodechip_roi_pooling computes y0 and x0 by the same formula; if the two
      // differed, the relative records would point at the wrong cells.
      const int oy = std::min(h - 1, ya.lo[i0]), ox = std::min(w - 1, xa.lo[j0]);
      for (int i = i0; i < i0 + nh; ++i)
        for (int j = j0; j < j0 + nw; ++j, ++n) {
          uint16_t* r = rec + 4 * n;
          const bool empty = ya.hi[i] <= ya.lo[i] || xa.hi[j] <= xa.lo[j];
          if (empty) {
            r[0] = r[1] = 1;
            r[2] = r[3] = 0;
          } else if (position_sensitive) {
            // k numbers the bins within this slice, using the slice's own width nw. With nw = 7
            // and mbh = 5, the bin at local position (1, 2) has k = 9 and its window starts at row
            // 45.
            const int k = (i - i0) * nw + (j - j0);
            r[0] = 0;
            r[1] = static_cast<uint16_t>(k * mbh);
            r[2] = static_cast<uint16_t>(xa.hi[j] - xa.lo[j] - 1);
            r[3] = static_cast<uint16_t>(k * mbh + ya.hi[i] - ya.lo[i] - 1);
          } else {
            r[0] = static_cast<uint16_t>(xa.lo[j] - ox);
            r[1] = static_cast<uint16_t>(ya.lo[i] - oy);
            r[2] = static_cast<uint16_t>(xa.hi[j] - 1 - ox);
            r[3] = static_cast<uint16_t>(ya.hi[i] - 1 - oy);
          }
        }
    }
  // The records were written by the processor through its cache, while the slices read them by
  // DMA, so they must be flushed before the first load.
  tpu_flush_cache(L2_SRAM_START_ADDR, static_cast<uint64_t>(align_up(int64_t(bytes), 64)));
}

int32_t nodechip_roi_pooling(uint64_t input_addr, uint64_t rois_addr, uint64_t output_addr, int n,
                             int c, int h, int w, int roi_num, int roi_len, int pooled_h,
                             int pooled_w, float spatial_scale, int position_sensitive, int dtype) {
  const char* fn = "nodechip_roi_pooling";
  const data_type_t dt = static_cast<data_type_t>(dtype);
  // The pooling runs in floating point only: the check stands with the
  // assertion switch off too.
  if (!(dt == DT_FP32 || dt == DT_FP16 || dt == DT_BFP16))
    fail(kSource, fn, 1959, "tpu_is_data_type_fp(dtype)");
  if (!(n > 0)) fail(kSource, fn, 1967, "input_n > 0");
  if (!(c > 0)) fail(kSource, fn, 1968, "input_c > 0");
  if (!roi_limits::map_extent_fits(h)) fail(kSource, fn, 1969, "0 < input_h && input_h <= (65535)");
  if (!roi_limits::map_extent_fits(w)) fail(kSource, fn, 1970, "0 < input_w && input_w <= (65535)");
  if (!roi_limits::box_length_fits(roi_len)) fail(kSource, fn, 1971, "roi_len == 4 || roi_len == 5");
  if (!(roi_num >= 0)) fail(kSource, fn, 1972, "roi_num >= 0");
  // Having no ROIs is valid and returns before the ROI data is read.
  if (roi_num == 0) return 0;
  // Four-number ROIs carry no image index: ROI i belongs to image i, so there cannot be more ROIs
  // than images.
  if (roi_len == 4 && !(roi_num <= n)) fail(kSource, fn, 1977, "roi_num <= input_n");
  if (!(pooled_h > 0)) fail(kSource, fn, 1979, "pooled_h > 0");
  if (!(pooled_w > 0)) fail(kSource, fn, 1980, "pooled_w > 0");
  if (!roi_limits::scale_fits(spatial_scale))
    fail(kSource, fn, 1981, "0.0f < spatial_scale && spatial_scale <= 1.0f");
  const std::vector<float> rois = read_regions(rois_addr, roi_num, roi_len);
  if (roi_len == 5)
    for (int i = 0; i < roi_num; ++i)
      if (!(0.0f <= rois[5 * size_t(i)] && rois[5 * size_t(i)] < static_cast<float>(n)))
        fail(kSource, fn, 1989, "0 <= roi_data[5 * i] && roi_data[5 * i] < input_n",
             "roi_batch_id out of range");
  const int64_t pooled_size = int64_t(pooled_h) * pooled_w;
  if (position_sensitive && c % pooled_size != 0)
    fail(kSource, fn, 1996, "input_c % pooled_size == 0",
         "input channels must be a multiple of pooling height * pooling width");
  const int c_out = position_sensitive ? static_cast<int>(c / pooled_size) : c;
  // Channel strides of the copies are 32-bit.
  if (!roi_limits::map_strides_fit(c, h, w) || int64_t(c_out) * pooled_size > INT32_MAX)
    fail(kSource, fn, 2001, "input_c * input_h * input_w <= INT32_MAX",
         "the feature map is too large for one image's strides");
  const int es = tpu_data_type_size(dt), eu = tpu_eu_num(dt);
  const int64_t bank = bank_bytes();
  const char* per = position_sensitive ? "nodechip_roi_pooling_per_batch_ps"
                                       : "nodechip_roi_pooling_per_batch_nps";
  const int64_t mem_size = (position_sensitive ? 2 : 3) * bank;
  const int lines_window = position_sensitive ? 1327 : 993;
  const int lines_table = position_sensitive ? 1331 : 997;
  for (int i = 0; i < roi_num; ++i) {
    const float* v = &rois[size_t(i) * roi_len];
    const int b = roi_len == 5 ? static_cast<int>(v[0]) : i;
    if (roi_len == 5) ++v;
    tpu_poll();
    float start_h, start_w, bin_h, bin_w;
    if (!position_sensitive) {
      // Plain mode scales the corners first and rounds afterwards. Both ends are inclusive, hence
      // the + 1 in the extent, which is at least 1. Corners 16 and 47 at scale 0.0625 become 1 and
      // 3, an extent of 3.
      const double sw = round_away(spatial_scale * v[0]), sh = round_away(spatial_scale * v[1]);
      const double ew = round_away(spatial_scale * v[2]), eh = round_away(spatial_scale * v[3]);
      const double rh = eh - sh + 1 > 0 ? eh - sh + 1 : 1, rw = ew - sw + 1 > 0 ? ew - sw + 1 : 1;
      start_h = static_cast<float>(sh), start_w = static_cast<float>(sw);
      bin_h = static_cast<float>(rh) / static_cast<float>(pooled_h);
      bin_w = static_cast<float>(rw) / static_cast<float>(pooled_w);
    } else {
      // Position-sensitive mode rounds first and scales afterwards, so start and extent stay
      // fractional. Corners 16 and 47 at scale 0.0625 give 1.0 to 3.0, an extent of 2.0.
      start_w = static_cast<float>(round_away(v[0])) * spatial_scale;
      start_h = static_cast<float>(round_away(v[1])) * spatial_scale;
      const float end_w = static_cast<float>((round_away(v[2]) + 1.0) * spatial_scale);
      const float end_h = static_cast<float>((round_away(v[3]) + 1.0) * spatial_scale);
      float rw = end_w - start_w, rh = end_h - start_h;
      // Keeps the bin size positive for inverted or degenerate boxes; the negated test also
      // catches not-a-number.
      if (!(rw > 0.1f)) rw = 0.1f;
      if (!(rh > 0.1f)) rh = 0.1f;
      bin_w = rw / static_cast<float>(pooled_w);
      bin_h = rh / static_cast<float>(pooled_h);
    }
    const int mbh = max_bin_of(bin_h, h), mbw = max_bin_of(bin_w, w);
    if (align_up(int64_t(mbh) * mbw, eu) * es > mem_size)
      fail(kSource, per, lines_window,
           "(((max_bin_h * max_bin_w) + ((__typeof__(max_bin_h * max_bin_w))(tpu_eu_num(dtype)) - "
           "1)) & ~((__typeof__(max_bin_h * max_bin_w))(tpu_eu_num(dtype)) - 1)) * type_size <= "
           "mem_size");
    if (div_up(4 * pooled_size, 64) * 2 > 2 * mem_size)
      fail(kSource, per, lines_table,
           "DIV_UP(4 * pooled_height * pooled_width, NPU_NUM) * USHRT_SIZE <= 2 * mem_size",
           "there is not enough space to store roi-bin data in lmem");
    slice_info info;
    // c_out serves both modes: a position-sensitive slice also loads one channel per output
    // channel for each bin, only from different input channels.
    get_slice_info_nps(&info, static_cast<int>(mem_size), c_out, pooled_h, pooled_w, mbh, mbw, dt);
    if (!info.is_valid) fail(kSource, per, 1003, "info.is_valid");
    // Local areas: windows of mem_size, bin records, pooled results and
    // (position-sensitive) the reciprocal bin areas, ping and pong each.
    const int64_t K = int64_t(info.ph_slice) * info.pw_slice;
    // Records are spread one bin per lane at 8 bytes each, so a lane holds one record for every 64
    // bins, rounded up.
    const int64_t tab = align_up(div_up(K, 64) * 8, 64);
    const int64_t res = align_up(info.c_slice * align_up(K, eu) * es, 64);
    const int64_t rcp = position_sensitive ? align_up(K * es, 64) : 0;
    if (2 * (mem_size + tab + res + rcp) > tpu_local_mem_size_per_npu())
      fail(kSource, per, lines_table,
           "DIV_UP(4 * pooled_height * pooled_width, NPU_NUM) * USHRT_SIZE <= 2 * mem_size",
           "there is not enough space to store roi-bin data in lmem");
    Layout L;
    // Both copies of an area lie side by side, in the order windows, records, results,
    // reciprocals; the size check above covers exactly this sum.
    for (int p = 0; p < 2; ++p) {
      L.in[p] = static_cast<uint32_t>(p * mem_size);
      L.tab[p] = static_cast<uint32_t>(2 * mem_size + p * tab);
      L.out[p] = static_cast<uint32_t>(2 * (mem_size + tab) + p * res);
      L.rcp[p] = static_cast<uint32_t>(2 * (mem_size + tab + res) + p * rcp);
    }
    preprocess_bins_of_roi(h, w, pooled_h, pooled_w, info.ph_slice, info.pw_slice, start_h, start_w,
                           bin_h, bin_w, position_sensitive);
    const Axis ya = gen_bins_of_roi_1d(h, pooled_h, start_h, bin_h);
    const Axis xa = gen_bins_of_roi_1d(w, pooled_w, start_w, bin_w);
    // Slices: pw slices fastest, then ph slices, then channel slices.
    std::vector<Slice> slices;
    const int cstep = info.c_slice * 64;
    for (int c0 = 0; c0 < c_out; c0 += cstep) {
      // Every channel group pools the same bins, so the record address starts again from the
      // beginning for each group.
      uint64_t table = L2_SRAM_START_ADDR;
      for (int i0 = 0; i0 < pooled_h; i0 += info.ph_slice)
        for (int j0 = 0; j0 < pooled_w; j0 += info.pw_slice) {
          Slice s;
          s.c0 = c0, s.ch = std::min(cstep, c_out - c0);
          s.i0 = i0, s.nh = std::min(info.ph_slice, pooled_h - i0);
          s.j0 = j0, s.nw = std::min(info.pw_slice, pooled_w - j0);
          s.y0 = std::min(h - 1, ya.lo[i0]), s.x0 = std::min(w - 1, xa.lo[j0]);
          // The last bin's end bounds the whole slice because the bounds never decrease. A ROI
          // above the map gives 0 and skips pooling. One below it has lo = hi = h, so y0 is h - 1
          // and wh is 1: one row is loaded, but all its records are empty.
          s.wh = std::max(0, ya.hi[i0 + s.nh - 1] - s.y0);
          s.ww = std::max(0, xa.hi[j0 + s.nw - 1] - s.x0);
          s.table = table;
          // Must advance exactly as preprocess_bins_of_roi wrote: nh * nw records of 8 bytes per
          // slice, column cuts fastest.
          table += uint64_t(s.nh) * s.nw * 8;
          slices.push_back(s);
        }
    }
    const uint64_t image = input_addr + uint64_t(b) * c * h * w * es;
    const uint64_t out_block = output_addr + uint64_t(i) * c_out * pooled_size * es;
    const dim4 out_gs{0, static_cast<int>(pooled_size), pooled_w, 1};
    const int64_t hw = int64_t(h) * w;
    auto empty = [](const Slice& s) { return s.wh <= 0 || s.ww <= 0; };
    auto load = [&](int k) {
      const Slice& s = slices[k];
      const int p = k % 2;
      const int bins = s.nh * s.nw;
      if (empty(s)) return;
      // The bin index is the channel dimension, which places each bin's four 16-bit numbers in its
      // own lane; in L2 SRAM the records are packed.
      const dim4 rec{1, bins, 1, 4}, rec_stride{0, 4, 4, 1};
      tpu_gdma_cpy_S2L(L.tab[p], s.table, &rec, &rec_stride, &rec_stride, DT_INT16);
      if (!position_sensitive) {
        // The window must fit its area whatever the records say.
        if (int64_t(div_up(s.ch, 64)) * align_up(int64_t(s.wh) * s.ww, eu) * es > mem_size)
          fail(kSource, per, 1003, "info.is_valid");
        const dim4 shape{1, s.ch, s.wh, s.ww}, src{0, static_cast<int>(hw), w, 1};
        tpu_gdma_cpy_S2L(L.in[p], image + uint64_t((int64_t(s.c0) * h + s.y0) * w + s.x0) * es,
                         &shape, nullptr, &src, dt);
        return;
      }
      // Position-sensitive: bin k's window of its input channels at rows
      // k * max_bin_h of a (bins * max_bin_h) x max_bin_w plane.
      const int plane = static_cast<int>(align_up(int64_t(bins) * mbh * mbw, eu));
      if (int64_t(div_up(s.ch, 64)) * plane * es > mem_size)
        fail(kSource, per, 1003, "info.is_valid");
      for (int i = s.i0; i < s.i0 + s.nh; ++i)
        for (int j = s.j0; j < s.j0 + s.nw; ++j) {
          const int bh = ya.hi[i] - ya.lo[i], bw = xa.hi[j] - xa.lo[j];
          // Nothing is copied for an empty bin, so its window area holds stale data; its empty
          // record and zero weight keep that out of the result.
          if (bh <= 0 || bw <= 0) continue;
          const int kk = (i - s.i0) * s.nw + (j - s.j0);
          const dim4 shape{1, s.ch, bh, bw};
          // Successive output channels of one bin lie pooled_size input channels apart, which sets
          // the source channel stride. For 7 x 7 bins, output channel 2 of bin (1, 3) reads input
          // channel 2 * 49 + 1 * 7 + 3 = 108.
          const dim4 dst{0, plane, mbw, 1}, src{0, static_cast<int>(pooled_size * hw), w, 1};
          const int64_t in_c = int64_t(s.c0) * pooled_size + int64_t(i) * pooled_w + j;
          tpu_gdma_cpy_S2L(L.in[p] + static_cast<uint32_t>(int64_t(kk) * mbh * mbw * es),
                           image + uint64_t((in_c * h + ya.lo[i]) * w + xa.lo[j]) * es, &shape,
                           &dst, &src, dt);
        }
    };
    auto compute = [&](int k) {
      const Slice& s = slices[k];
      const int p = k % 2;
      if (empty(s)) return;
      const int bins = s.nh * s.nw;
      const dim4 oshape{1, s.ch, 1, bins};
      if (!position_sensitive) {
        const dim4 in{1, s.ch, s.wh, s.ww};
        const dim2 kernel{mbh, mbw};
        scalar32_t pad;
        // The pattern must be in dt's own format, because the same bits serve as padding in the
        // pooling and as the comparison value afterwards.
        pad.u32 = dt == DT_FP32 ? 0xFF7FFFFFu : dt == DT_FP16 ? 0xFBFFu : 0xFF7Fu;
        tpu_bdc_fp_roi_max_pool2d(L.out[p], L.in[p], L.tab[p], &in, bins, &kernel, dt, pad);
        // Bins with no element keep the padding value: they become 0.
        const cmp_operand_t res{0, L.out[p]}, padv{1, pad.u32}, zero{1, 0};
        tpu_bdc_equal_select(L.out[p], &res, &padv, &zero, &res, &oshape, dt, dt);
        return;
      }
      const dim4 in{1, s.ch, bins * mbh, mbw};
      const dim2 kernel{mbh, mbw};
      // The factor of 1 leaves each bin as a sum; the multiplication below turns it into an
      // average over the clipped bin area, so a 3 x 2 bin is weighted by 1/6.
      tpu_bdc_fp_roi_avg_pool2d(L.out[p], L.in[p], L.tab[p], &in, bins, &kernel, dt,
                                value_of(0.0f, dt), value_of(1.0f, dt));
      // The reciprocal bin areas on every lane; an empty bin weighs 0.
      for (int i = s.i0; i < s.i0 + s.nh; ++i)
        for (int j = s.j0; j < s.j0 + s.nw; ++j) {
          const int bh = ya.hi[i] - ya.lo[i], bw = xa.hi[j] - xa.lo[j];
          const float r = (bh <= 0 || bw <= 0) ? 0.0f : 1.0f / static_cast<float>(bh * bw);
          const int kk = (i - s.i0) * s.nw + (j - s.j0);
          // One element a lane: an explicit stride, the offset is not aligned.
          const dim4 lanes{1, 64, 1, 1}, one{1, 1, 1, 1};
          tpu_bdc_set_C(L.rcp[p] + static_cast<uint32_t>(kk * es), value_of(r, dt), &lanes, &one,
                        dt);
        }
      // Zero strides except along the bins let every channel reuse the single row of reciprocals
      // in its lane.
      const dim4 rst{0, 0, 0, 1};
      tpu_bdc_fp_mul(L.out[p], L.out[p], L.rcp[p], &oshape, nullptr, nullptr, &rst, dt);
    };
    auto store = [&](int k) {
      const Slice& s = slices[k];
      const int p = k % 2;
      const dim4 shape{1, s.ch, s.nh, s.nw};
      const uint64_t at =
          out_block +
          uint64_t((int64_t(s.c0) * pooled_size + int64_t(s.i0) * pooled_w + s.j0) * es);
      // Skipped slices have no local result, so their zeros are written straight to global memory.
      if (empty(s)) {
        tpu_gdma_set_C_system(at, value_of(0.0f, dt), &shape, &out_gs, dt);
        return;
      }
      // Compute leaves the bins as one row per channel; this stride reads that row back as nh rows
      // of nw, with channels starting on whole execution units.
      const dim4 src{0, static_cast<int>(align_up(s.nh * s.nw, eu)), s.nw, 1};
      tpu_gdma_cpy_L2S(at, L.out[p], &shape, &out_gs, &src, dt);
    };
    // Slices two apart share a buffer index, but load writes only windows and records while store
    // reads only results, so the two can overlap. The next ROI rewrites the same L2 SRAM area, so
    // this ROI's loads must be finished before the loop goes on.
    row_slice_pipeline(static_cast<int64_t>(slices.size()), store, compute, load);
  }
  return 0;
}

void api_roi_pooling_global(const local_tensor_spec* inputs, const local_tensor_spec* outputs,
                            void* param) {
  const auto* p = static_cast<const roipooling_global_param_t*>(param);
  // The second input's shape supplies the ROI count and the numbers per ROI.
  nodechip_roi_pooling(inputs[0].addr, inputs[1].addr, outputs[0].addr, inputs[0].shape[0],
                       inputs[0].shape[1], inputs[0].shape[2], inputs[0].shape[3],
                       inputs[1].shape[0], inputs[1].shape[1], p->pooled_h, p->pooled_w,
                       p->spatial_scale, p->position_sensitive,
                       tpu_type_convert(static_cast<wq_data_type_t>(p->dtype)));
}

}  // extern "C"
