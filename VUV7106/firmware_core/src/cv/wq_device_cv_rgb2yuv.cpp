// Registered kernel "cv_rgb2yuv_": planar RGB images to Y, U and V planes
// with the studio-range BT.601 coefficients, in fp32 on the tensor engine.
// Row pairs are spread over the NPUs; U and V keep the slice's shape, both
// rows of a pair taking the even positions of the pair's two rows.
#include <cstring>

#include "backend_assert.h"
#include "cv_copy_colour_records.h"
#include "cv_scalar_bits.h"
#include "registered_kernels.h"

namespace {

struct rgb2yuv_coeffs {
  float a, b, c, d;
};

// Y, U, V as a R + b G + c B + d.
constexpr rgb2yuv_coeffs kRgb2yuvCoeffs[3] = {{0.257f, 0.504f, 0.098f, 16.0f},
                                              {-0.148f, -0.291f, 0.439f, 128.0f},
                                              {0.439f, -0.368f, -0.071f, 128.0f}};

constexpr int kRgb2yuvMaxImages = 4;
constexpr int kRgb2yuvMaxSliceRows = 4095;

}  // namespace

extern "C" void cv_rgb2yuv_(void* raw) {
  cv_rgb2yuv_param_t rec;
  std::memcpy(&rec, raw, sizeof(rec));
  const cv_rgb2yuv_param_t* param = &rec;
  tpu_initialize();
  const uint32_t unit = static_cast<uint32_t>(tpu_local_mem_size_per_npu() / 32);
  const int size_max = static_cast<int>(unit);
  QY_API_ASSERT(param->width <= size_max);
  // The address arrays hold four images: a larger count would read past the record.
  QY_API_CHECK_ALWAYS(param->img_num <= kRgb2yuvMaxImages);
  if (param->width <= 0 || param->height <= 0) {
    tpu_poll();
    return;
  }
  const int width = param->width, height = param->height;
  const int64_t aligned_width = (static_cast<int64_t>(width) + 63) / 64 * 64;
  // Pair p of a slice sits on NPU p mod 64, so an NPU holds an even number
  // of rows: a pair must fit a buffer, and an odd row count is rounded down.
  QY_API_CHECK_ALWAYS(2 * aligned_width <= size_max);
  int rows_per_npu = static_cast<int>(size_max / aligned_width);
  if (64 * rows_per_npu > kRgb2yuvMaxSliceRows) rows_per_npu = kRgb2yuvMaxSliceRows / 64;
  if ((rows_per_npu + 1) / 2 * 2 * aligned_width > size_max) --rows_per_npu;
  const int slice_rows = 64 * rows_per_npu;

  const uint32_t f32_in[3] = {0, 4 * unit, 8 * unit};
  const uint32_t u8_in[3] = {12 * unit, 16 * unit, 20 * unit};
  const uint32_t f32_out = 20 * unit, u8_out = 24 * unit;
  const uint64_t plane = static_cast<uint64_t>(height) * static_cast<uint64_t>(width);
  const dim4 local = {0, 2 * width, width, 1};
  const dim4 global = {2 * width, 2 * width, width, 1};
  const dim4 even = {0, 2 * width, 0, 2};  // both rows of a pair read the even positions

  for (int j = 0; j < param->img_num; ++j) {
    const uint64_t out_addr[3] = {param->y_addr[j], param->u_addr[j], param->v_addr[j]};
    for (int first = 0; first < height; first += slice_rows) {
      const int rows = height - first < slice_rows ? height - first : slice_rows;
      const int pairs = rows / 2;  // an odd last row is dropped
      if (pairs == 0) continue;
      const dim4 shape = {1, pairs, 2, width};
      const uint64_t row_off = static_cast<uint64_t>(first) * static_cast<uint64_t>(width);
      for (int ch = 0; ch < 3; ++ch) {
        tpu_gdma_cpy_S2L(u8_in[ch], param->input_addr[j] + ch * plane + row_off, &shape, &local,
                         &global, DT_UINT8);
      }
      tpu_poll();
      for (int ch = 0; ch < 3; ++ch)
        tpu_bdc_cast(f32_in[ch], u8_in[ch], &shape, &local, &local, DT_FP32, DT_UINT8,
                     RM_HALF_AWAY_FROM_ZERO);
      for (int o = 0; o < 3; ++o) {
        const rgb2yuv_coeffs& k = kRgb2yuvCoeffs[o];
        tpu_bdc_fp_mul_C(f32_out, f32_in[0], cv_f32_bits(k.a), &shape, &local, &local, DT_FP32);
        tpu_bdc_fp32_mac_C(f32_out, f32_in[1], k.b, &shape, &local, &local);
        tpu_bdc_fp32_mac_C(f32_out, f32_in[2], k.c, &shape, &local, &local);
        tpu_bdc_fp_add_C(f32_out, f32_out, cv_f32_bits(k.d), &shape, &local, &local, DT_FP32);
        tpu_bdc_cast(u8_out, f32_out, &shape, &local, &local, DT_UINT8, DT_FP32,
                     RM_HALF_AWAY_FROM_ZERO);
        tpu_poll();
        tpu_gdma_cpy_L2S(out_addr[o] + row_off, u8_out, &shape, &global, o == 0 ? &local : &even,
                         DT_UINT8);
        tpu_poll();
      }
    }
  }
  tpu_poll();
}

TPU_KERNEL_REGISTER(cv_rgb2yuv_)
