// TensorFlow gather_nd without batch dimensions: index tuples become flat
// row numbers of the params' leading K dimensions on the tensor engine
// (one tuple per channel), then one row gather per piece of the rows. A
// tuple with any component out of its own range, negative ones included,
// gets the flat number 0xFFFFFFFF and so a row of the constant.
#include <algorithm>
#include <cstdint>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "gather_nd_limits.h"
#include "tpu_kernel.h"

namespace {

constexpr int kTuplesPerPass = 4096;
constexpr int64_t kMaxField = 65535;

cmp_operand_t tensor_op(uint32_t addr) { return cmp_operand_t{0, addr}; }
cmp_operand_t const_op(uint32_t bits) { return cmp_operand_t{1, bits}; }

}  // namespace

extern "C" void nodechip_gather_nd_tf(uint64_t input_addr, uint64_t indices_addr,
                                      uint64_t output_addr, const int32_t* input_shape,
                                      int32_t input_dims, const int32_t* indices_shape,
                                      int32_t indices_dims, int32_t const_val, data_type_t dtype) {
  if (indices_dims < 1) return;
  const int K = indices_shape[indices_dims - 1];
  const int slice_dim = K, shape_dims = input_dims;
  const char* f = "nodechip_gather_nd_tf";
  QY_API_ASSERT_AS(f, "slice_dim <= shape_dims",
                   gather_nd_limits::components_fit(slice_dim, shape_dims));
  QY_API_ASSERT_AS(f, "index_mem_banks >= 1", gather_nd_limits::banks_fit(K));
  // Past the checks (switch off) a tuple longer than the params has no rows.
  if (!gather_nd_limits::tuple_fits(K, input_dims)) return;
  int64_t N = 1;
  for (int i = 0; i < indices_dims - 1; ++i) N *= indices_shape[i];
  if (N <= 0) return;
  int64_t stride[16] = {0};
  stride[K - 1] = 1;
  for (int i = K - 2; i >= 0; --i) stride[i] = stride[i + 1] * input_shape[i + 1];
  int64_t H = 1, W = 1;
  for (int i = 0; i < K; ++i) H *= input_shape[i];
  for (int i = K; i < input_dims; ++i) W *= input_shape[i];
  if (H <= 0 || W <= 0) return;
  // The gather's row count and strides are 32-bit.
  QY_API_CHECK_ALWAYS_AS(f, "H <= INT32_MAX && W <= INT32_MAX", gather_nd_limits::rows_fit(H, W));
  const int64_t es = tpu_data_type_size(dtype);
  // Local layout: tuples (1, n, 1, K), flat numbers (1, n, 1, 1), one
  // component, and the flat numbers as one row of lane 0.
  const int rows_per_lane = kTuplesPerPass / tpu_npu_num();
  const uint32_t tuples = 0;
  const uint32_t flat = tuples + rows_per_lane * ((K + 15) / 16 * 16) * 4;
  const uint32_t comp = flat + rows_per_lane * 64;
  const uint32_t row = comp + rows_per_lane * 64;
  scalar32_t C;
  C.u32 = static_cast<uint32_t>(const_val);
  for (int64_t t0 = 0; t0 < N; t0 += kTuplesPerPass) {
    const int n = static_cast<int>(std::min<int64_t>(kTuplesPerPass, N - t0));
    const dim4 ts{1, n, 1, K}, one{1, n, 1, 1};
    tpu_gdma_cpy_S2L(tuples, indices_addr + static_cast<uint64_t>(t0) * K * 4, &ts, nullptr,
                     nullptr, DT_UINT32);
    dim4 tstride;
    tpu_aligned_stride(&tstride, 0, &ts, DT_UINT32);
    scalar32_t zero;
    zero.u32 = 0;
    tpu_bdc_set_C(flat, zero, &one, nullptr, DT_UINT32);
    for (int i = 0; i < K; ++i) {
      tpu_bdc_cpy(comp, tuples + 4 * i, &one, nullptr, &tstride, DT_UINT32);
      scalar32_t s;
      s.u32 = static_cast<uint32_t>(stride[i]);
      tpu_bdc_int_mul_C(comp, comp, s, &one, nullptr, nullptr, DT_UINT32, DT_UINT32, DT_UINT32, 0,
                        RM_HALF_TO_EVEN, false);
      tpu_bdc_int_add(flat, flat, comp, &one, nullptr, nullptr, nullptr, DT_UINT32, DT_UINT32,
                      DT_UINT32, 0, RM_HALF_TO_EVEN, false);
    }
    // Range checks after the sum, so that no later addition wraps the
    // marker back into range.
    for (int i = 0; i < K; ++i) {
      tpu_bdc_cpy(comp, tuples + 4 * i, &one, nullptr, &tstride, DT_UINT32);
      const cmp_operand_t c = tensor_op(comp), last = const_op(input_shape[i] - 1),
                          bad = const_op(0xFFFFFFFFu), f = tensor_op(flat);
      tpu_bdc_greater_select(flat, &c, &last, &bad, &f, &one, DT_UINT32, DT_UINT32);
    }
    const dim4 rs{1, 1, 1, n};
    tpu_bdc_cw_trans(row, flat, &rs, DT_UINT32);
    const uint64_t out = output_addr + static_cast<uint64_t>(t0) * W * es;
    for (int64_t w0 = 0; w0 < W; w0 += kMaxField) {
      const int64_t wn = std::min<int64_t>(kMaxField, W - w0);
      const dim4 s{1, 1, n, static_cast<int>(wn)};
      const dim4 os{0, 0, static_cast<int>(W), 1}, ps{0, 0, static_cast<int>(W), 1};
      tpu_gdma_h_gather_S2S(out + w0 * es, input_addr + w0 * es, row, true, C, &s,
                            static_cast<int>(H), &os, &ps, nullptr, dtype);
    }
  }
}
