// Table lookup and three-way select on local tensors.
#include <algorithm>
#include <cstring>

#include "backend_kernels.h"
#include "local_kernel_frame.h"
#include "lut_limits.h"
#include "rearrange_records.h"

namespace {

// These kernels fill local tensors by choosing, looking up, setting or masking elements. The
// select turns each source into an address or a constant in the output type's bits and lets one
// compare command choose. The lookup copies its table to the lanes, indexes it directly or in
// runs, and casts when table and output types differ. Triangular masking first builds a matrix of
// column minus row in the buffer, then compares it with a shifted diagonal to keep or clear
// elements. The two api_ entry points take the slice shape from the first input and pass it on.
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
  // The first field tells the command how to read the second: 0 for a local address, 1 for a
  // constant.
  const cmp_operand_t cond{0, static_cast<uint32_t>(cond_addr)}, zero{1, 0};
  const cmp_operand_t sel0 = s0_is_const ? cmp_operand_t{1, fp32_as(s0_value, output_dtype)}
                                         : cmp_operand_t{0, static_cast<uint32_t>(s0_addr)};
  const cmp_operand_t sel1 = s1_is_const ? cmp_operand_t{1, fp32_as(s1_value, output_dtype)}
                                         : cmp_operand_t{0, static_cast<uint32_t>(s1_addr)};
  // The test is condition equal to zero, so s1 is passed first: conditions 0 and 5 pick s1 and s0.
  tpu_bdc_equal_select(static_cast<uint32_t>(output_addr), &cond, &zero, &sel1, &sel0, &s,
                       cond_dtype, output_dtype);
}

extern "C" void nodechip_lut_local(int32_t input_addr, int32_t table_addr, int32_t output_addr,
                                   int32_t buffer_addr, const int32_t* shape, int32_t table_len,
                                   data_type_t input_dtype, data_type_t table_dtype,
                                   data_type_t output_dtype) {
  const dim4 s{shape[0], shape[1], shape[2], shape[3]};
  const uint32_t table = static_cast<uint32_t>(table_addr);
  // Each lane looks up its own channels and needs the table at the same address; a single channel
  // occupies one lane and needs no copy.
  if (s.c != 1) {
    const dim4 ts{1, tpu_npu_num(), 1, table_len};
    tpu_bdc_npu_bcast(table, table, &ts, table_dtype);
  }
  const bool int_index = input_dtype == DT_INT8 || input_dtype == DT_UINT8 ||
                         input_dtype == DT_INT16 || input_dtype == DT_UINT16;
  if (!int_index || !lut_limits::index_bytes_fit(tpu_data_type_size(input_dtype)))
    KERNEL_ASSERT_AS("nodechip_lut_local", "0 && \"not supported data type for lut\"", false);
  // Signed indices are read by their bit pattern, so an INT8 of -1 selects entry 255 and the table
  // must be laid out in that order.
  const data_type_t index_dtype = tpu_data_type_size(input_dtype) == 1 ? DT_UINT8 : DT_UINT16;
  const bool same_size = tpu_data_type_size(table_dtype) == tpu_data_type_size(output_dtype);
  const bool cast = table_dtype != output_dtype;
  const uint32_t out = static_cast<uint32_t>(output_addr), buf = static_cast<uint32_t>(buffer_addr);
  // Entries as wide as the output are looked up in place and cast there; with another width they
  // would not fit the output's layout, so they go through the buffer.
  const uint32_t dst = same_size ? out : buf;
  // The product is taken in 64 bits so that a large plane cannot overflow before the comparison.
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
  // Both strides count elements and come from the full slice, so each run lands where the unsplit
  // tensor has it.
  tpu_aligned_stride(&in_stride, 0, &s, index_dtype);
  tpu_aligned_stride(&out_stride, 0, &s, output_dtype);
  const int64_t hw = int64_t{s.h} * s.w;
  const int npu = tpu_npu_num();
  const int in_size = tpu_data_type_size(index_dtype), out_size = tpu_data_type_size(output_dtype);
  for (int i = 0; i < s.n; ++i)
    for (int j = 0; j * npu < s.c; ++j)
      for (int64_t k = 0; k * 65472 < hw; ++k) {
        // A plane of 100000 elements gives runs of 65472 and 34528. The full length is a multiple
        // of 64, so each run starts a multiple of 64 elements into its plane.
        const int run = static_cast<int>(std::min<int64_t>(65472, hw - k * 65472));
        // The last channel group may be partial: 100 channels on 64 lanes give groups of 64 and
        // 36.
        const dim4 piece{1, std::min(npu, s.c - j * npu), 1, run};
        const int64_t in_at = (int64_t{i} * in_stride.n + int64_t{j} * in_stride.c + k * 65472);
        const int64_t out_at = (int64_t{i} * out_stride.n + int64_t{j} * out_stride.c + k * 65472);
        const uint32_t src = static_cast<uint32_t>(input_addr + in_at * in_size);
        const uint32_t out_piece = static_cast<uint32_t>(output_addr + out_at * out_size);
        if (!cast) {
          tpu_bdc_table_lookup(out_piece, src, table, &piece, table_len, table_dtype, index_dtype);
        } else {
          // Each run reuses the buffer from its start, so the cast must follow before the next
          // lookup; the buffer needs room for one run, not the plane.
          tpu_bdc_table_lookup(buf, src, table, &piece, table_len, table_dtype, index_dtype);
          tpu_bdc_cast(out_piece, buf, &piece, nullptr, nullptr, output_dtype, table_dtype,
                       RM_HALF_AWAY_FROM_ZERO);
        }
      }
}

