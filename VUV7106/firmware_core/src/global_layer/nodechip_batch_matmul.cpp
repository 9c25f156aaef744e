// Batch matmul of global tensors: FP16/BF16 through the tiled three-stage
// product general_matmul_II; FP32 through general_matmul, one call for
// a shared right operand, else one per batch index of the output.
#include <algorithm>
#include <cstdint>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "batch_matmul_limits.h"
#include "kernel_not_built.h"
#include "tpu_kernel.h"

static_assert(sizeof(mmII_param_t) == 104, "matrix record layout");

namespace {

// (B, rows, H, cols): B the product of the leading dimensions; with an h
// batch the last three are rows, H and cols, else H is 1.
void fold_shape(const int32_t* shape, int dims, bool hdim, int32_t* out) {
  const int lead = dims - 2 - (hdim && dims >= 3 ? 1 : 0);
  int64_t b = 1;
  for (int i = 0; i < lead; ++i) b *= shape[i];
  QY_API_ASSERT(b <= INT32_MAX);
  out[0] = static_cast<int32_t>(b);
  const bool h = hdim && dims >= 3;
  out[1] = shape[dims - (h ? 3 : 2)];
  out[2] = h ? shape[dims - 2] : 1;
  out[3] = shape[dims - 1];
}

// Row-major batch index of Y split into the operands' own batch indices
// over the first `lead` dimensions, a dimension of size 1 broadcast.
void split_batch_index(int64_t yi, const int32_t* l, const int32_t* r, const int32_t* y, int lead,
                       int64_t* li, int64_t* ri) {
  int64_t rest = yi, lmul = 1, rmul = 1;
  *li = *ri = 0;
  for (int i = lead - 1; i >= 0; --i) {
    const int64_t idx = rest % y[i];
    rest /= y[i];
    if (l[i] != 1) *li += idx * lmul;
    if (r[i] != 1) *ri += idx * rmul;
    lmul *= l[i];
    rmul *= r[i];
  }
}

// Both shapes right-aligned to D dimensions (missing ones 1) and the
// output shape; returns D.
int batch_shapes(const int32_t* L_shape, const int32_t* R_shape, int L_dims, int R_dims,
                 int L_trans, int R_trans, int hdim_is_batch, int32_t* l, int32_t* r, int32_t* y) {
  const int D = std::max(L_dims, R_dims);
  for (int i = 0; i < D; ++i) {
    l[i] = i < D - L_dims ? 1 : L_shape[i - (D - L_dims)];
    r[i] = i < D - R_dims ? 1 : R_shape[i - (D - R_dims)];
  }
  for (int i = 0; i < D - 2; ++i) y[i] = std::max(l[i], r[i]);
  if (hdim_is_batch && D >= 3) y[D - 3] = l[D - 3];
  y[D - 2] = L_trans ? r[D - 2] : l[D - 2];
  y[D - 1] = L_trans ? l[D - 1] : (R_trans ? r[D - 2] : r[D - 1]);
  return D;
}

// The tiled product on the folded shapes. Folded batches multiply index by
// index, or one side is broadcast whole; batches broadcast dimension by
// dimension (3x1 against 1x2) would pair the wrong matrices, so they run one
// output batch at a time.
void run_tiled(mmII_param_t p, const int32_t* L_shape, const int32_t* R_shape, int L_dims,
               int R_dims, const int32_t* l, const int32_t* r, const int32_t* y, int D) {
  int32_t lf[4], rf[4];
  fold_shape(L_shape, L_dims, p.hdim_is_batch, lf);
  fold_shape(R_shape, R_dims, p.hdim_is_batch, rf);
  p.L_shape = lf;
  p.R_shape = rf;
  const int lead = D - 2 - (p.hdim_is_batch && D >= 3 ? 1 : 0);
  bool folded_ok = lf[0] == 1 || rf[0] == 1;
  if (!folded_ok) {
    folded_ok = true;
    for (int i = 0; i < lead; ++i) folded_ok = folded_ok && l[i] == r[i];
  }
  if (folded_ok) {
    general_matmul_II(&p);
    return;
  }
  const data_type_t Lt = static_cast<data_type_t>(p.L_dtype),
                    Rt = static_cast<data_type_t>(p.R_dtype);
  const data_type_t Yt = tpu_is_data_type_int(Lt) && p.requant_mode == -1
                             ? DT_INT32
                             : static_cast<data_type_t>(p.Y_dtype);
  const uint64_t l_step = static_cast<uint64_t>(lf[1]) * lf[2] * lf[3] * tpu_data_type_size(Lt),
                 r_step = static_cast<uint64_t>(rf[1]) * rf[2] * rf[3] * tpu_data_type_size(Rt);
  const int Yr = p.L_trans ? rf[1] : lf[1];
  const int Yc = p.L_trans ? lf[3] : (p.R_trans ? rf[1] : rf[3]);
  const uint64_t y_step = static_cast<uint64_t>(Yr) * lf[2] * Yc * tpu_data_type_size(Yt);
  int64_t y_batch = 1;
  for (int i = 0; i < lead; ++i) y_batch *= y[i];
  lf[0] = rf[0] = 1;
  const uint64_t L0 = p.L_addr, R0 = p.R_addr, Y0 = p.Y_addr;
  for (int64_t yi = 0; yi < y_batch; ++yi) {
    int64_t li, ri;
    split_batch_index(yi, l, r, y, lead, &li, &ri);
    p.L_addr = L0 + li * l_step;
    p.R_addr = R0 + ri * r_step;
    p.Y_addr = Y0 + yi * y_step;
    general_matmul_II(&p);
  }
}

}  // namespace

