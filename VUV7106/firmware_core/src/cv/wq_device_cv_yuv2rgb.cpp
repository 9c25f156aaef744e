// Registered kernel "cv_yuv2rgb": a YUV image with separate U and V planes
// (format 0) or one interleaved U, V plane (formats 3 and 4) to planar RGB
// with the studio-range BT.601 coefficients. Slices of up to 64 row pairs,
// pair p on NPU p mod 64; every chroma sample covers 2 x 2 pixels.
#include <cstdio>
#include <cstring>

#include "backend_assert.h"
#include "cv_copy_colour_records.h"
#include "cv_scalar_bits.h"
#include "registered_kernels.h"

extern "C" void cv_yuv2rgb(void* param) {
  cv_yuv2rgb_param_t p;
  std::memcpy(&p, param, sizeof(p));
  tpu_initialize();
  const uint32_t unit = static_cast<uint32_t>(tpu_local_mem_size_per_npu() / 64);
  const int width = p.width, height = p.height;
  // Row pairs only: a height below 2 leaves nothing to convert.
  const int slice_rows = 2 * (height / 2 < 64 ? height / 2 : 64);
  if (width <= 0 || slice_rows <= 0) {
    tpu_poll();
    return;
  }
  // Every buffer is four units of an NPU, which holds one row pair: its fp32
  // values must fit, or they would run into the next buffer.
  const int64_t pair_f32_bytes = int64_t{8} * width, buffer = int64_t{4} * unit;
  QY_API_CHECK_ALWAYS(pair_f32_bytes <= buffer);
  const bool separate = p.format == 0;
  const bool interleaved = p.format == 3 || p.format == 4;
  const uint32_t y_u8 = 0, u_full = 4 * unit, v_full = 8 * unit, y_f32 = 12 * unit;
  const uint32_t u_f32 = 16 * unit, v_f32 = 20 * unit;
  const uint32_t rgb_f32[3] = {24 * unit, 28 * unit, 32 * unit};
  const uint32_t rgb_u8[3] = {36 * unit, 40 * unit, 44 * unit};
  const uint64_t plane = static_cast<uint64_t>(height) * static_cast<uint64_t>(width);
  const int half = width / 2;
  const dim4 local = {0, 2 * width, width, 1};
  const dim4 global = {2 * width, 2 * width, width, 1};

  for (int first = 0; first < height; first += slice_rows) {
    const int rows = height - first < slice_rows ? height - first : slice_rows;
    const int pairs = rows / 2;  // an odd last row is not converted
    if (pairs == 0) continue;
    const dim4 shape = {1, pairs, 2, width};
    const uint64_t row_off = static_cast<uint64_t>(first) * static_cast<uint64_t>(width);
    tpu_gdma_cpy_S2L(y_u8, p.y_addr + row_off, &shape, &local, &global, DT_UINT8);
    tpu_poll();
    tpu_bdc_cast(y_f32, y_u8, &shape, &local, &local, DT_FP32, DT_UINT8, RM_HALF_AWAY_FROM_ZERO);

    if (separate || interleaved) {
      // Format 0 has U and V rows of width / 2; formats 3 and 4 one row of
      // width bytes, U at even and V at odd positions.
      const int chroma_w = separate ? half : width;
      const dim4 cshape = {1, pairs, 1, chroma_w};
      const dim4 cstride = {0, chroma_w, chroma_w, 1};
      // The slice's first chroma row is row first / 2 of the plane (rows
      // of width / 2 bytes are not width / 4 per image row when the width is
      // odd).
      const uint64_t coff = static_cast<uint64_t>(first / 2) * static_cast<uint64_t>(chroma_w);
      tpu_gdma_cpy_S2L(u_full, p.u_addr + coff, &cshape, &cstride, &cstride, DT_UINT8);
      if (separate)
        tpu_gdma_cpy_S2L(v_full, p.v_addr + coff, &cshape, &cstride, &cstride, DT_UINT8);
      tpu_poll();
      tpu_bdc_cast(u_f32, u_full, &cshape, &cstride, &cstride, DT_FP32, DT_UINT8,
                   RM_HALF_AWAY_FROM_ZERO);
      if (separate)
        tpu_bdc_cast(v_f32, v_full, &cshape, &cstride, &cstride, DT_FP32, DT_UINT8,
                     RM_HALF_AWAY_FROM_ZERO);
      // Each chroma sample is copied (times 1.0) to the two columns and two
      // rows it covers.
      const uint32_t v_src = separate ? v_f32 : u_f32 + 4;
      const dim4 spread_shape = {1, pairs, 2, half};
      const dim4 spread_dst = {0, 2 * width, width, 2};
      const dim4 spread_src = {0, chroma_w, 0, separate ? 1 : 2};
      const scalar32_t one = cv_f32_bits(1.0f);
      for (uint32_t col = 0; col < 2; ++col) {
        tpu_bdc_fp_mul_C(u_full + 4 * col, u_f32, one, &spread_shape, &spread_dst, &spread_src,
                         DT_FP32);
        tpu_bdc_fp_mul_C(v_full + 4 * col, v_src, one, &spread_shape, &spread_dst, &spread_src,
                         DT_FP32);
      }
      if (width % 2 != 0) {
        // An odd width's last column has no chroma sample of its own: it
        // takes the last one, as the column before it does.
        const dim4 edge = {1, pairs, 2, 1};
        const uint32_t last = 4 * static_cast<uint32_t>(width - 1);
        tpu_bdc_fp_mul_C(u_full + last, u_full + last - 4, one, &edge, &local, &local, DT_FP32);
        tpu_bdc_fp_mul_C(v_full + last, v_full + last - 4, one, &edge, &local, &local, DT_FP32);
      }
    } else {
      printf("Not support this image format!");
    }
    tpu_poll();

    tpu_bdc_fp_sub_C(y_f32, y_f32, cv_f32_bits(16.0f), &shape, &local, &local, DT_FP32);
    tpu_bdc_fp_sub_C(u_full, u_full, cv_f32_bits(128.0f), &shape, &local, &local, DT_FP32);
    tpu_bdc_fp_sub_C(v_full, v_full, cv_f32_bits(128.0f), &shape, &local, &local, DT_FP32);
    // R = 1.164 Y' + 1.596 V', G = 1.164 Y' - 0.391 U' - 0.813 V', B = 1.164 Y' + 2.018 U'.
    for (int o = 0; o < 3; ++o)
      tpu_bdc_fp_mul_C(rgb_f32[o], y_f32, cv_f32_bits(1.164f), &shape, &local, &local, DT_FP32);
    tpu_bdc_fp32_mac_C(rgb_f32[0], v_full, 1.596f, &shape, &local, &local);
    tpu_bdc_fp32_mac_C(rgb_f32[1], u_full, -0.391f, &shape, &local, &local);
    tpu_bdc_fp32_mac_C(rgb_f32[1], v_full, -0.813f, &shape, &local, &local);
    tpu_bdc_fp32_mac_C(rgb_f32[2], u_full, 2.018f, &shape, &local, &local);
    for (int o = 0; o < 3; ++o) {
      tpu_bdc_max_C(rgb_f32[o], rgb_f32[o], cv_f32_bits(0.0f), &shape, &local, &local, DT_FP32);
      tpu_bdc_min_C(rgb_f32[o], rgb_f32[o], cv_f32_bits(255.0f), &shape, &local, &local, DT_FP32);
      tpu_bdc_fp_floor(rgb_f32[o], rgb_f32[o], &shape, &local, &local, DT_FP32);
      tpu_bdc_cast(rgb_u8[o], rgb_f32[o], &shape, &local, &local, DT_UINT8, DT_FP32,
                   RM_TOWARDS_ZERO);
    }
    tpu_poll();
    for (int o = 0; o < 3; ++o)
      tpu_gdma_cpy_L2S(p.output_addr + o * plane + row_off, rgb_u8[o], &shape, &global, &local,
                       DT_UINT8);
    tpu_poll();
  }
  tpu_poll();
}

TPU_KERNEL_REGISTER(cv_yuv2rgb)