// The value is the raw bit pattern in the given type and is not converted.
extern "C" void nodechip_constant_fill_local(uint32_t output_addr, const int32_t* shape,
                                             int32_t dims, uint32_t value, data_type_t dtype) {
  int32_t s[4] = {1, 1, 1, 1};
  // Missing dimensions stay 1 and those past the fourth fold into the last: 2, 3, 4, 5, 6 becomes
  // 2, 3, 4, 30.
  for (int i = 0; i < dims; ++i) {
    if (i < 4)
      s[i] = shape[i];
    else
      s[3] *= shape[i];
  }
  const dim4 d{s[0], s[1], s[2], s[3]};
  scalar32_t v;
  v.u32 = value;
  tpu_bdc_set_C(output_addr, v, &d, nullptr, dtype);
}

extern "C" void api_constant_fill_local(const local_sec_info* sec_info,
                                        const local_tensor_spec* inputs,
                                        const local_tensor_spec* outputs, void* param_ptr) {
  const constantfill_common_spec_t* p = static_cast<const constantfill_common_spec_t*>(param_ptr);
  const dim4 v = local_slice_shape(sec_info, &inputs[0]);
  const int32_t shape[4] = {v.n, v.c, v.h, v.w};
  nodechip_constant_fill_local(static_cast<uint32_t>(outputs[0].addr), shape, 4, p->filled_value,
                               tpu_type_convert(p->dtype));
}

// matrix[n][r][x] = x - r as INT32 for N matrices of H rows (on the lanes)
// and W columns: the row and column indices once, their difference, then
// the first matrix repeated over the batch.
extern "C" void gen_arith_matrix(uint32_t matrix_addr, uint32_t row_addr, uint32_t col_addr,
                                 int32_t N, int32_t H, int32_t W) {
  const int npu = tpu_npu_num();
  // Row indices are spread over the lanes, one INT32 per channel, while the column indices are
  // repeated on each lane that holds a row.
  tpu_bdc_arithmetic_sequence_distribute(row_addr, 0, 1, H);
  tpu_bdc_arithmetic_sequence_bcast(col_addr, H < npu ? H : npu, 0, 1, W);
  // A zero channel stride rereads the same columns for every row, and a zero w stride holds the
  // row index along its row: row 2, column 5 gives 3.
  const dim4 one{1, H, 1, W}, col_stride{0, 0, 1, 1}, row_stride{0, 1, 1, 0};
  tpu_bdc_int_sub(matrix_addr, col_addr, row_addr, &one, nullptr, &col_stride, &row_stride,
                  DT_INT32, DT_INT32, DT_INT32, 0, RM_HALF_TO_EVEN, false);
  if (N > 1) {
    const dim4 all{N, H, W, 1};
    dim4 src;
    tpu_aligned_stride(&src, 0, &all, DT_INT32);
    // A zero batch stride makes every matrix read the first one.
    src.n = 0;
    tpu_bdc_cpy(matrix_addr, matrix_addr, &all, nullptr, &src, DT_INT32);
  }
}

