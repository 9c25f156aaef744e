// Registered kernel "wq_cv_warp_perspective_7104x": projective (3 x 3) warp of a
// three-plane 8-bit image. The tensor engine turns every output pixel into the
// index of its nearest source pixel; the gather engine then fetches each plane
// by those indices. The grid and the two stages serve the affine twin too.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "backend_assert.h"
#include "cv_resize_warp.h"
#include "registered_kernels.h"
#include "tpu_kernel.h"

namespace {

// Row r of a pass lives on NPU r mod 64, slot r div 64, one slot per `cols`.
dim4 grid_shape(const cv_warp_grid_t& g) { return dim4{1, g.rows, 1, g.cols}; }
dim4 grid_stride(const cv_warp_grid_t& g) {
  return dim4{((g.rows + 63) / 64) * g.cols, g.cols, g.cols, 1};
}

// dst = a x m_a + b x m_b + bias, in the engine's order: scale and bias first.
void plane_of(uint32_t dst, uint32_t a, uint32_t b, float m_a, float m_b, float bias,
              const cv_warp_grid_t& g) {
  const dim4 shape = grid_shape(g), stride = grid_stride(g);
  tpu_bdc_fp_scale_bias_C(dst, a, cv_f32_bits(m_a), cv_f32_bits(bias), &shape, DT_FP32);
  tpu_bdc_fp32_mac_C(dst, b, m_b, &shape, &stride, &stride);
}

// Clamps sx and sy to the source, floors them and leaves sy x src_w + sx,
// as u32, in sx's buffer.
uint32_t nearest_index(const cv_warp_grid_t& g, uint32_t sx, uint32_t sy, int src_h, int src_w) {
  const dim4 shape = grid_shape(g), stride = grid_stride(g);
  const uint32_t bufs[2] = {sx, sy};
  const int limits[2] = {src_w - 1, src_h - 1};
  for (int k = 0; k < 2; ++k) {
    tpu_bdc_max_C(bufs[k], bufs[k], cv_f32_bits(0.f), &shape, &stride, &stride, DT_FP32);
    tpu_bdc_min_C(bufs[k], bufs[k], cv_f32_bits(static_cast<float>(limits[k])), &shape, &stride,
                  &stride, DT_FP32);
    tpu_bdc_fp_floor(bufs[k], bufs[k], &shape, &stride, &stride, DT_FP32);
    tpu_bdc_cast(bufs[k], bufs[k], &shape, &stride, &stride, DT_UINT32, DT_FP32, RM_DOWN);
  }
  tpu_bdc_int_mul_C(sy, sy, cv_u32_bits(static_cast<uint32_t>(src_w)), &shape, &stride, &stride,
                    DT_UINT32, DT_UINT32, DT_UINT32, 0, RM_HALF_AWAY_FROM_ZERO, false);
  tpu_bdc_int_add(sx, sx, sy, &shape, &stride, &stride, &stride, DT_UINT32, DT_UINT32, DT_UINT32, 0,
                  RM_HALF_AWAY_FROM_ZERO, false);
  return sx;
}

// One grid pass: indices of `g.rows` output rows from g.first_row, stored
// at their place in the index buffer (only the dst_w columns of each row).
void index_pass(const cv_warp_grid_t& g, cv_warp_transform_t transform, const float* m, int src_h,
                int src_w, uint64_t index_addr, int dst_w) {
  gen_coordinate_perspective_bak(g);
  const uint32_t index = transform(g, m, src_h, src_w);
  tpu_poll();
  const dim4 shape{1, g.rows, 1, dst_w};
  const dim4 local_stride = grid_stride(g);
  const dim4 global_stride{g.rows * dst_w, dst_w, dst_w, 1};
  tpu_gdma_cpy_L2S(index_addr + static_cast<uint64_t>(g.first_row) * dst_w * 4, index, &shape,
                   &global_stride, &local_stride, DT_UINT32);
  tpu_poll();
}

}  // namespace

std::vector<cv_warp_pass_t> cv_warp_index_passes(int dst_h, int dst_w) {
  std::vector<cv_warp_pass_t> passes;
  if (dst_h <= 0 || dst_w <= 0) return passes;
  const int G = ((std::max(dst_h, dst_w) + 63) / 64) * 64;
  if (G <= 1024) {
    passes.push_back(cv_warp_pass_t{0, dst_h, G});
    return passes;
  }
  if (G > 4096) return passes;
  const int wa = ((dst_w + 63) / 64) * 64;
  const int chunks = static_cast<int>((static_cast<int64_t>(dst_h) * wa + 0xFFFFF) >> 20) + 1;
  const int rows = dst_h / chunks;
  // The last chunk takes the rest of the rows, which may need more than a
  // quarter of the local memory per buffer: such a chunk runs in several passes.
  const int fit = tpu_local_mem_size_per_npu() / 4 / (wa * 4) * 64;
  for (int c = 0; c < chunks; ++c) {
    const int first = c * rows;
    const int n = c + 1 == chunks ? dst_h - first : rows;
    for (int done = 0; done < n; done += fit)
      passes.push_back(cv_warp_pass_t{first + done, std::min(fit, n - done), wa});
  }
  return passes;
}

