// Registered kernel "cv_add_weighted": alpha x in1 + beta x in2 + gamma per
// pixel of up to three 8-bit planes, in fp32, rounded half away from zero
// and saturated back to 8 bits.
#include "backend_assert.h"
#include "cv_row_slices.h"
#include "registered_kernels.h"

extern "C" void cv_add_weighted(void* raw) {
  const cv_add_weighted_param_t* rec = static_cast<const cv_add_weighted_param_t*>(raw);
  const cv_planes2_t* param = &rec->planes;
  const int size_max = tpu_local_mem_size_per_npu() / 24;
  const uint32_t U = static_cast<uint32_t>(size_max);
  const float alpha = rec->alpha, beta = rec->beta, gamma = rec->gamma;
  tpu_initialize();
  QY_API_CHECK_ALWAYS(param->channel <= 3);
  for (int i = 0; i < param->channel; ++i) {
    QY_API_ASSERT(param->width[i] <= size_max);
    if (param->width[i] <= 0 || param->height[i] <= 0) continue;
    const int rows_per_npu = cv_rows::rows_per_npu(size_max, param->width[i]);
    QY_API_CHECK_ALWAYS(rows_per_npu > 0);
    cv_rows::for_each_slice(
        cv_rows::plane_of(*param, i), rows_per_npu, 0, U, 22 * U,
        [&](const dim4& shape, const dim4& ls) {
          tpu_bdc_cast(2 * U, 0, &shape, &ls, &ls, DT_FP32, DT_UINT8, RM_HALF_AWAY_FROM_ZERO);
          tpu_bdc_cast(6 * U, U, &shape, &ls, &ls, DT_FP32, DT_UINT8, RM_HALF_AWAY_FROM_ZERO);
          uint32_t sum = 2 * U;
          if (alpha != 1.0f) {
            tpu_bdc_fp_mul_C(14 * U, 2 * U, cv_f32_bits(alpha), &shape, &ls, &ls, DT_FP32);
            sum = 14 * U;
          }
          tpu_bdc_fp32_mac_C(sum, 6 * U, beta, &shape, &ls, &ls);
          uint32_t result = sum;
          if (gamma != 0.0f) {
            tpu_bdc_fp_add_C(18 * U, sum, cv_f32_bits(gamma), &shape, &ls, &ls, DT_FP32);
            result = 18 * U;
          }
          tpu_bdc_cast(22 * U, result, &shape, &ls, &ls, DT_UINT8, DT_FP32, RM_HALF_AWAY_FROM_ZERO);
          return true;
        });
  }
  tpu_poll();
}

TPU_KERNEL_REGISTER(cv_add_weighted)