// Keeps element (r, x) of a slice whose first row is row h_idx and first
// column w_idx of the whole matrix where x - r against the diagonal says
// so; the rest becomes 0.
extern "C" void triangularize_core(uint32_t input_addr, uint32_t matrix_addr, uint32_t output_addr,
                                   const dim4* shape, int32_t h_idx, int32_t w_idx,
                                   int32_t is_upper, int32_t diagonal, data_type_t dtype) {
  // The threshold is moved into slice coordinates. With diagonal 0 and w_idx 4, t is -4: local
  // column 2 of row 6 is whole column 6, its difference is -4, and the upper test -4 > -5 keeps
  // it.
  const int t = diagonal + h_idx - w_idx;
  const int size = tpu_data_type_size(dtype);
  const cmp_operand_t M{0, matrix_addr}, in{0, input_addr}, zero{1, 0};
  // Four-byte elements match the width of the INT32 matrix, so one command can compare and select.
  if (size == 4) {
    const cmp_operand_t th{1, static_cast<uint32_t>(is_upper ? t - 1 : t + 1)};
    if (is_upper)
      tpu_bdc_greater_select(output_addr, &M, &th, &in, &zero, shape, DT_INT32, dtype);
    else
      tpu_bdc_less_select(output_addr, &M, &th, &in, &zero, shape, DT_INT32, dtype);
    return;
  }
  // Narrower data needs a mask of its own width before selecting.
  const data_type_t mask_t = size == 1 ? DT_INT8 : DT_INT16;
  scalar32_t th, yes;
  th.s32 = is_upper ? t - 1 : t + 1;
  yes.s32 = -1;
  // The output serves as mask storage here, so the input must not share its memory: it is still
  // read by the select below.
  if (is_upper)
    tpu_bdc_greater_C(output_addr, matrix_addr, th, yes, shape, nullptr, nullptr, mask_t, DT_INT32);
  else
    tpu_bdc_less_C(output_addr, matrix_addr, th, yes, shape, nullptr, nullptr, mask_t, DT_INT32);
  const cmp_operand_t mask{0, output_addr}, minus_one{1, static_cast<uint32_t>(-1)};
  tpu_bdc_equal_select(output_addr, &mask, &minus_one, &in, &zero, shape, mask_t, dtype);
}

extern "C" void nodechip_triangularize_local(uint32_t input_addr, uint32_t output_addr,
                                             uint32_t buffer_addr, const dim4* shape,
                                             int32_t is_upper, int32_t diagonal, int32_t h_idx,
                                             int32_t w_idx, data_type_t dtype) {
  const int N = shape->n, H = shape->c, W = shape->h;
  const char* const func = "nodechip_triangularize_local";
  KERNEL_ASSERT_AS(func, "N <= UINT16_MAX", N <= 65535);
  KERNEL_ASSERT_AS(func, "H <= UINT16_MAX", H <= 65535);
  KERNEL_ASSERT_AS(func, "W <= UINT16_MAX", W <= 65535);
  const int npu = tpu_npu_num();
  // Row indices take 4 bytes per channel on a lane, rounded up to 64: 100 rows on 64 lanes need 8
  // bytes and get 64. The columns follow, and 20 of them take 128, so the matrix starts at byte
  // 192.
  const uint32_t row_bytes =
      H == 0 ? 0u : static_cast<uint32_t>(((H + npu - 1) / npu * 4 + 63) / 64 * 64);
  const uint32_t R = buffer_addr, V = R + row_bytes;
  const uint32_t M = V + static_cast<uint32_t>((4 * W + 63) / 64 * 64);
  gen_arith_matrix(M, R, V, N, H, W);
  // Rows come from c and columns from h; the incoming w is not read, so the data must have width
  // 1.
  const dim4 view{N, H, W, 1};
  triangularize_core(input_addr, M, output_addr, &view, h_idx, w_idx, is_upper, diagonal, dtype);
}

// Rows lie on the channels, which a layer group never slices; the columns
// run along h, so a slice's first column is its h index.
extern "C" void api_triangularize_local(const local_sec_info* sec_info,
                                        const local_tensor_spec* inputs,
                                        const local_tensor_spec* outputs, void* param_ptr) {
  const triangularize_local_spec_t* p = static_cast<const triangularize_local_spec_t*>(param_ptr);
  const dim4 shape = local_slice_shape(sec_info, &inputs[0]);
  // The slice's h index goes in as the first column: a slice starting at 4 lowers the core's
  // threshold by 4.
  nodechip_triangularize_local(static_cast<uint32_t>(inputs[0].addr),
                               static_cast<uint32_t>(outputs[0].addr),
                               static_cast<uint32_t>(p->buffer_addr), &shape, p->common.is_upper,
                               p->common.diagonal, 0, shape.h == 1 ? 0 : sec_info->h_idx,
                               tpu_type_convert(inputs[0].dtype));
}