void gen_coordinate_perspective_bak(const cv_warp_grid_t& g) {
  const dim4 shape = grid_shape(g), stride = grid_stride(g);
  // Column numbers in slot 0 of every NPU, then repeated into the other slots.
  tpu_bdc_arithmetic_sequence_bcast(g.x, std::min(64, g.rows), 0, 1, g.cols);
  if (g.rows > 64) {
    const dim4 rest{1, g.rows - 64, 1, g.cols};
    const dim4 repeat{0, 0, 0, 1};
    tpu_bdc_cpy(g.x + static_cast<uint32_t>(g.cols) * 4, g.x, &rest, &stride, &repeat, DT_INT32);
  }
  // Row numbers one per channel, then spread along every row.
  tpu_bdc_arithmetic_sequence_distribute(g.res0, g.first_row, 1, g.rows);
  const dim4 along_row{0, 1, 0, 0};
  tpu_bdc_cpy(g.y, g.res0, &shape, &stride, &along_row, DT_INT32);
  tpu_bdc_cast(g.x, g.x, &shape, &stride, &stride, DT_FP32, DT_INT32, RM_HALF_TO_EVEN);
  tpu_bdc_cast(g.y, g.y, &shape, &stride, &stride, DT_FP32, DT_INT32, RM_HALF_TO_EVEN);
}

uint32_t coordinates_transformation(const cv_warp_grid_t& g, const float* m, int src_h, int src_w) {
  const dim4 shape = grid_shape(g), stride = grid_stride(g);
  plane_of(g.res0, g.x, g.y, m[6], m[7], m[8], g);  // Z
  plane_of(g.res1, g.x, g.y, m[0], m[1], m[2], g);  // X
  tpu_bdc_fp32_div(g.res1, g.res1, g.res0, &shape, &stride, &stride, &stride);
  plane_of(g.x, g.x, g.y, m[3], m[4], m[5], g);  // Y, over x: the grid is not needed again
  tpu_bdc_fp32_div(g.y, g.x, g.res0, &shape, &stride, &stride, &stride);
  tpu_bdc_fp_add_C(g.res1, g.res1, cv_f32_bits(0.5f), &shape, &stride, &stride, DT_FP32);
  tpu_bdc_fp_add_C(g.y, g.y, cv_f32_bits(0.5f), &shape, &stride, &stride, DT_FP32);
  return nearest_index(g, g.res1, g.y, src_h, src_w);
}

uint32_t coordinates_transformation_(const cv_warp_grid_t& g, const float* m, int src_h,
                                     int src_w) {
  plane_of(g.res0, g.x, g.y, m[0], m[1], m[2] + 0.5f, g);
  plane_of(g.res1, g.x, g.y, m[3], m[4], m[5] + 0.5f, g);
  return nearest_index(g, g.res0, g.res1, src_h, src_w);
}

void cv_warp_index_and_gather(const cv_warp_planes_t& p, const float* m,
                              cv_warp_transform_t transform, int src_h, int src_w, int dst_h,
                              int dst_w) {
  if (dst_h <= 0 || dst_w <= 0) {
    tpu_poll();
    return;
  }
  // The output samples a source pixel, and the gather counts the plane's
  // elements in 32 bits: an empty source, or a larger one, has no gather.
  const bool source_fits =
      src_h > 0 && src_w > 0 && int64_t{src_h} * src_w <= std::numeric_limits<int32_t>::max();
  QY_API_CHECK_ALWAYS(source_fits);
  const std::vector<cv_warp_pass_t> passes = cv_warp_index_passes(dst_h, dst_w);
  if (passes.empty()) {
    // The index buffer holds nothing of this image: no gather from it.
    std::printf("Not support yet !\n");
    tpu_poll();
    return;
  }
  for (const cv_warp_pass_t& pass : passes) {
    const uint32_t Q = static_cast<uint32_t>((pass.rows + 63) / 64) * pass.cols * 4;
    index_pass(cv_warp_grid_t{0, Q, 2 * Q, 3 * Q, pass.first_row, pass.rows, pass.cols}, transform,
               m, src_h, src_w, p.index_addr, dst_w);
  }
  const int64_t src_plane = static_cast<int64_t>(src_h) * src_w;
  const int64_t dst_plane = static_cast<int64_t>(dst_h) * dst_w;
  for (int k = 0; k < 3; ++k) {
    const dim4 in_shape{1, 1, src_h, src_w};
    tpu_gdma_cpy_S2S(p.plane_in_addr, p.input_addr + k * src_plane, &in_shape, nullptr, nullptr,
                     DT_UINT8);
    tpu_poll();
    tpu_hau_line_gather(p.plane_out_addr, p.plane_in_addr, p.index_addr,
                        cv_u32_bits(tpu_cast(0, DT_UINT8, DT_UINT8, RM_HALF_TO_EVEN)),
                        static_cast<int>(src_plane), 1, static_cast<int>(dst_plane), 0,
                        static_cast<int>(src_plane) - 1, DT_UINT8, true);
    tpu_hau_poll();
    const dim4 out_shape{1, 1, dst_h, dst_w};
    tpu_gdma_cpy_S2S(p.output_addr + k * dst_plane, p.plane_out_addr, &out_shape, nullptr, nullptr,
                     DT_UINT8);
  }
  tpu_poll();
}

void cv_warp_perspective_7104x(const cv_warp_planes_t& p, const float* m, int src_h, int src_w,
                               int dst_h, int dst_w) {
  cv_warp_index_and_gather(p, m, coordinates_transformation, src_h, src_w, dst_h, dst_w);
}

extern "C" void wq_cv_warp_perspective_7104x(void* param) {
  cv_warp_from_record<cv_warp_persp_param_t, 9>(param, cv_warp_perspective_7104x);
}

TPU_KERNEL_REGISTER(wq_cv_warp_perspective_7104x)
