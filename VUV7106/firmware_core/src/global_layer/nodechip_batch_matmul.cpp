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
  const uint64_t l_step = static_cast<uint64_t>(M) * K * 4,
                 r_step = static_cast<uint64_t>(K) * N * 4,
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

extern "C" void nodechip_batch_matmul_fix8b(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                            data_type_t, data_type_t, data_type_t, data_type_t,
                                            const int32_t*, const int32_t*, int32_t, int32_t,
                                            int32_t*, int32_t*, int32_t, int32_t, int32_t, int32_t,
                                            int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                            ROUND_MODE) {
  kernel_not_built(__FILE__, "general_matmul_II");
}

namespace {

int64_t ceil_div(int64_t a, int64_t b) { return (a + b - 1) / b; }
int64_t round_up(int64_t a, int64_t b) { return ceil_div(a, b) * b; }

// Bytes per lane of an aligned tile (n, r, 1, c).
int64_t tile_bytes(int64_t n, int64_t r, int64_t c, data_type_t t) {
  return n * ceil_div(r, tpu_npu_num()) * round_up(c, tpu_eu_num(t)) * tpu_data_type_size(t);
}

}  // namespace

extern "C" void mmII_data_split(int32_t batch, int32_t L_rows, int32_t L_cols, int32_t R_rows,
                                int32_t R_cols, int32_t L_region_banks, int32_t R_region_banks,
                                int32_t Y_region_banks, uint8_t L_trans, uint8_t R_trans,
                                uint8_t has_bias, uint8_t has_pc_zp, data_type_t LR_dtype,
                                data_type_t Y_dtype, int32_t* slice) {
  const int64_t bank = tpu_local_mem_size_per_npu() / tpu_bank_num();
  const int npu = tpu_npu_num();
  const int64_t EU2L = 2 * tpu_eu_num(LR_dtype), EU2Y = 2 * tpu_eu_num(Y_dtype);
  const int64_t Lreg = L_region_banks * bank, Rreg = R_region_banks * bank,
                Yreg = Y_region_banks * bank;
  // Working sizes: Y rows, Y cols and K.
  int64_t A0 = L_trans ? R_rows : L_rows;
  int64_t A1 = L_trans ? L_cols : (R_trans ? R_rows : R_cols);
  int64_t A2 = L_trans ? L_rows : L_cols;
  const int64_t A0_start = A0, A1_start = A1, A2_start = A2;
  // The tiles as (rows, cols) references into the working sizes.
  int64_t& L_tr = L_trans ? A2 : A0;
  int64_t& L_tc = L_trans ? A1 : A2;
  int64_t& R_tr = L_trans ? A0 : (R_trans ? A1 : A2);
  int64_t& R_tc = L_trans ? A2 : (R_trans ? A2 : A1);
  const bool r_rows_first = R_trans || L_trans;

  int64_t parts = batch;
  const int64_t c = ceil_div(tile_bytes(batch, A0, A1, Y_dtype), Yreg);
  if (c <= batch) {
    parts = c;
  } else {
    const int64_t c1 = ceil_div(tile_bytes(1, A0, A1, Y_dtype), Yreg);
    if (c1 <= ceil_div(A1, EU2Y)) {
      A1 = round_up(A1 / c1, EU2Y);
    } else {
      const int64_t c2 = ceil_div(tile_bytes(1, A0, EU2Y, Y_dtype), Yreg);
      A1 = EU2Y;
      A0 = round_up(ceil_div(A0, c2), npu);
    }
  }
  int64_t n = std::max<int64_t>(1, batch / std::max<int64_t>(parts, 1));
  for (;;) {
    const int64_t zp_cols = L_trans ? 1 : (R_trans ? R_tr : R_tc);
    const int64_t zp_rows = L_trans ? R_tr : npu;
    const int64_t zp = has_pc_zp ? round_up(tile_bytes(1, zp_rows, zp_cols, LR_dtype), 64) : 0;
    if (tile_bytes(n, R_tr, R_tc, LR_dtype) + zp > Rreg) {
      if (n > 1) {
        --n;
        continue;
      }
      bool shrunk = false;
      if (!r_rows_first) {
        if (R_tc > EU2L) {
          R_tc -= EU2L;
          shrunk = true;
        } else {
          R_tr = std::min<int64_t>(R_rows, npu);
        }
      } else {
        if (R_tr > npu) {
          R_tr -= npu;
          shrunk = true;
        } else {
          R_tc = std::min<int64_t>(R_cols, EU2L);
        }
      }
      if (shrunk) continue;
    }
    const int64_t bias = has_bias ? round_up(A1 * tpu_data_type_size(Y_dtype), 64) : 0;
    if (tile_bytes(n, L_tr, L_tc, LR_dtype) + bias <= Lreg) break;
    if (n > 1) {
      --n;
      continue;
    }
    if (L_tr <= npu) {
      L_tc = std::min<int64_t>(L_cols, EU2L);
      break;
    }
    L_tr -= npu;
  }
  const int64_t rows = round_up(A0, npu);
  const int64_t k = round_up(A2, npu);
  slice[0] = static_cast<int32_t>(n);
  slice[4] = static_cast<int32_t>(rows > A0_start ? A0_start : rows);
  slice[6] = static_cast<int32_t>(std::min(round_up(A1, EU2Y), A1_start));
  slice[8] = static_cast<int32_t>(k > A2_start ? A2_start : k);
}
