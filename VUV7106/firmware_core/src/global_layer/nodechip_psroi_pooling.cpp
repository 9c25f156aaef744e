// Position-sensitive ROI average pooling of the firmware message: output
// channel o of bin (ph, pw) averages input channel (o g + ph) g + pw over
// the bin. A decode phase turns every ROI into integer pixel windows and
// reciprocal window areas in a global scratch buffer; then each ROI pools
// its g x g windows with one region-average command over the image viewed
// as [output_dim][g * g * height][width] (the g * g channel groups of one
// output channel stacked along the rows), scaled by the reciprocals.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "backend_kernels.h"
#include "roi_kernel_util.h"
#include "tpu_utils.h"

using namespace roi_kernel;

namespace {

const char kSource[] = "firmware_core/src/global_layer/nodechip_psroi_pooling";

// Inclusive pixel bounds [s, e] of bin p along one axis of `size` pixels;
// e < s when the bin lies beyond the map.
void bounds(float start, float bin, int p, int size, int* s, int* e) {
  const float lo = start + static_cast<float>(p) * bin;
  const float hi = start + static_cast<float>(p + 1) * bin;
  const double fs = std::floor(static_cast<double>(lo));
  const double fe = std::ceil(static_cast<double>(hi - 1.0f));
  *s = !(fs >= 0) ? 0 : fs > size ? size : static_cast<int>(fs);
  *e = !(fe >= -1) ? -1 : fe > size - 1 ? size - 1 : static_cast<int>(fe);
}

}  // namespace

