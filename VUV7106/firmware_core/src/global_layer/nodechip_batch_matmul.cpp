// Batch matmul of global tensors: FP32 through general_matmul, one call for
// a shared right operand, else one per batch index of the output.
#include <algorithm>
#include <cstdint>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "kernel_not_built.h"
#include "tpu_kernel.h"

extern "C" void nodechip_batch_matmul_float(uint64_t L_addr, uint64_t R_addr, uint64_t bias_addr,
                                            uint64_t Y_addr, data_type_t L_dtype,
                                            data_type_t Y_dtype, const int32_t* L_shape,
                                            const int32_t* R_shape, int32_t L_dims, int32_t R_dims,
                                            int32_t* Y_shape, int32_t* Y_dims, int32_t L_trans,
                                            int32_t R_trans, int32_t hdim_is_batch,
                                            int32_t has_bias) {
  QY_API_ASSERT(L_dims >= 2 && R_dims >= 2 && L_dims <= 8 && R_dims <= 8);
  const int D = std::max(L_dims, R_dims);
  // Both shapes right-aligned to D dimensions, missing ones counting as 1.
  int32_t l[8], r[8], y[8];
  for (int i = 0; i < D; ++i) {
    l[i] = i < D - L_dims ? 1 : L_shape[i - (D - L_dims)];
    r[i] = i < D - R_dims ? 1 : R_shape[i - (D - R_dims)];
  }
  for (int i = 0; i < D - 2; ++i) y[i] = std::max(l[i], r[i]);
  if (hdim_is_batch && D >= 3) y[D - 3] = l[D - 3];
  y[D - 2] = L_trans ? r[D - 2] : l[D - 2];
  y[D - 1] = L_trans ? l[D - 1] : (R_trans ? r[D - 2] : r[D - 1]);
  if (Y_shape != nullptr && Y_dims != nullptr) {
    std::copy(y, y + D, Y_shape);
    *Y_dims = D;
  }
  if (L_dtype != DT_FP32) {
    // FP16 and BF16 run through the tiled three-stage product and the
    // local batch-matmul kernels, not built yet.
    kernel_not_built(__FILE__, "general_matmul_II");
  }
  // The FP32 road multiplies plain FP32 matrices: a transposed left operand,
  // an h dimension as batch or a narrower output would be computed wrongly.
  QY_API_ASSERT(!L_trans);
  QY_API_ASSERT(!hdim_is_batch);
  QY_API_ASSERT(Y_dtype == DT_FP32);
  const int M = l[D - 2], K = l[D - 1];
  const int N = R_trans ? r[D - 2] : r[D - 1];
  QY_API_ASSERT((R_trans ? r[D - 1] : r[D - 2]) == K);
  int64_t l_batch = 1, r_batch = 1, y_batch = 1;
  for (int i = 0; i < D - 2; ++i) {
    QY_API_ASSERT(l[i] == r[i] || l[i] == 1 || r[i] == 1);
    l_batch *= l[i];
    r_batch *= r[i];
    y_batch *= y[i];
  }
  if (r_batch == 1) {
    general_matmul(L_addr, R_addr, bias_addr, Y_addr, 1, static_cast<int>(l_batch * M), K, N,
                   R_trans != 0, has_bias != 0, DT_FP32, DT_FP32, DT_FP32, false, 0.0f);
    return;
  }
  const uint64_t l_step = static_cast<uint64_t>(M) * K * 4, r_step = static_cast<uint64_t>(K) * N * 4,
                 y_step = static_cast<uint64_t>(M) * N * 4;
  for (int64_t yi = 0; yi < y_batch; ++yi) {
    // Row-major batch index of Y split into the operands' own indices.
    int64_t rest = yi, li = 0, ri = 0, lmul = 1, rmul = 1;
    for (int i = D - 3; i >= 0; --i) {
      const int64_t idx = rest % y[i];
      rest /= y[i];
      if (l[i] != 1) li += idx * lmul;
      if (r[i] != 1) ri += idx * rmul;
      lmul *= l[i];
      rmul *= r[i];
    }
    general_matmul(L_addr + li * l_step, R_addr + ri * r_step, bias_addr, Y_addr + yi * y_step, 1,
                   M, K, N, R_trans != 0, has_bias != 0, DT_FP32, DT_FP32, DT_FP32, false, 0.0f);
  }
}

extern "C" void nodechip_batch_matmul_fix8b(
    uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, data_type_t, data_type_t, data_type_t,
    data_type_t, const int32_t*, const int32_t*, int32_t, int32_t, int32_t*, int32_t*, int32_t,
    int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, ROUND_MODE) {
  kernel_not_built(__FILE__, "general_matmul_II");
}