extern "C" void nodechip_batch_matmul_float(uint64_t L_addr, uint64_t R_addr, uint64_t bias_addr,
                                            uint64_t Y_addr, data_type_t L_dtype,
                                            data_type_t Y_dtype, const int32_t* L_shape,
                                            const int32_t* R_shape, int32_t L_dims, int32_t R_dims,
                                            int32_t* Y_shape, int32_t* Y_dims, int32_t L_trans,
                                            int32_t R_trans, int32_t hdim_is_batch,
                                            int32_t has_bias) {
  QY_API_ASSERT(L_dims >= 2 && R_dims >= 2 && L_dims <= 8 && R_dims <= 8);
  int32_t l[8], r[8], y[8];
  const int D =
      batch_shapes(L_shape, R_shape, L_dims, R_dims, L_trans, R_trans, hdim_is_batch, l, r, y);
  if (Y_shape != nullptr && Y_dims != nullptr) {
    std::copy(y, y + D, Y_shape);
    *Y_dims = D;
  }
  if (L_dtype != DT_FP32) {
    mmII_param_t p{};
    p.L_addr = L_addr;
    p.R_addr = R_addr;
    p.bias_addr = bias_addr;
    p.Y_addr = Y_addr;
    p.L_dtype = p.R_dtype = L_dtype;
    p.bias_dtype = p.Y_dtype = Y_dtype;
    p.L_trans = L_trans != 0;
    p.R_trans = R_trans != 0;
    p.hdim_is_batch = hdim_is_batch != 0;
    p.has_bias = has_bias != 0;
    p.requant_mode = -1;
    run_tiled(p, L_shape, R_shape, L_dims, R_dims, l, r, y, D);
    return;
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
    int64_t li, ri;
    split_batch_index(yi, l, r, y, D - 2, &li, &ri);
    general_matmul(L_addr + li * l_step, R_addr + ri * r_step, bias_addr, Y_addr + yi * y_step, 1,
                   M, K, N, R_trans != 0, has_bias != 0, DT_FP32, DT_FP32, DT_FP32, false, 0.0f);
  }
}

