// SSD prior boxes: for every cell of a layer_h x layer_w feature map the
// num_priors anchor boxes (normalised corners), then as many variance
// quadruples, one (2, layer_h, layer_w, num_priors, 4) tensor. The host works
// out the half extents and writes a cell-index table; the tensor engine
// turns the indices into centres and widens them by each prior's extents.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "chip_number.h"
#include "firmware_common_inline.h"
#include "tpu_device.h"
#include "tpu_kernel.h"

// Checks that keep the kernel inside local memory or the index table, made
// whatever the assertion switch, in the kernel's own message form.
#define PRIOR_BOX_GUARD(func, cond_text, ok)                                               \
  do {                                                                                     \
    if (!(ok))                                                                             \
      backend_assert_fail("ASSERT", QY_ASSERT_SOURCE, func, __LINE__, cond_text, nullptr); \
  } while (0)

namespace {

constexpr int kMaxPriorParams = 8;  // entries of each array of the layer record

scalar32_t f32(float v) {
  scalar32_t s;
  s.f32 = v;
  return s;
}

dim4 aligned_stride_of(const dim4& shape) {
  dim4 s;
  tpu_aligned_stride(&s, 0, &shape, DT_FP32);
  return s;
}

// Scales the whole local tensor (2n, c, h, w) to INT8 (value x 128 / thresh,
// rounded half up by the +0.5 and the downward cast) and stores it.
void store_int8(uint64_t output, const dim4& shape, float thresh) {
  const dim4 stride = aligned_stride_of(shape);
  tpu_bdc_fp_mul_C(0, 0, f32(128.0f / thresh), &shape, &stride, &stride, DT_FP32);
  tpu_bdc_fp_add_C(0, 0, f32(0.5f), &shape, &stride, &stride, DT_FP32);
  tpu_bdc_max_C(0, 0, f32(-128.0f), &shape, &stride, &stride, DT_FP32);
  tpu_bdc_min_C(0, 0, f32(127.0f), &shape, &stride, &stride, DT_FP32);
  // Narrowed in place: every INT8 element lies at or before its FP32 source.
  tpu_bdc_cast(0, 0, &shape, &stride, &stride, DT_INT8, DT_FP32, RM_DOWN);
  tpu_gdma_cpy_L2S(output, 0, &shape, nullptr, &stride, DT_INT8);
}

void check_local_size(const char* func, const dim4& half_shape, const dim4& stride) {
  // Both halves (boxes and variances) of fp32 values.
  PRIOR_BOX_GUARD(func, "2 * n * local_stride.n * itype_size < (1<<18)",
                  int64_t{2} * half_shape.n * stride.n * 4 < (int64_t{1} << 18));
}

void prior_box_core(uint64_t source, uint64_t output, const float* half_w, const float* half_h,
                    float step_h, float step_w, float offset, float thresh, int min_size_num,
                    int variance_num, int img_h, int img_w, int layer_h, int layer_w,
                    int num_priors, bool clip, data_type_t odtype) {
  PRIOR_BOX_GUARD("prior_box_core", "odtype == DT_FP32 || odtype == DT_INT8",
                  odtype == DT_FP32 || odtype == DT_INT8);
  const dim4 shape = {layer_h, layer_w, num_priors, 4};
  const dim4 stride = aligned_stride_of(shape);
  check_local_size("prior_box_core", shape, stride);
  const uint32_t boxes = 0;
  const uint32_t variances = static_cast<uint32_t>(layer_h * stride.n * 4);
  const int np2 = 2 * num_priors;
  const int cells = std::max(layer_h, layer_w);

  // Slots 0 and 2 take the column index x, slots 1 and 3 the row index y:
  // every table row holds 2 x num_priors copies of its index.
  const dim4 pair = {layer_h, layer_w, num_priors, 2};
  const dim4 pair_dst = {stride.n, stride.c, 4, 2};
  const dim4 x_src = {0, np2, 1, 1};
  const dim4 y_src = {np2, 0, 1, 1};
  tpu_gdma_cpy_S2L(boxes, source, &pair, &pair_dst, &x_src, DT_FP32);
  tpu_gdma_cpy_S2L(boxes + 4, source, &pair, &pair_dst, &y_src, DT_FP32);
  // The table holds four variance values (a single one repeated): the
  // engine takes no zero element stride.
  const dim4 var_src = {0, 0, 0, 1};
  tpu_gdma_cpy_S2L(variances, source + static_cast<uint64_t>(cells) * np2 * 4, &shape, &stride,
                   &var_src, DT_FP32);

  tpu_bdc_fp_add_C(boxes, boxes, f32(offset), &shape, &stride, &stride, DT_FP32);
  const float scale_w = step_w / static_cast<float>(img_w);
  const float scale_h = step_h / static_cast<float>(img_h);
  tpu_bdc_fp_mul_C(boxes, boxes, f32(scale_w), &pair, &pair_dst, &pair_dst, DT_FP32);
  tpu_bdc_fp_mul_C(boxes + 4, boxes + 4, f32(scale_h), &pair, &pair_dst, &pair_dst, DT_FP32);

  // One slot of one prior across all cells.
  const dim4 slot = {layer_h, layer_w, 1, 1};
  const dim4 slot_stride = {stride.n, stride.c, 4, 1};
  for (int j = 0; j < num_priors; ++j) {
    const float d[4] = {-half_w[j], -half_h[j], half_w[j], half_h[j]};
    for (int k = 0; k < 4; ++k) {
      const uint32_t a = boxes + static_cast<uint32_t>((4 * j + k) * 4);
      tpu_bdc_fp_add_C(a, a, f32(d[k]), &slot, &slot_stride, &slot_stride, DT_FP32);
    }
  }
  (void)min_size_num;
  if (clip) {
    tpu_bdc_max_C(boxes, boxes, f32(0.0f), &shape, &stride, &stride, DT_FP32);
    tpu_bdc_min_C(boxes, boxes, f32(1.0f), &shape, &stride, &stride, DT_FP32);
  }
  const dim4 whole = {2 * layer_h, layer_w, num_priors, 4};
  if (odtype == DT_FP32)
    tpu_gdma_cpy_L2S(output, 0, &whole, nullptr, &stride, DT_FP32);
  else
    store_int8(output, whole, thresh);
}

}  // namespace

