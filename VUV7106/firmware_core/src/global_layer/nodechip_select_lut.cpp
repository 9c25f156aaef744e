// Element-wise select (cond ? s0 : s1, either side a tensor or a constant)
// and table lookup of global tensors, both sliced by the matrix view over
// banks.
#include <algorithm>
#include <cstdint>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "lut_limits.h"
#include "matrix_view.h"
#include "tpu_kernel.h"

extern "C" {

void nodechip_select_fp(uint64_t cond_addr, uint64_t output_addr, uint64_t s0_addr,
                        uint8_t s0_is_const, uint64_t s1_addr, uint8_t s1_is_const, float s0_value,
                        float s1_value, const int32_t* shape, int32_t dims, data_type_t cond_dtype,
                        data_type_t output_dtype) {
  const uint64_t count = matrix_view_count(shape, dims);
  const uint32_t bank = static_cast<uint32_t>(tpu_local_mem_size_per_npu() / tpu_bank_num());
  // cond, then the tensor operands; constants are not loaded.
  matrix_view_input inputs[3] = {{cond_addr, cond_dtype, {0, 2 * bank}}};
  int num = 1;
  if (!s0_is_const) inputs[num++] = {s0_addr, output_dtype, {8 * bank, 10 * bank}};
  if (!s1_is_const) inputs[num++] = {s1_addr, output_dtype, {12 * bank, 14 * bank}};
  const uint32_t out_buf[2] = {4 * bank, 6 * bank};
  const int eu = std::max(tpu_eu_num(cond_dtype), tpu_eu_num(output_dtype));
  matrix_view_pipeline_inputs(
      inputs, num, output_addr, output_dtype, out_buf, count, matrix_view_cols(count, eu, eu),
      [&](int p, const dim4& s) {
        const int32_t sh[4] = {s.n, s.c, s.h, s.w};
        const uint32_t pong = static_cast<uint32_t>(p) * 2 * bank;
        nodechip_select_local_fp(static_cast<int32_t>(pong), static_cast<int32_t>(4 * bank + pong),
                                 static_cast<int32_t>(8 * bank + pong), s0_is_const,
                                 static_cast<int32_t>(12 * bank + pong), s1_is_const, s0_value,
                                 s1_value, sh, cond_dtype, output_dtype);
      });
}

void nodechip_lut(uint64_t input_addr, uint64_t table_addr, uint64_t output_addr,
                  const int32_t* shape, int32_t dims, int32_t table_len, data_type_t input_dtype,
                  data_type_t table_dtype, data_type_t output_dtype) {
  const uint64_t count = matrix_view_count(shape, dims);
  const uint32_t bank = static_cast<uint32_t>(tpu_local_mem_size_per_npu() / tpu_bank_num());
  const uint32_t table = 8 * bank, work = 10 * bank;
  // A longer table would run into the local kernel's work area.
  QY_API_CHECK_ALWAYS(table_len > 0 &&
                      lut_limits::table_fits(table_len, tpu_data_type_size(table_dtype)));
  const dim4 tshape{1, 1, 1, table_len};
  tpu_gdma_cpy_S2L(table, table_addr, &tshape, nullptr, nullptr, table_dtype);
  const matrix_view_buffers buf{{0, 2 * bank}, {4 * bank, 6 * bank}};
  const int eu = tpu_eu_num(input_dtype);
  const int cols = matrix_view_cols(count, eu, eu);
  // The last lane of a section is looked up whole: its unloaded tail must
  // hold valid indices, or a short table is read out of range.
  if (count > 0) {
    const dim4 lanes{1, tpu_npu_num(), 1, cols};
    scalar32_t zero;
    zero.u32 = 0;
    for (uint32_t in : buf.input) tpu_bdc_set_C(in, zero, &lanes, nullptr, input_dtype);
  }
  matrix_view_pipeline(input_addr, output_addr, count, cols, input_dtype, output_dtype, buf,
                       [&](uint32_t in, uint32_t out, const dim4& s) {
                         const int32_t sh[4] = {s.n, s.c, s.h, s.w};
                         nodechip_lut_local(static_cast<int32_t>(in), static_cast<int32_t>(table),
                                            static_cast<int32_t>(out), static_cast<int32_t>(work),
                                            sh, table_len, input_dtype, table_dtype, output_dtype);
                       });
}

}  // extern "C"
