// Registered kernel "cv_threshold": five kinds of per-pixel threshold of up to
// three 8-bit planes. Kinds 3 and 4 build a 0/1 mask from an int16
// difference and multiply the pixels by it.
#include <cstdio>

#include "backend_assert.h"
#include "cv_row_slices.h"
#include "registered_kernels.h"

extern "C" void cv_threshold(void* raw) {
  const cv_threshold_param_t* param = static_cast<const cv_threshold_param_t*>(raw);
  const int size_max = tpu_local_mem_size_per_npu() / 2;
  const uint32_t U = static_cast<uint32_t>(size_max);
  const int type = param->type;
  const scalar32_t T = cv_u32_bits(param->thresh);
  const scalar32_t M = cv_u32_bits(param->max_value);
  tpu_initialize();
  QY_API_CHECK_ALWAYS(param->channel <= 3);
  for (int i = 0; i < param->channel; ++i) {
    QY_API_ASSERT(param->width[i] <= size_max);
    if (param->width[i] <= 0 || param->height[i] <= 0) continue;
    // Kinds 3 and 4 keep int16 rows (twice the 8-bit row stride) in the
    // result unit, the last one at the end of local memory: plan by those.
    const bool masked = type == 3 || type == 4;
    const int rows_per_npu = cv_rows::rows_per_npu(
        size_max, masked ? 2 * cv_rows::align(param->width[i], 64) : param->width[i]);
    QY_API_CHECK_ALWAYS(rows_per_npu > 0);
    cv_rows::for_each_slice(
        cv_rows::plane_of(*param, i), rows_per_npu, 0, -1, U,
        [&](const dim4& shape, const dim4& ls) {
          switch (type) {
            case 0:
              tpu_bdc_greater_C(U, 0, T, M, &shape, &ls, &ls, DT_UINT8, DT_UINT8);
              return true;
            case 1:
              tpu_bdc_less_equal_C(U, 0, T, M, &shape, &ls, &ls, DT_UINT8, DT_UINT8);
              return true;
            case 2:
              tpu_bdc_min_C(U, 0, T, &shape, &ls, &ls, DT_UINT8);
              return true;
            case 3:
            case 4: {
              if (type == 3)
                tpu_bdc_int_sub_C(U, 0, T, &shape, &ls, &ls, DT_INT16, DT_UINT8, DT_INT16, 0,
                                  RM_HALF_AWAY_FROM_ZERO, false);
              else
                tpu_bdc_int_C_sub(U, 0, cv_u32_bits(T.u32 + 1), &shape, &ls, &ls, DT_INT16,
                                  DT_UINT8, DT_INT16, 0, RM_HALF_AWAY_FROM_ZERO, false);
              tpu_bdc_cast(U, U, &shape, &ls, &ls, DT_UINT8, DT_INT16, RM_HALF_AWAY_FROM_ZERO);
              tpu_bdc_max_C(U, U, cv_u32_bits(0), &shape, &ls, &ls, DT_UINT8);
              tpu_bdc_min_C(U, U, cv_u32_bits(1), &shape, &ls, &ls, DT_UINT8);
              tpu_bdc_int_mul(U, U, 0, &shape, &ls, &ls, &ls, DT_UINT8, DT_UINT8, DT_UINT8, 0,
                              RM_HALF_AWAY_FROM_ZERO, false);
              return true;
            }
            default:
              // Nothing was computed for the slice, so nothing is stored.
              std::printf("threshold type is illegal!\n");
              return false;
          }
        });
  }
  tpu_poll();
}

TPU_KERNEL_REGISTER(cv_threshold)
