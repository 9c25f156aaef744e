// Registered kernel "cv_axpy": F = A[k] x X + Y for every (batch, channel) k
// of n x c x h x w fp32 tensors, all resident in local memory at once.
#include "backend_assert.h"
#include "cv_row_slices.h"
#include "registered_kernels.h"

extern "C" void cv_axpy(void* raw) {
  const cv_axpy_param_t* param = static_cast<const cv_axpy_param_t*>(raw);
  const uint32_t U = static_cast<uint32_t>(tpu_local_mem_size_per_npu() / 32);
  tpu_initialize();
  if (param->n > 0 && param->c > 0 && param->h > 0 && param->w > 0) {
    // Each of the five buffers is 6U bytes of every NPU: a tensor whose
    // channels there take more would run into the next buffer.
    const int64_t channels = int64_t{param->n} * param->c;
    const int64_t plane = (int64_t{param->h} * param->w * 4 + 63) / 64 * 64;
    const int64_t per_npu_bytes = (channels + 63) / 64 * plane, region = int64_t{6} * U;
    QY_API_CHECK_ALWAYS(per_npu_bytes <= region);
    const int k = static_cast<int>(channels);
    // Scalar k lands on NPU k mod 64, as the per-channel scale reads it.
    const dim4 a_shape = {1, k, 1, 1};
    const dim4 a_local = {cv_rows::ceil_div(param->c, 64), 1, 1, 1};
    const dim4 a_global = {param->c, 1, 1, 1};
    tpu_gdma_cpy_S2L(0, param->A_addr, &a_shape, &a_local, &a_global, DT_FP32);
    const dim4 shape = {1, k, param->h, param->w};
    tpu_gdma_cpy_S2L(6 * U, param->X_addr, &shape, nullptr, nullptr, DT_FP32);
    tpu_gdma_cpy_S2L(12 * U, param->Y_addr, &shape, nullptr, nullptr, DT_FP32);
    tpu_poll();
    tpu_bdc_fp_scale(18 * U, 6 * U, 0, &shape, DT_FP32);
    tpu_bdc_fp_add(24 * U, 18 * U, 12 * U, &shape, nullptr, nullptr, nullptr, DT_FP32);
    tpu_poll();
    tpu_gdma_cpy_L2S(param->F_addr, 24 * U, &shape, nullptr, nullptr, DT_FP32);
  }
  tpu_poll();
}

TPU_KERNEL_REGISTER(cv_axpy)
