// Registered kernel "cv_absdiff": |in1 - in2| per pixel of up to three 8-bit
// planes, computed in int16 so the difference cannot wrap.
#include "backend_assert.h"
#include "cv_row_slices.h"
#include "registered_kernels.h"

extern "C" void cv_absdiff(void* raw) {
  const cv_planes2_t* param = &static_cast<const cv_absdiff_param_t*>(raw)->planes;
  const int size_max = tpu_local_mem_size_per_npu() / 26;
  const uint32_t U = static_cast<uint32_t>(size_max);
  tpu_initialize();
  QY_API_CHECK_ALWAYS(param->channel <= 3);
  for (int i = 0; i < param->channel; ++i) {
    QY_API_ASSERT(param->width[i] <= size_max);
    if (param->width[i] <= 0 || param->height[i] <= 0) continue;
    int rows_per_npu = cv_rows::rows_per_npu(size_max, 2 * param->width[i]);
    // The int16 buffers span four units: one row of any width up to the
    // unit fits even where the plan's int16 row does not.
    if (rows_per_npu == 0 && param->width[i] <= size_max) rows_per_npu = 1;
    QY_API_CHECK_ALWAYS(rows_per_npu > 0);
    cv_rows::for_each_slice(
        cv_rows::plane_of(*param, i), rows_per_npu, 0, 4 * U, 24 * U,
        [&](const dim4& shape, const dim4& ls) {
          tpu_bdc_cast(8 * U, 0, &shape, &ls, &ls, DT_INT16, DT_UINT8, RM_HALF_AWAY_FROM_ZERO);
          tpu_bdc_cast(12 * U, 4 * U, &shape, &ls, &ls, DT_INT16, DT_UINT8, RM_HALF_AWAY_FROM_ZERO);
          tpu_bdc_int_sub(16 * U, 8 * U, 12 * U, &shape, &ls, &ls, &ls, DT_INT16, DT_INT16,
                          DT_INT16, 0, RM_HALF_AWAY_FROM_ZERO, false);
          tpu_bdc_abs(20 * U, 16 * U, &shape, &ls, &ls, DT_INT16);
          tpu_bdc_cast(24 * U, 20 * U, &shape, &ls, &ls, DT_UINT8, DT_INT16,
                       RM_HALF_AWAY_FROM_ZERO);
          return true;
        });
  }
  tpu_poll();
}

TPU_KERNEL_REGISTER(cv_absdiff)