extern "C" void nodechip_prior_box(uint64_t source, uint64_t output, const float* min_sizes,
                                   const float* max_sizes, const float* aspect_ratios,
                                   const float* variances, float step_h, float step_w, float offset,
                                   float thresh, int min_size_num, int max_size_num,
                                   int aspect_ratio_num, int variance_num, int img_h, int img_w,
                                   int layer_h, int layer_w, int num_priors, bool clip,
                                   bool has_dim, data_type_t odtype) {
  PRIOR_BOX_GUARD("nodechip_prior_box", "layer_h > 0 && layer_w > 0 && num_priors > 0",
                  layer_h > 0 && layer_w > 0 && num_priors > 0);
  if (has_dim) {
    const dim4 whole = {2 * layer_h, layer_w, num_priors, 4};
    if (odtype == DT_FP32) {
      const uint64_t count = static_cast<uint64_t>(2) * layer_h * layer_w * num_priors * 4;
      tpu_gdma_system_cpy(output, source, static_cast<uint32_t>(count), DT_FP32);
      return;
    }
    PRIOR_BOX_GUARD("nodechip_prior_box", "odtype == DT_FP32 || odtype == DT_INT8",
                    odtype == DT_INT8);
    const dim4 half = {layer_h, layer_w, num_priors, 4};
    const dim4 stride = aligned_stride_of(whole);
    check_local_size("nodechip_prior_box", half, stride);
    tpu_gdma_cpy_S2L(0, source, &whole, &stride, nullptr, DT_FP32);
    store_int8(output, whole, thresh);
    return;
  }

  // The arrays of the layer record hold eight entries each.
  PRIOR_BOX_GUARD("nodechip_prior_box", "min_size > 0",
                  min_size_num > 0 && min_size_num <= kMaxPriorParams);
  PRIOR_BOX_GUARD("nodechip_prior_box", "max_size == 0 || (max_size == min_size)",
                  max_size_num == 0 || max_size_num == min_size_num);
  PRIOR_BOX_GUARD("nodechip_prior_box", "aspect_ratio_num <= 8",
                  aspect_ratio_num >= 0 && aspect_ratio_num <= kMaxPriorParams);
  const int per_size = max_size_num != 0 ? aspect_ratio_num + 1 : aspect_ratio_num;
  PRIOR_BOX_GUARD("nodechip_prior_box", "num_priors == num_priors_",
                  num_priors == min_size_num * per_size);
  PRIOR_BOX_GUARD("nodechip_prior_box", "var_size == 1 || var_size == 4",
                  variance_num == 1 || variance_num == 4);
  PRIOR_BOX_GUARD("nodechip_prior_box", "img_h > 0 && img_w > 0", img_h > 0 && img_w > 0);

  // Ratios other than 1 (compared in double), in order.
  float extra[kMaxPriorParams];
  int extra_num = 0;
  for (int i = 0; i < aspect_ratio_num; ++i)
    if (std::fabs(static_cast<double>(aspect_ratios[i]) - 1.0) >= 1e-6)
      extra[extra_num++] = aspect_ratios[i];
  // Each min size owns num_priors / min_size_num consecutive priors: the
  // minimum box, the max box, then one per extra ratio; priors of the group
  // beyond those keep zero extents.
  const int group = num_priors / min_size_num;
  float half_w[kMaxPriorParams * (kMaxPriorParams + 1)] = {};
  float half_h[kMaxPriorParams * (kMaxPriorParams + 1)] = {};
  for (int i = 0; i < min_size_num; ++i) {
    const float m = min_sizes[i];
    float* hw = half_w + i * group;
    float* hh = half_h + i * group;
    int k = 0;
    hw[k] = m / (2.0f * static_cast<float>(img_w));
    hh[k] = m / (2.0f * static_cast<float>(img_h));
    ++k;
    if (max_size_num != 0 && k < group) {
      const float s = std::sqrt(m * max_sizes[i]);
      hw[k] = s / (2.0f * static_cast<float>(img_w));
      hh[k] = s / (2.0f * static_cast<float>(img_h));
      ++k;
    }
    for (int r = 0; r < extra_num && k < group; ++r, ++k) {
      const double sr = std::sqrt(static_cast<double>(extra[r]));
      hw[k] = static_cast<float>((1.0 / (2.0 * img_w)) * (static_cast<double>(m) * sr));
      hh[k] = static_cast<float>((1.0 / (2.0 * img_h)) * (static_cast<double>(m) / sr));
    }
  }

  // The index table: 2 x num_priors copies of each cell index, then the
  // variance value(s).
  const int cells = std::max(layer_h, layer_w);
  const uint64_t table_len = static_cast<uint64_t>(2) * num_priors * cells;
  const uint64_t table_bytes = (table_len + 4) * 4;
  auto* first = static_cast<uint8_t*>(tpu_global_mem_addr(source));
  auto* last = static_cast<uint8_t*>(tpu_global_mem_addr(source + table_bytes - 1));
  PRIOR_BOX_GUARD("nodechip_prior_box", "index table inside global memory",
                  last == first + table_bytes - 1);
  auto* table = reinterpret_cast<float*>(first);
  for (int i = 0; i < cells; ++i)
    for (int k = 0; k < 2 * num_priors; ++k)
      table[static_cast<uint64_t>(i) * 2 * num_priors + k] = static_cast<float>(i);
  for (int k = 0; k < 4; ++k) table[table_len + k] = variances[variance_num == 4 ? k : 0];
  flush_cache(source, (table_bytes + 63) / 64 * 64);

  prior_box_core(source, output, half_w, half_h, step_h, step_w, offset, thresh, min_size_num,
                 variance_num, img_h, img_w, layer_h, layer_w, num_priors, clip, odtype);
}
