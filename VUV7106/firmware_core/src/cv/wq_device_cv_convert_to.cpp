// Registered kernel "cv_convert_to": alpha_ch x pixel + beta_ch per channel of
// a batch of planar images, converted between 8-bit and fp32 element types.
// Its checks report the unit by the name the hosts know it under.
#define QY_ASSERT_SOURCE "VUV7106/firmware_core/src/cv/wq_device_cv_conver_to.cpp"
#include "backend_assert.h"
#include "cv_row_slices.h"
#include "registered_kernels.h"

namespace {

struct cv_convert_format {
  data_type_t dtype;
  int bytes;
  int channels;
};

// Indices past the table read as 3-channel 8-bit images.
cv_convert_format cv_convert_format_of(int index) {
  static const cv_convert_format table[6] = {{DT_UINT8, 1, 1}, {DT_UINT8, 1, 3}, {DT_INT8, 1, 1},
                                             {DT_INT8, 1, 3},  {DT_FP32, 4, 1},  {DT_FP32, 4, 3}};
  return index >= 0 && index < 6 ? table[index] : cv_convert_format{DT_UINT8, 1, 3};
}

}  // namespace

extern "C" void cv_convert_to(void* raw) {
  const cv_convert_to_param_t* param = static_cast<const cv_convert_to_param_t*>(raw);
  const int size_max = tpu_local_mem_size_per_npu() / 5;
  const uint32_t U = static_cast<uint32_t>(size_max);
  const cv_convert_format in = cv_convert_format_of(param->input_format);
  const cv_convert_format out = cv_convert_format_of(param->output_format);
  const float alpha[3] = {param->alpha0, param->alpha1, param->alpha2};
  const float beta[3] = {param->beta0, param->beta1, param->beta2};
  const int width = param->width, height = param->height, pitch = param->img_w_stride;
  tpu_initialize();
  QY_API_ASSERT(param->img_w_stride <= size_max);
  if (width > 0 && height > 0 && param->img_num > 0) {
    // The slices are planned by the pitch: a wider row than that would run
    // past both local buffers.
    QY_API_CHECK_ALWAYS(width <= pitch);
    const int rows_per_npu = cv_rows::rows_per_npu(size_max, pitch * in.bytes);
    QY_API_CHECK_ALWAYS(rows_per_npu > 0);
    const int step = 64 * rows_per_npu;
    const dim4 ls = {0, cv_rows::align(width, 64), 0, 1};
    const dim4 in_gs = {0, pitch, 0, 1};
    const dim4 out_gs = {0, width, 0, 1};
    const int64_t in_plane = static_cast<int64_t>(height) * pitch * in.bytes;
    const int64_t out_plane = static_cast<int64_t>(height) * width * out.bytes;
    for (int j = 0; j < param->img_num; ++j)
      for (int ch = 0; ch < in.channels; ++ch) {
        const uint64_t in_base = param->input_addr + (int64_t(j) * in.channels + ch) * in_plane;
        const uint64_t out_base = param->output_addr + (int64_t(j) * out.channels + ch) * out_plane;
        for (int first = 0; first < height; first += step) {
          const dim4 shape = {1, std::min(step, height - first), 1, width};
          tpu_gdma_cpy_S2L(0, in_base + int64_t(first) * pitch * in.bytes, &shape, &ls, &in_gs,
                           in.dtype);
          uint32_t src = 0;
          if (in.dtype != DT_FP32) {
            tpu_bdc_cast(U, 0, &shape, &ls, &ls, DT_FP32, in.dtype, RM_HALF_AWAY_FROM_ZERO);
            src = U;
          }
          tpu_bdc_fp_mul_C(U, src, cv_f32_bits(alpha[ch]), &shape, &ls, &ls, DT_FP32);
          tpu_bdc_fp_add_C(U, U, cv_f32_bits(beta[ch]), &shape, &ls, &ls, DT_FP32);
          if (out.dtype != DT_FP32)
            tpu_bdc_cast(U, U, &shape, &ls, &ls, out.dtype, DT_FP32, RM_HALF_AWAY_FROM_ZERO);
          tpu_gdma_cpy_L2S(out_base + int64_t(first) * width * out.bytes, U, &shape, &out_gs, &ls,
                           out.dtype);
        }
      }
  }
  tpu_poll();
}

TPU_KERNEL_REGISTER(cv_convert_to)