extern "C" void nodechip_batch_matmul_fix8b(
    uint64_t L_addr, uint64_t R_addr, uint64_t bias_addr, uint64_t zp_addr, uint64_t Y_addr,
    data_type_t L_dtype, data_type_t R_dtype, data_type_t bias_dtype, data_type_t Y_dtype,
    const int32_t* L_shape, const int32_t* R_shape, int32_t L_dims, int32_t R_dims,
    int32_t* Y_shape, int32_t* Y_dims, int32_t L_trans, int32_t R_trans, int32_t hdim_is_batch,
    int32_t has_bias, int32_t zp_is_const, int32_t zp_const_val, int32_t requant_mode,
    int32_t multiplier, int32_t shift_val, int32_t offset_val, ROUND_MODE round_mode) {
  QY_API_ASSERT(L_dims >= 2 && R_dims >= 2 && L_dims <= 8 && R_dims <= 8);
  int32_t l[8], r[8], y[8];
  const int D =
      batch_shapes(L_shape, R_shape, L_dims, R_dims, L_trans, R_trans, hdim_is_batch, l, r, y);
  if (Y_shape != nullptr && Y_dims != nullptr) {
    std::copy(y, y + D, Y_shape);
    *Y_dims = D;
  }
  mmII_param_t p{};
  p.L_addr = L_addr;
  p.R_addr = R_addr;
  p.bias_addr = bias_addr;
  p.zp_addr = zp_addr;
  p.Y_addr = Y_addr;
  p.L_dtype = L_dtype;
  p.R_dtype = R_dtype;
  p.bias_dtype = bias_dtype;
  p.Y_dtype = Y_dtype;
  p.L_trans = L_trans != 0;
  p.R_trans = R_trans != 0;
  p.hdim_is_batch = hdim_is_batch != 0;
  p.has_bias = has_bias != 0;
  p.has_zp = 1;
  p.zp_is_const = zp_is_const != 0;
  p.zp_const_val = zp_const_val;
  p.requant_mode = requant_mode;
  p.multiplier = multiplier;
  p.shift_val = shift_val;
  p.offset_val = offset_val;
  p.round_mode = round_mode;
  run_tiled(p, L_shape, R_shape, L_dims, R_dims, l, r, y, D);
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

extern "C" void general_matmul_II(const mmII_param_t* param) {
  // A transposed left operand exists only in the all-transposed form.
  if (param->L_trans)
    QY_API_ASSERT_AS(__func__, "param->R_trans",
                     batch_matmul_limits::trans_fits(param->L_trans != 0, param->R_trans != 0));
  const data_type_t L_dtype = static_cast<data_type_t>(param->L_dtype);
  const data_type_t Y_dtype = static_cast<data_type_t>(param->Y_dtype);
  if (tpu_is_data_type_int(L_dtype) || param->has_zp) {
    QY_API_ASSERT_AS(__func__,
                     "tpu_is_data_type_int(param->R_dtype) && "
                     "tpu_is_data_type_int(param->Y_dtype) && param->has_zp",
                     tpu_is_data_type_int(static_cast<data_type_t>(param->R_dtype)) &&
                         tpu_is_data_type_int(Y_dtype) && param->has_zp);
  }
  const bool is_int = tpu_is_data_type_int(L_dtype);
  const data_type_t R_dtype = static_cast<data_type_t>(param->R_dtype);
  // Without requantisation the 32-bit sums are the result.
  const data_type_t out_dtype = is_int && param->requant_mode == -1 ? DT_INT32 : Y_dtype;
  const bool pc_zp = is_int && param->has_zp && !param->zp_is_const;
  const int32_t* Ls = param->L_shape;
  const int32_t* Rs = param->R_shape;
  const int hdim_batch = param->hdim_is_batch ? Ls[2] : 1;
  if (param->hdim_is_batch)
    QY_API_ASSERT_AS(__func__, "param->R_shape[2] == hdim_batch", Rs[2] == hdim_batch);
  const bool Lt = param->L_trans, Rt = param->R_trans;
  QY_API_ASSERT(Ls[0] == Rs[0] || Ls[0] == 1 || Rs[0] == 1);
  const int batch = std::max(Ls[0], Rs[0]);
  const int H = hdim_batch;
  const int K = Lt ? Ls[1] : Ls[3];
  const int Y_rows = Lt ? Rs[1] : Ls[1];
  const int Y_cols = Lt ? Ls[3] : (Rt ? Rs[1] : Rs[3]);
  QY_API_ASSERT((Lt ? Rs[3] : (Rt ? Rs[3] : Rs[1])) == K);
  if (batch <= 0 || H <= 0 || K <= 0 || Y_rows <= 0 || Y_cols <= 0) return;
  int32_t slice[10] = {0};
  mmII_data_split(1, Ls[1], Ls[3], Rs[1], Rs[3], 2, 2, 4, Lt, Rt, param->has_bias, pc_zp, L_dtype,
                  DT_FP32, slice);
  const int nb_s = std::max(1, slice[0]), r_s = slice[4], c_s = slice[6], k_s = slice[8];
  QY_API_ASSERT(r_s > 0 && c_s > 0 && k_s > 0);
  const int nB = (batch + nb_s - 1) / nb_s, nR = (Y_rows + r_s - 1) / r_s,
            nC = (Y_cols + c_s - 1) / c_s, nK = (K + k_s - 1) / k_s;
  const int64_t total = static_cast<int64_t>(nB) * H * nC * nR * nK;
  const int64_t bank = tpu_local_mem_size_per_npu() / tpu_bank_num();
  const int lsz = tpu_data_type_size(L_dtype), rsz = tpu_data_type_size(R_dtype),
            ysz = tpu_data_type_size(out_dtype);
  // The bias slice sits after the largest L tile of the plan.
  const int64_t l_tile =
      Lt ? tile_bytes(nb_s, k_s, c_s, L_dtype) : tile_bytes(nb_s, r_s, k_s, L_dtype);
  const uint32_t L_buf[2] = {0, static_cast<uint32_t>(2 * bank)};
  const uint32_t B_buf[2] = {static_cast<uint32_t>(round_up(l_tile, 64)),
                             static_cast<uint32_t>(2 * bank + round_up(l_tile, 64))};
  const uint32_t R_buf[2] = {static_cast<uint32_t>(4 * bank), static_cast<uint32_t>(6 * bank)};
  // Per-channel zero points sit after the largest R tile.
  const int64_t r_tile = Lt   ? tile_bytes(nb_s, r_s, k_s, R_dtype)
                         : Rt ? tile_bytes(nb_s, c_s, k_s, R_dtype)
                              : tile_bytes(nb_s, k_s, c_s, R_dtype);
  const uint32_t Z_buf[2] = {static_cast<uint32_t>(4 * bank + round_up(r_tile, 64)),
                             static_cast<uint32_t>(6 * bank + round_up(r_tile, 64))};
  const uint32_t Y_buf[2] = {static_cast<uint32_t>(8 * bank), static_cast<uint32_t>(12 * bank)};

  struct tile {
    int b, nb, h, r0, rr, c0, cc, k0, kk, ki;
    int lb, rb;  // operand batch starts (0 for a batch of 1)
    int li, ri, bi;
  };
  auto tile_at = [&](int64_t s) {
    tile t{};
    t.ki = static_cast<int>(s % nK);
    s /= nK;
    const int ri = static_cast<int>(s % nR);
    s /= nR;
    const int ci = static_cast<int>(s % nC);
    s /= nC;
    t.h = static_cast<int>(s % H);
    t.b = static_cast<int>(s / H) * nb_s;
    t.nb = std::min(nb_s, batch - t.b);
    t.r0 = ri * r_s;
    t.rr = std::min(r_s, Y_rows - t.r0);
    t.c0 = ci * c_s;
    t.cc = std::min(c_s, Y_cols - t.c0);
    t.k0 = t.ki * k_s;
    t.kk = std::min(k_s, K - t.k0);
    t.lb = Ls[0] == 1 ? 0 : t.b;
    t.rb = Rs[0] == 1 ? 0 : t.b;
    return t;
  };
  auto gstride = [](const int32_t* s) { return dim4{s[1] * s[2] * s[3], s[2] * s[3], s[3], 1}; };
  const dim4 Lg = gstride(Ls), Rg = gstride(Rs);
  const int32_t Yfold[4] = {batch, Y_rows, H, Y_cols};
  const dim4 Yg = gstride(Yfold);
  auto goff = [](const int32_t* s, int b, int r, int h, int c) {
    return ((static_cast<uint64_t>(b) * s[1] + r) * s[2] + h) * s[3] + c;
  };

  struct pending_store {
    bool on;
    tile t;
    uint32_t buf;
  } store{}, next_store{};
  int li = 0, ri = 0, bi = 0, yi = 0;
  bool have_prev = false;
  tile prev{}, last_loaded{};
  for (int64_t s = 0; s < total + 2; ++s) {
    tpu_parallel_start();
    if (store.on) {
      const tile& t = store.t;
      const dim4 sh{t.nb, t.rr, 1, t.cc};
      tpu_gdma_cpy_L2S(param->Y_addr + goff(Yfold, t.b, t.r0, t.h, t.c0) * ysz, store.buf, &sh, &Yg,
                       nullptr, out_dtype);
      store.on = false;
    }
    tile cur{};
    bool l_load = false, r_load = false;
    if (s < total) {
      cur = tile_at(s);
      const tile& p = last_loaded;
      const bool first = s == 0;
      // An operand tile is reloaded only when one of its indices changed.
      l_load = first || cur.lb != p.lb || cur.h != p.h || cur.ki != p.ki ||
               (Lt ? cur.c0 != p.c0 : cur.r0 != p.r0);
      r_load = first || cur.rb != p.rb || cur.h != p.h || cur.ki != p.ki ||
               (Lt ? cur.r0 != p.r0 : cur.c0 != p.c0);
      if (l_load) {
        const dim4 sh = Lt ? dim4{std::min(cur.nb, Ls[0]), cur.kk, 1, cur.cc}
                           : dim4{std::min(cur.nb, Ls[0]), cur.rr, 1, cur.kk};
        const uint64_t off =
            Lt ? goff(Ls, cur.lb, cur.k0, cur.h, cur.c0) : goff(Ls, cur.lb, cur.r0, cur.h, cur.k0);
        tpu_gdma_cpy_S2L(L_buf[li], param->L_addr + off * lsz, &sh, nullptr, &Lg, L_dtype);
        cur.li = li;
      } else {
        cur.li = prev.li;
      }
      if (r_load) {
        const int rn = std::min(cur.nb, Rs[0]);
        dim4 sh;
        uint64_t off;
        if (Lt) {
          sh = {rn, cur.rr, 1, cur.kk};
          off = goff(Rs, cur.rb, cur.r0, cur.h, cur.k0);
        } else if (Rt) {
          sh = {rn, cur.cc, 1, cur.kk};
          off = goff(Rs, cur.rb, cur.c0, cur.h, cur.k0);
        } else {
          sh = {rn, cur.kk, 1, cur.cc};
          off = goff(Rs, cur.rb, cur.k0, cur.h, cur.c0);
        }
        tpu_gdma_cpy_S2L(R_buf[ri], param->R_addr + off * rsz, &sh, nullptr, &Rg, R_dtype);
        cur.ri = ri;
      } else {
        cur.ri = prev.ri;
      }
      // The bias slice follows its own dimension (Y rows with both operands
      // transposed, else Y cols): reloaded whenever that slice moves.
      cur.bi = have_prev ? prev.bi : 0;
      if ((param->has_bias || pc_zp) &&
          (first || (Lt ? cur.r0 != last_loaded.r0 : cur.c0 != last_loaded.c0))) {
        // One vector element per Y column, broadcast to every lane; with
        // both operands transposed one per lane.
        auto load_vector = [&](uint32_t local, uint64_t addr, data_type_t t) {
          const int sz = tpu_data_type_size(t);
          if (Lt) {
            const dim4 sh{1, cur.rr, 1, 1};
            tpu_gdma_cpy_S2L(local, addr + static_cast<uint64_t>(cur.r0) * sz, &sh, nullptr,
                             nullptr, t);
          } else {
            const dim4 sh{1, tpu_npu_num(), 1, cur.cc};
            const dim4 src{0, 0, 0, 1};
            tpu_gdma_channel_bcast_S2L(local, addr + static_cast<uint64_t>(cur.c0) * sz, &sh,
                                       nullptr, &src, t);
          }
        };
        if (param->has_bias)
          load_vector(B_buf[bi], param->bias_addr, static_cast<data_type_t>(param->bias_dtype));
        if (pc_zp) load_vector(Z_buf[bi], param->zp_addr, R_dtype);
        cur.bi = bi;
        bi ^= 1;
      }
    }
    if (have_prev && s >= 1 && s - 1 < total) {
      const tile& t = prev;
      const bool last_k = t.ki == nK - 1;
      const dim4 lsh = Lt ? dim4{std::min(t.nb, Ls[0]), t.kk, 1, t.cc}
                          : dim4{std::min(t.nb, Ls[0]), t.rr, 1, t.kk};
      const int rn = std::min(t.nb, Rs[0]);
      const dim4 rsh =
          Lt ? dim4{rn, t.rr, 1, t.kk} : (Rt ? dim4{rn, t.cc, 1, t.kk} : dim4{rn, t.kk, 1, t.cc});
      if (is_int)
        nodechip_batch_matmul_fix8b_local(
            L_buf[t.li], R_buf[t.ri], B_buf[t.bi], Z_buf[t.bi], Y_buf[yi], 0, &lsh, &rsh, L_dtype,
            R_dtype, static_cast<data_type_t>(param->bias_dtype), Y_dtype, Lt, Rt,
            param->hdim_is_batch, param->has_bias && last_k, param->zp_is_const,
            param->zp_const_val, last_k ? param->requant_mode : -1, param->multiplier,
            param->shift_val, param->offset_val, 1, t.ki != 0,
            static_cast<ROUND_MODE>(param->round_mode));
      else
        nodechip_batch_matmul_float_local(L_buf[t.li], R_buf[t.ri], B_buf[t.bi], Y_buf[yi], 0, &lsh,
                                          &rsh, L_dtype, nK > 1 && !last_k ? DT_FP32 : Y_dtype, Lt,
                                          Rt, param->hdim_is_batch, param->has_bias && last_k, 1,
                                          t.ki != 0);
      if (last_k) {
        next_store = {true, t, Y_buf[yi]};
        yi ^= 1;
      }
    }
    tpu_parallel_end();
    if (next_store.on) {
      store = next_store;
      next_store.on = false;
    }
    if (s < total) {
      if (l_load) li ^= 1;
      if (r_load) ri ^= 1;
      prev = cur;
      last_loaded = cur;
      have_prev = true;
    }
  }
}
