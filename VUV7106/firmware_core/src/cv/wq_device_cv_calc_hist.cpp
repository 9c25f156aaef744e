// Registered kernel "cv_calc_hist": the bin step of a histogram, x x scale +
// bias per element, -1.0 where that reaches the upper cut.
#include "backend_assert.h"
#include "cv_row_slices.h"
#include "registered_kernels.h"

extern "C" void cv_calc_hist(void* raw) {
  const cv_calc_hist_param_t* param = static_cast<const cv_calc_hist_param_t*>(raw);
  const int Q = tpu_local_mem_size_per_npu() / 4;
  const bool bytes_in = param->input_kind != 0;
  const int in_bytes = bytes_in ? 1 : 4;
  tpu_initialize();
  for (int offset = 0; offset < param->len;) {
    const int remaining = param->len - offset;
    int e = (remaining - 1) / 64 > 32766 ? 32768 : cv_rows::ceil_div(remaining, 64);
    int f = cv_rows::ceil_div(remaining, e);
    const int e_al = cv_rows::align(e, 64);
    const int m = Q / e_al;
    // 8-bit rows wait in the upper half of each NPU before their widening,
    // so such slices keep one row per NPU.
    f = std::min(f, 64 * (bytes_in ? 1 : m));
    const dim4 ls = {0, e_al, 1, 1};
    const dim4 gs = {0, e, 1, 1};
    const dim4 rows = {1, f, 1, e};
    // A short last row moves alone, from and to the NPU that holds it, so
    // no element past len is read or written.
    const int tail = remaining < e * f ? remaining % e : 0;
    const int full = tail != 0 ? f - 1 : f;
    const uint32_t tail_at = cv_rows::npu_addr((f - 1) % 64, ((f - 1) / 64) * e_al * 4);
    const uint32_t staged = static_cast<uint32_t>(Q * 2);  // bytes: the upper half
    const data_type_t in_dtype = bytes_in ? DT_UINT8 : DT_FP32;
    const uint32_t in_local = bytes_in ? staged : 0;
    const uint64_t src = param->input + static_cast<uint64_t>(offset) * in_bytes;
    const dim4 full_shape = {1, full, e, 1};
    const dim4 tail_shape = {1, 1, tail, 1};
    if (full > 0) tpu_gdma_cpy_S2L(in_local, src, &full_shape, &ls, &gs, in_dtype);
    const uint32_t tail_in = cv_rows::npu_addr(
        (f - 1) % 64, in_local + static_cast<uint32_t>((f - 1) / 64 * e_al * in_bytes));
    if (tail > 0)
      tpu_gdma_cpy_S2L(tail_in, src + static_cast<uint64_t>(full) * e * in_bytes, &tail_shape, &ls,
                       &gs, in_dtype);
    if (bytes_in)
      tpu_bdc_cast(0, staged, &rows, nullptr, nullptr, DT_FP32, DT_UINT8, RM_HALF_AWAY_FROM_ZERO);
    tpu_bdc_fp_scale_bias_C(0, 0, cv_f32_bits(param->scale), cv_f32_bits(param->bias), &rows,
                            DT_FP32);
    const cmp_operand_t limit = {1, cv_f32_bits(param->limit).u32};
    const cmp_operand_t value = {0, 0};
    const cmp_operand_t cut = {1, cv_f32_bits(-1.0f).u32};
    tpu_bdc_greater_select(0, &limit, &value, &value, &cut, &rows, DT_FP32, DT_FP32);
    const uint64_t dst = param->output + static_cast<uint64_t>(offset) * 4;
    if (full > 0) tpu_gdma_cpy_L2S(dst, 0, &full_shape, &gs, &ls, DT_FP32);
    if (tail > 0)
      tpu_gdma_cpy_L2S(dst + static_cast<uint64_t>(full) * e * 4, tail_at, &tail_shape, &gs, &ls,
                       DT_FP32);
    offset += std::min(e * f, remaining);
  }
  tpu_poll();
}

TPU_KERNEL_REGISTER(cv_calc_hist)
