// Table lookup and three-way select on local tensors.
#include <algorithm>
#include <cstring>

#include "backend_kernels.h"
#include "local_kernel_frame.h"

namespace {

uint32_t fp32_as(float v, data_type_t dtype) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  return tpu_cast(bits, dtype, DT_FP32, RM_HALF_AWAY_FROM_ZERO);
}

}  // namespace

extern "C" void nodechip_select_local_fp(int32_t cond_addr, int32_t output_addr, int32_t s0_addr,
                                         uint8_t s0_is_const, int32_t s1_addr,
                                         uint8_t s1_is_const, float s0_value, float s1_value,
                                         const int32_t* shape, data_type_t cond_dtype,
                                         data_type_t output_dtype) {
  const dim4 s{shape[0], shape[1], shape[2], shape[3]};
  const cmp_operand_t cond{0, static_cast<uint32_t>(cond_addr)}, zero{1, 0};
  const cmp_operand_t sel0 = s0_is_const ? cmp_operand_t{1, fp32_as(s0_value, output_dtype)}
                                         : cmp_operand_t{0, static_cast<uint32_t>(s0_addr)};
  const cmp_operand_t sel1 = s1_is_const ? cmp_operand_t{1, fp32_as(s1_value, output_dtype)}
                                         : cmp_operand_t{0, static_cast<uint32_t>(s1_addr)};
  tpu_bdc_equal_select(static_cast<uint32_t>(output_addr), &cond, &zero, &sel1, &sel0, &s,
                       cond_dtype, output_dtype);
}

extern "C" void nodechip_lut_local(int32_t input_addr, int32_t table_addr, int32_t output_addr,
                                   int32_t buffer_addr, const int32_t* shape, int32_t table_len,
                                   data_type_t input_dtype, data_type_t table_dtype,
                                   data_type_t output_dtype) {
  const dim4 s{shape[0], shape[1], shape[2], shape[3]};
  const uint32_t table = static_cast<uint32_t>(table_addr);
  if (s.c != 1) {
    const dim4 ts{1, tpu_npu_num(), 1, table_len};
    tpu_bdc_npu_bcast(table, table, &ts, table_dtype);
  }
  data_type_t index_dtype = input_dtype;
  if (input_dtype == DT_INT8 || input_dtype == DT_UINT8)
    index_dtype = DT_UINT8;
  else if (input_dtype == DT_INT16 || input_dtype == DT_UINT16)
    index_dtype = DT_UINT16;
  else
    KERNEL_ASSERT_AS("nodechip_lut_local", "0 && \"not supported data type for lut\"", false);
  const bool same_size = tpu_data_type_size(table_dtype) == tpu_data_type_size(output_dtype);
  const bool cast = table_dtype != output_dtype;
  const uint32_t out = static_cast<uint32_t>(output_addr), buf = static_cast<uint32_t>(buffer_addr);
  const uint32_t dst = same_size ? out : buf;
  if (int64_t{s.h} * s.w <= 65535) {
    tpu_bdc_table_lookup(dst, static_cast<uint32_t>(input_addr), table, &s, table_len, table_dtype,
                         index_dtype);
    if (cast)
      tpu_bdc_cast(out, dst, &s, nullptr, nullptr, output_dtype, table_dtype,
                   RM_HALF_AWAY_FROM_ZERO);
    return;
  }
  // Long planes: (n, c, 1, h*w) in runs of at most 0xffc0 elements per channel group.
  dim4 in_stride, out_stride;
  tpu_aligned_stride(&in_stride, 0, &s, index_dtype);
  tpu_aligned_stride(&out_stride, 0, &s, output_dtype);
  const int64_t hw = int64_t{s.h} * s.w;
  const int npu = tpu_npu_num();
  const int in_size = tpu_data_type_size(index_dtype), out_size = tpu_data_type_size(output_dtype);
  for (int i = 0; i < s.n; ++i)
    for (int j = 0; j * npu < s.c; ++j)
      for (int64_t k = 0; k * 65472 < hw; ++k) {
        const int run = static_cast<int>(std::min<int64_t>(65472, hw - k * 65472));
        const dim4 piece{1, std::min(npu, s.c - j * npu), 1, run};
        const int64_t in_at = (int64_t{i} * in_stride.n + int64_t{j} * in_stride.c + k * 65472);
        const int64_t out_at = (int64_t{i} * out_stride.n + int64_t{j} * out_stride.c + k * 65472);
        const uint32_t src = static_cast<uint32_t>(input_addr + in_at * in_size);
        const uint32_t out_piece = static_cast<uint32_t>(output_addr + out_at * out_size);
        if (!cast) {
          tpu_bdc_table_lookup(out_piece, src, table, &piece, table_len, table_dtype, index_dtype);
        } else {
          tpu_bdc_table_lookup(buf, src, table, &piece, table_len, table_dtype, index_dtype);
          tpu_bdc_cast(out_piece, buf, &piece, nullptr, nullptr, output_dtype, table_dtype,
                       RM_HALF_AWAY_FROM_ZERO);
        }
      }
}
