// Registered kernel "cv_cmulp": every row of a complex matrix (real and
// imaginary planes, batch x len) times one complex vector of len.
#include "backend_assert.h"
#include "cv_row_slices.h"
#include "registered_kernels.h"

extern "C" void cv_cmulp(void* raw) {
  const cv_cmulp_param_t* param = static_cast<const cv_cmulp_param_t*>(raw);
  const int Q = tpu_local_mem_size_per_npu() / 4;
  const int len = param->len;
  tpu_initialize();
  // No plan holds a longer row: end here rather than overrun local memory.
  QY_API_CHECK_ALWAYS(param->len <= 13104);
  if (param->batch > 0 && len > 0) {
    int PW = 16 * ((Q / 16) / 5);
    if (len > PW) PW = cv_rows::align(len, 16);
    int R = param->batch;
    while (R > 0 && 2 * PW + 3 * PW * cv_rows::ceil_div(R, 64) > Q) {
      if (R > 64)
        R -= R % 64 != 0 ? R % 64 : 64;
      else
        break;
    }
    const uint32_t L = static_cast<uint32_t>(cv_rows::align(len, 16));
    const uint32_t pr = 0, pi = 4 * L, sr = 8 * L, si = 12 * L, dr = 16 * L;
    // Every NPU holds one copy of the point vectors.
    const dim4 pshape = {1, R, 1, len};
    const dim4 pstride = {0, 0, len, 1};
    tpu_gdma_cpy_S2L(pr, param->point_real, &pshape, &pstride, &pstride, DT_FP32);
    tpu_gdma_cpy_S2L(pi, param->point_imag, &pshape, &pstride, &pstride, DT_FP32);
    const dim4 ls = {0, 3 * PW, len, 1};
    const dim4 gs = {0, len, len, 1};
    for (int r0 = 0; r0 < param->batch; r0 += R) {
      const dim4 shape = {1, std::min(R, param->batch - r0), 1, len};
      const uint64_t row = static_cast<uint64_t>(r0) * len * 4;
      tpu_gdma_cpy_S2L(sr, param->src_real + row, &shape, &ls, &gs, DT_FP32);
      tpu_gdma_cpy_S2L(si, param->src_imag + row, &shape, &ls, &gs, DT_FP32);
      tpu_bdc_fp_mul(dr, si, pi, &shape, &ls, &ls, &pstride, DT_FP32);
      tpu_bdc_fp_C_sub(dr, dr, cv_f32_bits(0.0f), &shape, &ls, &ls, DT_FP32);
      tpu_bdc_fp32_mac(dr, sr, pr, &shape, &ls, &ls, &pstride);
      // dst_imag is built over src_real, which is read for the last time.
      tpu_bdc_fp_mul(sr, sr, pi, &shape, &ls, &ls, &pstride, DT_FP32);
      tpu_bdc_fp32_mac(sr, si, pr, &shape, &ls, &ls, &pstride);
      tpu_gdma_cpy_L2S(param->dst_real + row, dr, &shape, &gs, &ls, DT_FP32);
      tpu_gdma_cpy_L2S(param->dst_imag + row, sr, &shape, &gs, &ls, DT_FP32);
    }
  }
  tpu_poll();
}

TPU_KERNEL_REGISTER(cv_cmulp)