extern "C" {

void nodechip_roi_decode(uint64_t rois_addr, uint64_t buffer_addr, int height, int width,
                         int group_size, int roi_num, float spatial_scale, int stack_bins) {
  const char* fn = "nodechip_roi_decode";
  if (roi_num <= 0) return;
  const int g = group_size, bins = g * g;
  // One ROI per lane: the records of one lane stay below a 4-bank buffer.
  const int64_t mem_size_per_buffer = 4 * int64_t(bank_bytes());
  if (!(mem_size_per_buffer > div_up(roi_num, 64) * 5 * 4))
    fail(kSource, fn, 112, "mem_size_per_buffer > (rois_stride.n * float_size)");
  const std::vector<float> r = read_regions(rois_addr, roi_num, 5);
  const uint64_t table_bytes = uint64_t(bins) * 8 * roi_num;
  const uint64_t bytes = table_bytes + 8 * uint64_t(roi_num) + 4 * uint64_t(bins) * roi_num;
  tpu_global_mem_addr(buffer_addr + bytes - 1);
  auto* base = static_cast<uint8_t*>(tpu_global_mem_addr(buffer_addr));
  auto* table = reinterpret_cast<int16_t*>(base);
  auto* sizes = reinterpret_cast<float*>(base + table_bytes);
  auto* rcp = reinterpret_cast<float*>(base + table_bytes + 8 * uint64_t(roi_num));
  const float inv_g = 1.0f / static_cast<float>(g);
  for (int i = 0; i < roi_num; ++i) {
    const float* v = &r[size_t(i) * 5];
    const float sx = static_cast<float>(std::round(v[1])) * spatial_scale;
    const float sy = static_cast<float>(std::round(v[2])) * spatial_scale;
    const float ex = (static_cast<float>(std::round(v[3])) + 1.0f) * spatial_scale;
    const float ey = (static_cast<float>(std::round(v[4])) + 1.0f) * spatial_scale;
    const float bw = std::max(ex - sx, 0.1f) * inv_g, bh = std::max(ey - sy, 0.1f) * inv_g;
    std::memcpy(&sizes[2 * size_t(i)], &bw, 4);
    std::memcpy(&sizes[2 * size_t(i) + 1], &bh, 4);
    for (int ph = 0; ph < g; ++ph)
      for (int pw = 0; pw < g; ++pw) {
        int xs, xe, ys, ye;
        bounds(sx, bw, pw, width, &xs, &xe);
        bounds(sy, bh, ph, height, &ys, &ye);
        const int b = ph * g + pw;
        const int shift = stack_bins ? b * height : 0;
        int16_t* t = &table[(size_t(i) * bins + b) * 4];
        float w = 0.0f;
        if (xe < xs || ye < ys) {
          // An empty bin reads nothing and weighs 0.
          t[0] = 1, t[1] = static_cast<int16_t>(shift), t[2] = 0,
          t[3] = static_cast<int16_t>(shift);
        } else {
          t[0] = static_cast<int16_t>(xs), t[1] = static_cast<int16_t>(ys + shift);
          t[2] = static_cast<int16_t>(xe), t[3] = static_cast<int16_t>(ye + shift);
          w = 1.0f / static_cast<float>((xe - xs + 1) * (ye - ys + 1));
        }
        std::memcpy(&rcp[size_t(i) * bins + b], &w, 4);
      }
  }
  tpu_flush_cache(buffer_addr, static_cast<uint64_t>(align_up(int64_t(bytes), 64)));
}

void nodechip_psroi_pooling(uint64_t input_addr, uint64_t output_addr, uint64_t rois_addr,
                            uint64_t buffer_addr, int batch, int channels, int height, int width,
                            int output_dim, int group_size, int roi_num, float spatial_scale,
                            int dtype) {
  const char* fn = "nodechip_psroi_pooling";
  if (batch == 0 || roi_num == 0) return;
  const data_type_t dt = static_cast<data_type_t>(dtype);
  if (!(dt == DT_FP32 || dt == DT_FP16 || dt == DT_BFP16))
    fail(kSource, fn, 150, "dtype == DT_FP32 || dtype == DT_FP16 || dtype == DT_BFP16");
  if (!(batch > 0 && height > 0 && width > 0 && output_dim > 0 && group_size > 0 && roi_num > 0 &&
        height <= 65535 && width <= 65535))
    fail(kSource, fn, 152,
         "batch > 0 && height > 0 && width > 0 && output_dim > 0 && group_size > 0 && roi_num > 0");
  const int g = group_size;
  const int64_t bins = int64_t(g) * g;
  if (!(int64_t(output_dim) * bins == channels))
    fail(kSource, fn, 156, "channels == output_dim * group_size * group_size");
  const int es = tpu_data_type_size(dt), eu = tpu_eu_num(dt);
  const int64_t bank = bank_bytes();
  const int64_t lanes = div_up(output_dim, 64);
  const int64_t rows = bins * height;
  // The stacked image in banks 1 to 8, the pooled bins in banks 9 to 15,
  // records and reciprocals in bank 0; rows stay within the records' 16 bits.
  const int64_t rec_bytes = align_up(div_up(bins, 64) * 8, 64);
  if (!(rows <= 32767 && lanes * align_up(rows * width, eu) * es <= 8 * bank &&
        lanes * align_up(bins, eu) * es <= 7 * bank && rec_bytes + bins * 4 <= bank))
    fail(kSource, fn, 162, "feature slice fits banks 1 and 9",
         "the feature map of one image does not fit local memory");
  if (int64_t(channels) * height * width > INT32_MAX)
    fail(kSource, fn, 165, "channels * height * width <= INT32_MAX");
  nodechip_roi_decode(rois_addr, buffer_addr, height, width, g, roi_num, spatial_scale, 1);
  tpu_poll();
  const std::vector<float> r = read_regions(rois_addr, roi_num, 5);
  const uint64_t table_bytes = uint64_t(bins) * 8 * roi_num;
  const uint64_t rcp_at = buffer_addr + table_bytes + 8 * uint64_t(roi_num);
  std::vector<float> sizes(2 * size_t(roi_num)), rcp(size_t(bins) * roi_num);
  std::memcpy(sizes.data(), tpu_global_mem_addr(buffer_addr + table_bytes), sizes.size() * 4);
  std::memcpy(rcp.data(), tpu_global_mem_addr(rcp_at), rcp.size() * 4);
  const uint32_t kRec = 0, kRcp = static_cast<uint32_t>(rec_bytes);
  const uint32_t kImage = static_cast<uint32_t>(bank), kOut = static_cast<uint32_t>(9 * bank);
  const dim4 image_shape{1, output_dim, static_cast<int>(rows), width};
  const dim4 image_stride{0, static_cast<int>(bins * height * width), width, 1};
  const dim4 out_shape{1, output_dim, 1, static_cast<int>(bins)};
  const dim4 out_stride{0, static_cast<int>(bins), static_cast<int>(bins), 1};
  for (int i = 0; i < roi_num; ++i) {
    const float bv = r[size_t(i) * 5];
    if (!(0.0f <= bv && bv < static_cast<float>(batch)))
      fail(kSource, fn, 190, "0 <= roi_data[5 * i] && roi_data[5 * i] < batch",
           "roi_batch_id out of range");
    const int b = static_cast<int>(bv);
    const dim4 rec{1, static_cast<int>(bins), 1, 4}, rec_stride{0, 4, 4, 1};
    tpu_gdma_cpy_S2L(kRec, buffer_addr + uint64_t(i) * bins * 8, &rec, &rec_stride, &rec_stride,
                     DT_INT16);
    tpu_gdma_cpy_S2L(kImage, input_addr + uint64_t(b) * channels * height * width * es,
                     &image_shape, nullptr, &image_stride, dt);
    const float bw = sizes[2 * size_t(i)], bh = sizes[2 * size_t(i) + 1];
    const dim2 kernel{static_cast<int>(std::min<double>(height, std::ceil(double(bh)) + 1)),
                      static_cast<int>(std::min<double>(width, std::ceil(double(bw)) + 1))};
    tpu_bdc_fp_roi_avg_pool2d(kOut, kImage, kRec, &image_shape, static_cast<int>(bins), &kernel, dt,
                              value_of(0.0f, dt), value_of(1.0f, dt));
    for (int64_t k = 0; k < bins; ++k) {
      // One element a lane: an explicit stride, the offset is not aligned.
      const dim4 all{1, 64, 1, 1}, one{1, 1, 1, 1};
      tpu_bdc_set_C(kRcp + static_cast<uint32_t>(k * es), value_of(rcp[size_t(i) * bins + k], dt),
                    &all, &one, dt);
    }
    const dim4 rst{0, 0, 0, 1};
    tpu_bdc_fp_mul(kOut, kOut, kRcp, &out_shape, nullptr, nullptr, &rst, dt);
    tpu_gdma_cpy_L2S(output_addr + uint64_t(i) * output_dim * bins * es, kOut, &out_shape,
                     &out_stride, nullptr, dt);
  }
}

}  // extern "C"
