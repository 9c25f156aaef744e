// Registered kernel "cv_bitwise": AND, OR or XOR (op 7, 8, 9) per pixel of up
// to three 8-bit planes; another op leaves the first input as the result.
#include "backend_assert.h"
#include "cv_row_slices.h"
#include "registered_kernels.h"

extern "C" void cv_bitwise(void* raw) {
  const cv_bitwise_param_t* rec = static_cast<const cv_bitwise_param_t*>(raw);
  const cv_planes2_t* param = &rec->planes;
  const int size_max = tpu_local_mem_size_per_npu() / 2;
  const uint32_t U = static_cast<uint32_t>(size_max);
  tpu_initialize();
  QY_API_CHECK_ALWAYS(param->channel <= 3);
  for (int i = 0; i < param->channel; ++i) {
    QY_API_ASSERT(param->width[i] <= size_max);
    if (param->width[i] <= 0 || param->height[i] <= 0) continue;
    const int rows_per_npu = cv_rows::rows_per_npu(size_max, param->width[i]);
    QY_API_CHECK_ALWAYS(rows_per_npu > 0);
    cv_rows::for_each_slice(cv_rows::plane_of(*param, i), rows_per_npu, 0, U, 0,
                            [&](const dim4& shape, const dim4& ls) {
                              if (rec->op == 7)
                                tpu_bdc_and(0, 0, U, &shape, &ls, &ls, &ls, DT_UINT8);
                              else if (rec->op == 8)
                                tpu_bdc_or(0, 0, U, &shape, &ls, &ls, &ls, DT_UINT8);
                              else if (rec->op == 9)
                                tpu_bdc_xor(0, 0, U, &shape, &ls, &ls, &ls, DT_UINT8);
                              return true;
                            });
  }
  tpu_poll();
}

TPU_KERNEL_REGISTER(cv_bitwise)
