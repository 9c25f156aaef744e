// Fully connected layers and the float matrix product over global memory:
// the three matrices pass through local memory in slices of two banks each,
// double-buffered, one parallel section per step.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "cmd_extent_limits.h"
#include "kernel_not_built.h"
#include "layer_param_records.h"
#include "tpu_kernel.h"
#include "tpu_utils.h"

namespace {

// Rounds a quotient up for non-negative a, so div_up(65, 64) is 2. A zero divisor gives 0 rather
// than a fault, and align_to then gives 0 too.
int64_t div_up(int64_t a, int64_t b) { return b == 0 ? 0 : (a + b - 1) / b; }
int64_t align_to(int64_t a, int64_t b) { return div_up(a, b) * b; }

// Bytes per lane of a matrix of r rows and c columns in pieces of w.
int64_t mat_size(int64_t r, int64_t c, int w, data_type_t t) {
  // A piece of w columns fills one channel, and channels are dealt round the lanes, so a lane
  // holds div_up(chans, lanes) of them for each row. With 64 lanes, 100 columns in pieces of 32
  // make 4 channels, one per lane. Each piece is padded to whole EU widths, so a narrow last piece
  // costs as much as a full one.
  const int64_t chans = div_up(c, w);
  return r * div_up(chans, tpu_npu_num()) * align_to(w, tpu_eu_num(t)) * tpu_data_type_size(t);
}

// wL and wR are the columns per channel of the left and right matrix; the result shares wR because
// its columns are those of R. The slices count rows and columns, not pieces.
struct mm_plan {
  int wL, wR, M_slice, N_slice, K_slice;
};

// One slice plan for the given piece widths; false when none fits.
bool plan_for_widths(int M, int K, int N, bool has_bias, data_type_t op, data_type_t acc,
                     data_type_t Y_dtype, bool out_cast, int wL, int wR, mm_plan* p) {
  // Sizes here are per lane, as in mat_size, so they compare directly with the bytes of one bank.
  const int64_t bank = tpu_local_mem_size_per_npu() / tpu_bank_num();
  const int npu = tpu_npu_num();
  const int64_t cR = div_up(N, wR);
  // First guess at the number of N slices: the whole of R spread over its two-bank buffer. The
  // loop below corrects it where padding or the other matrices need more.
  int64_t nR = div_up(mat_size(K, N, wR, op), 2 * bank);
  // A slice's rows and columns are the fields of one matrix DMA command:
  // at most 65535 columns of N and of K in whole pieces (N in lane rounds).
  const int64_t max_cmd = cmd_extent_limits::kMaxExtent;
  // With wR 32 and 64 lanes, 65535 / 32 gives 2047 pieces, cut to 1984 whole lane rounds, or 63488
  // columns. The floor of one lane round keeps the limit from reaching zero.
  const int64_t max_cN = std::max<int64_t>(npu, max_cmd / wR / npu * npu);
  int64_t cN = std::min(align_to(std::min<int64_t>(div_up(cR, nR), 65535), npu), max_cN);
  const int64_t cL = div_up(K, wL);
  int64_t nL = div_up(mat_size(M, K, wL, op), 2 * bank);
  int64_t mS = std::min<int64_t>(div_up(M, nL), 65535);
  // The bias row shares the two banks of L, so its aligned size is taken off what L may use.
  const int64_t bias_size = has_bias ? align_to(mat_size(1, cN * wR, wR, op), 64) : 0;
  // Starts with enough K slices that cK * wL stays within one command's columns. The split count
  // never falls in the loop, so that bound holds to the end.
  int64_t kSplit = std::max<int64_t>(1, div_up(cL, max_cmd / wL));
  int64_t cK = div_up(cL, kSplit);
  // Checks the result, then L with its bias, then R. A failed check makes one slice smaller and
  // starts over, since the three matrices share their dimensions. Every retry moves a bounded
  // count, so the loop ends in a plan or in false.
  for (;;) {
    // The sums get two banks. When they are cast for output, each cast copy gets one bank, because
    // general_matmul then places its two output buffers in adjacent banks.
    if (mat_size(mS, cN * wR, wR, acc) > 2 * bank ||
        (out_cast && mat_size(mS, cN * wR, wR, Y_dtype) > bank)) {
      // Rows are cut first; columns are touched once M is already split into single rows. For M =
      // 100, going from 3 to 4 slices takes the slice from 34 rows to 25.
      if (nL < M) {
        mS = div_up(M, ++nL);
      } else if (nR < cR) {
        cN = div_up(cR, ++nR);
      } else {
        return false;
      }
      continue;
    }
    // N plays no part in the size of L, so after the rows run out the remaining way to shrink it
    // is a finer K split.
    if (mat_size(mS, cK * wL, wL, op) > 2 * bank - bias_size) {
      if (nL < M) {
        mS = div_up(M, ++nL);
      } else if (kSplit < cL) {
        cK = div_up(cL, ++kSplit);
      } else {
        return false;
      }
      continue;
    }
    // The last piece of K may be partly filled, so whole pieces can overshoot K and are clipped to
    // it.
    const int64_t kS = std::min<int64_t>(wL * cK, K);
    if (mat_size(kS, cN * wR, wR, op) > 2 * bank) {
      // N gives up one full lane round at a time. Below one round each lane still holds one piece,
      // so fewer pieces would save nothing, and K is split instead.
      if (cN > npu) {
        cN -= npu;
        nR = div_up(cR, cN);
      } else if (kSplit < cL) {
        cK = div_up(cL, ++kSplit);
      } else {
        return false;
      }
      continue;
    }
    *p = mm_plan{wL, wR, static_cast<int>(std::min<int64_t>(mS, M)),
                 static_cast<int>(std::min<int64_t>(cN * wR, N)), static_cast<int>(kS)};
    return true;
  }
}

// Widens the pieces while a load is estimated slower than the multiply.
bool plan_general_matmul(int M, int K, int N, bool has_bias, data_type_t L_dtype,
                         data_type_t R_dtype, data_type_t op, data_type_t acc, data_type_t Y_dtype,
                         bool out_cast, mm_plan* out) {
  // Starts at two EU widths per piece and widens one EU width at a time, making a fresh plan for
  // each width because padding and slice sizes change with it.
  int wL = 2 * tpu_eu_num(L_dtype), wR = 2 * tpu_eu_num(R_dtype);
  const int bL = tpu_data_type_size(L_dtype), bR = tpu_data_type_size(R_dtype);
  bool found = false;
  mm_plan p{};
  while (plan_for_widths(M, K, N, has_bias, op, acc, Y_dtype, out_cast, wL, wR, &p)) {
    // The caller's plan is overwritten after a success and not otherwise. If a wider piece no
    // longer fits, the loop ends with the last plan that did, and the result is still true.
    found = true;
    *out = p;
    // Multiply estimate: one unit for each row, each K column and each EU-wide step through the
    // pieces a lane holds.
    const float T_mm = static_cast<float>(p.K_slice) * p.M_slice *
                       div_up(div_up(p.N_slice, wR), tpu_npu_num()) *
                       div_up(wR, tpu_eu_num(R_dtype));
    // Load estimate: bytes over a rate that grows with the piece width in bytes and levels off at
    // 256. A 64-byte piece gets 14.5 per unit, a 256-byte one 58, which is why widening can speed
    // up a load.
    const float T_L =
        static_cast<float>(p.M_slice) * p.K_slice * bL / (std::min(wL * bL, 256) * 58.0f / 256.0f);
    const float T_R = static_cast<float>(p.N_slice) * p.K_slice * bR / (wR * bR * 58.0f / 256.0f);
    // R is widened first; L gets its turn when R is no longer the slower side or has reached 256
    // bytes.
    if (wR * bR < 256 && T_R > T_mm) {
      wR += tpu_eu_num(R_dtype);
    } else if (T_L > T_mm && wL * bL < 256) {
      wL += tpu_eu_num(L_dtype);
    } else {
      break;
    }
  }
  return found;
}

// Operand, accumulation and output-cast choice of the matrix kernel: 16-bit
// floats widen to FP32 and, unless Y is FP32, narrow back at the end;
// integers sum in 32 bits, signed when either operand is.
void matmul_types(data_type_t L_dtype, data_type_t R_dtype, data_type_t Y_dtype, data_type_t* op,
                  data_type_t* acc, bool* out_cast) {
  // L alone decides between float and integer; R matters here just for the sign. UINT8 by INT8
  // sums in INT32, while FP16 in and out works in FP32 and sets out_cast. Integer results are
  // never cast.
  const bool is_int = tpu_is_data_type_int(L_dtype);
  *op = L_dtype == DT_FP16 || L_dtype == DT_BFP16 ? DT_FP32 : L_dtype;
  *acc = !is_int                                                                        ? DT_FP32
         : tpu_is_data_type_signed_int(L_dtype) || tpu_is_data_type_signed_int(R_dtype) ? DT_INT32
                                                                                        : DT_UINT32;
  *out_cast = !is_int && *op != Y_dtype;
}

}  // namespace

// Gives the slice plan that general_matmul would pick for the same sizes and types, as both go
// through the same two helpers. plan must have room for five values, in the order wL, wR, M_slice,
// N_slice, K_slice, and is left untouched when the result is false.
extern "C" bool general_matmul_plan(int M, int K, int N, bool has_bias, data_type_t L_dtype,
                                    data_type_t R_dtype, data_type_t Y_dtype, int32_t* plan) {
  data_type_t op, acc;
  bool out_cast;
  matmul_types(L_dtype, R_dtype, Y_dtype, &op, &acc, &out_cast);
  mm_plan p{};
  if (!plan_general_matmul(M, K, N, has_bias, L_dtype, R_dtype, op, acc, Y_dtype, out_cast, &p))
    return false;
  const int32_t v[5] = {p.wL, p.wR, p.M_slice, p.N_slice, p.K_slice};
  std::memcpy(plan, v, sizeof(v));
  return true;
}

// A count of zero or less gives 1, so the trailing volume of a one-dimensional shape is 1. The
// product wraps at 32 bits.
extern "C" uint32_t shape_volume(const int32_t* shape, int count) {
  uint32_t v = 1;
  for (int i = 0; i < count; ++i) v *= static_cast<uint32_t>(shape[i]);
  return v;
}

// Runs a three-stage pipeline over the slices: step s loads job s, multiplies job s - 1 and stores
// a result finished in the step before. Each stage works on a different buffer of a pair, so the
// transfers and the arithmetic of one step can overlap. Float results are clamped and cast after
// their last K slice.
extern "C" void general_matmul(uint64_t L_addr, uint64_t R_addr, uint64_t bias_addr,
                               uint64_t Y_addr, int batch, int L_row_num, int L_col_num,
                               int R_col_num, bool R_transpose, bool have_bias, data_type_t L_dtype,
                               data_type_t R_dtype, data_type_t Y_dtype, bool if_relu,
                               float relu_upper_limit) {
  const int M = L_row_num, K = L_col_num, N = R_col_num;
  const bool is_int = tpu_is_data_type_int(L_dtype);
  if (L_dtype == DT_FP16 || L_dtype == DT_BFP16) {
    QY_API_ASSERT(R_dtype == L_dtype);
    QY_API_ASSERT(Y_dtype == DT_FP32 || Y_dtype == L_dtype);
  } else if (is_int) {
    QY_API_ASSERT(tpu_is_data_type_int(R_dtype) && !have_bias);
    QY_API_ASSERT(tpu_data_type_size(R_dtype) == tpu_data_type_size(L_dtype));
    QY_API_ASSERT(Y_dtype == DT_INT32 || Y_dtype == DT_UINT32);
  } else {
    QY_API_ASSERT(R_dtype == DT_FP32 && Y_dtype == DT_FP32);
  }
  const int banks = tpu_bank_num();
  const int bank_num = banks;
  // The buffer addresses below are fixed bank numbers that run up to the end of bank 15.
  QY_API_ASSERT(bank_num == 16);
  if (batch <= 0 || M <= 0 || K <= 0 || N <= 0) return;  // an empty product writes nothing
  data_type_t op, acc;
  bool out_cast;
  matmul_types(L_dtype, R_dtype, Y_dtype, &op, &acc, &out_cast);
  const bool widen = op != L_dtype;
  mm_plan p{};
  if (!plan_general_matmul(M, K, N, have_bias, L_dtype, R_dtype, op, acc, Y_dtype, out_cast, &p))
    // Without a plan the slices are undefined: emitting anything would
    // write a wrong product.
    backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, __func__,
                            "a slice plan of the product fits local memory");
  const int64_t bank = tpu_local_mem_size_per_npu() / banks;
  const int npu = tpu_npu_num();
  // Sizes use the widened type, so both the loaded matrix and its FP32 copy fit the room reserved
  // for them.
  const int64_t L_size = mat_size(p.M_slice, p.K_slice, p.wL, op);
  const int64_t R_size = mat_size(p.K_slice, p.N_slice, p.wR, op);
  const int64_t Y_size = mat_size(p.M_slice, p.N_slice, p.wR, acc);
  const int64_t bias_size = have_bias ? align_to(mat_size(1, p.N_slice, p.wR, op), 64) : 0;
  const int64_t bias_l_addr[2] = {align_to(L_size, 64), 2 * bank + align_to(L_size, 64)};
  QY_API_ASSERT_AS(__func__, "((int)bias_l_addr[0] + bias_size) <= 2 * bank_size",
                   bias_l_addr[0] + bias_size <= 2 * bank);
  QY_API_ASSERT_AS(__func__, "R_size <= 2 * bank_size", R_size <= 2 * bank);
  QY_API_ASSERT_AS(__func__, "Y_size <= 2 * bank_size", Y_size <= 2 * bank);
  (void)npu;
  // Banks 0 to 3 hold the two L buffers, each with its bias behind it, and 4 to 7 the two R
  // buffers. Results take 8 and 10, or 8 and 9 when cast, which frees 10 and 11 for the FP32 sums.
  // Banks 12 to 15 hold the widened L, bias and R.
  const uint32_t L_buf[2] = {0, static_cast<uint32_t>(2 * bank)};
  const uint32_t B_buf[2] = {static_cast<uint32_t>(bias_l_addr[0]),
                             static_cast<uint32_t>(bias_l_addr[1])};
  const uint32_t R_buf[2] = {static_cast<uint32_t>(4 * bank), static_cast<uint32_t>(6 * bank)};
  const uint32_t Y_buf[2] = {static_cast<uint32_t>(8 * bank),
                             static_cast<uint32_t>((out_cast ? 9 : 10) * bank)};
  const uint32_t acc_buf = static_cast<uint32_t>(10 * bank);
  const uint32_t L32 = static_cast<uint32_t>(12 * bank);
  const uint32_t B32 = static_cast<uint32_t>(align_to(12 * bank + L_size, 64));
  const uint32_t R32 = static_cast<uint32_t>(14 * bank);

  const int nM = static_cast<int>(div_up(M, p.M_slice));
  const int nN = static_cast<int>(div_up(N, p.N_slice));
  const int nK = static_cast<int>(div_up(K, p.K_slice));
  const int64_t total = static_cast<int64_t>(batch) * nM * nN * nK;
  const int bL = tpu_data_type_size(L_dtype), bR = tpu_data_type_size(R_dtype),
            bY = tpu_data_type_size(Y_dtype);

  struct job {
    int b, m0, rows, n0, cols, k0, ks, ki;
    int li, ri, bi;
    bool l_loaded, r_loaded;
  };
  // Unpacks a step number with K running fastest, then N, M and batch. With nK 2, nN 3 and nM 2,
  // step 9 is K slice 1, N slice 1, M slice 1 of batch 0. K must be innermost so that all parts of
  // one sum follow each other.
  auto job_at = [&](int64_t s) {
    job j{};
    j.ki = static_cast<int>(s % nK);
    int64_t t = s / nK;
    const int ni = static_cast<int>(t % nN);
    t /= nN;
    const int mi = static_cast<int>(t % nM);
    j.b = static_cast<int>(t / nM);
    j.m0 = mi * p.M_slice;
    j.rows = std::min(p.M_slice, M - j.m0);
    j.n0 = ni * p.N_slice;
    j.cols = std::min(p.N_slice, N - j.n0);
    j.k0 = j.ki * p.K_slice;
    j.ks = std::min(p.K_slice, K - j.k0);
    // With a single K slice, consecutive N slices use the same L, so it is loaded for the first
    // one alone.
    j.l_loaded = !(nK == 1 && ni != 0);
    // R stays in place across M slices when it is held whole. The first M slice of a batch loads
    // it again, since each batch has its own R.
    j.r_loaded = !(nK == 1 && nN == 1 && mi != 0);
    return j;
  };
  // A finished result waiting for the next step to store it. addr counts elements, and is scaled
  // to bytes when the store is issued.
  struct waiting_store {
    bool pending;
    uint64_t addr;
    int rows, cols;
    uint32_t local;
  } wait{};
  int li = 0, ri = 0, bi = 0, yi = 0;
  job prev{};
  scalar32_t limit;
  limit.f32 = relu_upper_limit;
  limit.u32 = tpu_cast(limit.u32, acc, DT_FP32, RM_HALF_AWAY_FROM_ZERO);
  // The two extra steps drain the pipeline: a single job loads in step 0, multiplies in step 1 and
  // stores in step 2.
  for (int64_t s = 0; s < total + 2; ++s) {
    tpu_parallel_start();
    if (wait.pending) {
      tpu_gdma_matrix_L2S(Y_addr + wait.addr * bY, wait.local, wait.rows, wait.cols,
                          std::min(p.wR, wait.cols), N, Y_dtype);
      wait.pending = false;
    }
    job cur{};
    if (s < total) {
      cur = job_at(s);
      if (cur.l_loaded) {
        const uint64_t off = (static_cast<uint64_t>(cur.b) * M + cur.m0) * K + cur.k0;
        tpu_gdma_matrix_S2L(L_buf[li], L_addr + off * bL, cur.rows, cur.ks, std::min(p.wL, cur.ks),
                            K, L_dtype);
        cur.li = li;
      } else {
        // A job that skips its load takes over the buffer of the job before it, which holds the
        // same slice.
        cur.li = prev.li;
      }
      if (cur.r_loaded) {
        const uint64_t base = static_cast<uint64_t>(cur.b) * K * N;
        // A transposed R is stored as N rows of K, so the slice starts at n0 * K + k0 and is
        // turned while loading. Either way local memory ends up with K rows of N columns.
        if (R_transpose)
          tpu_gdma_matrix_trans_S2L(
              R_buf[ri], R_addr + (base + static_cast<uint64_t>(cur.n0) * K + cur.k0) * bR,
              cur.cols, cur.ks, std::min(p.wR, cur.cols), K, R_dtype);
        else
          tpu_gdma_matrix_S2L(R_buf[ri],
                              R_addr + (base + static_cast<uint64_t>(cur.k0) * N + cur.n0) * bR,
                              cur.ks, cur.cols, std::min(p.wR, cur.cols), N, R_dtype);
        cur.ri = ri;
      } else {
        cur.ri = prev.ri;
      }
      cur.bi = bi;
      // The bias is loaded with the last K slice, the one that adds it; adding it with every slice
      // would count it nK times.
      if (have_bias && cur.ki == nK - 1)
        tpu_gdma_matrix_S2L(B_buf[bi], bias_addr + static_cast<uint64_t>(cur.n0) * bL, 1, cur.cols,
                            std::min(p.wR, cur.cols), N, L_dtype);
    }
    if (s >= 1 && s - 1 < total) {
      const job& j = prev;
      const bool last_k = j.ki == nK - 1;
      const bool use_bias = have_bias && last_k;
      uint32_t l = L_buf[j.li], r = R_buf[j.ri], bias = B_buf[j.bi];
      if (widen) {
        const dim4 ls{j.rows, static_cast<int>(div_up(j.ks, std::min(p.wL, j.ks))), 1,
                      std::min(p.wL, j.ks)};
        const dim4 rs{j.ks, static_cast<int>(div_up(j.cols, std::min(p.wR, j.cols))), 1,
                      std::min(p.wR, j.cols)};
        // There is one widened copy of each operand. It is still valid when the job reused its
        // load, so the cast is skipped.
        if (j.l_loaded)
          tpu_bdc_cast(L32, l, &ls, nullptr, nullptr, DT_FP32, L_dtype, RM_HALF_TO_EVEN);
        if (j.r_loaded)
          tpu_bdc_cast(R32, r, &rs, nullptr, nullptr, DT_FP32, R_dtype, RM_HALF_TO_EVEN);
        if (use_bias) {
          const dim4 bs{1, rs.c, 1, rs.w};
          tpu_bdc_cast(B32, bias, &bs, nullptr, nullptr, DT_FP32, L_dtype, RM_HALF_TO_EVEN);
        }
        l = L32;
        r = R32;
        bias = B32;
      }
      // With an output cast the sums build up in one fixed buffer, and the store reads the cast
      // copy, so the sums need no second buffer.
      const uint32_t y = out_cast ? acc_buf : Y_buf[yi];
      const int w = std::min(p.wR, j.cols);
      const dim4 ys{j.rows, static_cast<int>(div_up(j.cols, w)), 1, w};
      if (!is_int) {
        // The last argument makes later K slices add to what y already holds; the first slice
        // overwrites it.
        tpu_bdc_fp32_mm(y, l, r, bias, j.rows, j.ks, j.cols, std::min(p.wL, j.ks), w, use_bias,
                        j.ki != 0);
      } else if (j.ki == 0) {
        tpu_bdc_int_mm(y, l, r, j.rows, j.ks, j.cols, std::min(p.wL, j.ks), w, L_dtype, R_dtype, 0,
                       RM_HALF_TO_EVEN);
      } else {
        // The command cannot add into its result: each later K slice is
        // multiplied into the other Y buffer and added in, saturating.
        const uint32_t part = Y_buf[yi ^ 1];
        // The other Y buffer is free here: a store of the previous result runs during this
        // result's first K slice, which does not use that buffer, and ends with that step.
        tpu_bdc_int_mm(part, l, r, j.rows, j.ks, j.cols, std::min(p.wL, j.ks), w, L_dtype, R_dtype,
                       0, RM_HALF_TO_EVEN);
        tpu_bdc_int_add(y, y, part, &ys, nullptr, nullptr, nullptr, Y_dtype, Y_dtype, Y_dtype, 0,
                        RM_HALF_TO_EVEN, true);
      }
      if (last_k) {
        // ReLU and the limit wait for the complete sum, as a partial sum may still change sign.
        // Both act before the cast, so the limit is held in the accumulation type.
        if (if_relu) tpu_bdc_relu(y, y, &ys, nullptr, nullptr, acc);
        if (relu_upper_limit > 0) tpu_bdc_min_C(y, y, limit, &ys, nullptr, nullptr, acc);
        if (out_cast)
          tpu_bdc_cast(Y_buf[yi], y, &ys, nullptr, nullptr, Y_dtype, acc, RM_HALF_TO_EVEN);
        wait = {true, (static_cast<uint64_t>(j.b) * M + j.m0) * N + j.n0, j.rows, j.cols,
                Y_buf[yi]};
        // Moves on once per finished result, so the next sums do not overwrite the one waiting to
        // be stored.
        yi ^= 1;
      }
    }
    tpu_parallel_end();
    if (s < total) {
      // The index flips after a real load and not otherwise, so the next load avoids the buffer
      // the coming multiply reads.
      if (cur.l_loaded) li ^= 1;
      if (cur.r_loaded) ri ^= 1;
      prev = cur;
    }
    // The bias index flips every step, loaded or not; each job keeps its own in bi, which the
    // multiply reads one step later.
    bi ^= 1;
  }
}

extern "C" void nodechip_fc(uint64_t L_addr, uint64_t R_addr, uint64_t bias_addr, uint64_t Y_addr,
                            int M, int K, int N, bool R_transpose, bool has_bias,
                            data_type_t L_dtype, data_type_t R_dtype, data_type_t Y_dtype,
                            bool if_relu, float relu_upper_limit) {
  general_matmul(L_addr, R_addr, bias_addr, Y_addr, 1, M, K, N, R_transpose, has_bias, L_dtype,
                 R_dtype, Y_dtype, if_relu, relu_upper_limit);
}

// Works out M, K and N from the descriptors, then picks a kernel by type and estimated cost. 8-bit
// inputs go to the fix8b kernels, 16-bit floats may go to the batch product, and the rest runs
// through nodechip_fc.
extern "C" void api_fc_global(const local_tensor_spec* inputs, const local_tensor_spec* outputs,
                              void* param) {
  fc_global_spec_t spec;
  std::memcpy(&spec, param, sizeof(spec));
  const local_tensor_spec& L = inputs[0];
  const local_tensor_spec& R = inputs[1];
  const local_tensor_spec& Y = outputs[0];
  const int M = L.shape[0];
  // The descriptor's dimension count bounds the shape it carries.
  const int r_dims = std::min<int>(R.dims, 8);
  // A weight stored transposed (N rows of K) leads with N, whichever way its
  // descriptor lists the extents: K is what each input row holds, N the rest
  // of the weight.
  const int l_dims = std::min<int>(L.dims, 8);
  const uint32_t k_in = shape_volume(L.shape + 1, l_dims - 1);
  int K = R.shape[0];
  int N = static_cast<int>(shape_volume(R.shape + 1, r_dims - 1));
  // For an input of 8 x 512 and a transposed weight of 512000 elements, K is 512 and N is 1000,
  // whether the weight is listed as 1000 x 512 or 512 x 1000.
  if (spec.transpose && l_dims >= 2 && k_in != 0) {
    const uint64_t weight = shape_volume(R.shape, r_dims);
    QY_API_ASSERT_AS(__func__, "weight elements % K == 0", weight % k_in == 0);
    K = static_cast<int>(k_in);
    N = static_cast<int>(weight / k_in);
  }
  const uint64_t bias_addr = spec.has_bias ? inputs[2].addr : 0;
  if (L.dtype == 2 || L.dtype == 3) {
    if (!spec.is_asym) return fc_fix8b_sym_global(inputs, outputs, param);
    // For M 8, K 512 and N 1000 the FC cost is 2 * 512 * 8 = 8192 and the batch cost 8 * 250 * 1 =
    // 2000, so the batch kernel is used. The FC kernel also needs a constant zero point of 0, an
    // untransposed weight and M below 64.
    const int64_t cost_fc = 2LL * K * (M * div_up(div_up(N, 64), 128));
    const int64_t cost_batch = div_up(K, 64) * div_up(N, 4) * div_up(M, 64);
    if (spec.kzp_is_const && spec.kzp_value == 0 && !spec.transpose && M < 64 &&
        cost_batch >= cost_fc)
      return fc_fix8b_asym_global(inputs, outputs, param);
    // The layer is passed as a batch of one, with R in its stored order: N x K when transposed, K
    // x N otherwise.
    const int32_t L_shape[3] = {1, M, K};
    const int32_t R_shape[3] = {1, spec.transpose ? N : K, spec.transpose ? K : N};
    // A zero point that is not constant comes as an extra input, after the bias when there is one.
    const uint64_t zp_addr = spec.kzp_is_const ? 0 : inputs[spec.has_bias ? 3 : 2].addr;
    const int32_t bias_type = spec.has_bias ? inputs[2].dtype : Y.dtype;
    nodechip_batch_matmul_fix8b(
        L.addr, R.addr, bias_addr, zp_addr, Y.addr, tpu_type_convert(L.dtype),
        tpu_type_convert(R.dtype), tpu_type_convert(bias_type), tpu_type_convert(Y.dtype), L_shape,
        R_shape, 3, 3, nullptr, nullptr, 0, spec.transpose, 0, spec.has_bias, spec.kzp_is_const,
        spec.kzp_value, spec.requant_mode, spec.mul_val, spec.shift_val, spec.offset_val,
        tpu_round_mode_convert(spec.round_mode));
    return;
  }
  const int64_t cost_fc = 2LL * K * (M * div_up(div_up(N, 64), 64));
  const int64_t cost_batch = N == 0 ? 0 : div_up(K, 32) * div_up(N, 4) * div_up(M, 64);
  auto half = [](int32_t t) { return t == 1 || t == 8; };
  // The batch-matmul kernel has no ReLU or clamp: a layer that asks for
  // either stays on the FC kernel, which applies them before the output cast.
  const bool post_ops = spec.if_relu != 0 || spec.relu_limit > 0;
  // A tie goes to the batch kernel. M 1, K 64 and N 1000 cost 128 for FC against 2 * 250 * 1 =
  // 500, so that layer stays on the FC kernel.
  if (half(L.dtype) && half(R.dtype) && half(Y.dtype) && !post_ops && cost_batch <= cost_fc) {
    const int32_t L_shape[3] = {1, M, K};
    const int32_t R_shape[3] = {1, spec.transpose ? N : K, spec.transpose ? K : N};
    nodechip_batch_matmul_float(L.addr, R.addr, bias_addr, Y.addr, tpu_type_convert(L.dtype),
                                tpu_type_convert(Y.dtype), L_shape, R_shape, 3, 3, nullptr, nullptr,
                                0, spec.transpose, 0, spec.has_bias);
    return;
  }
  nodechip_fc(L.addr, R.addr, bias_addr, Y.addr, M, K, N, spec.transpose != 0, spec.has_bias != 0,
              tpu_type_convert(L.dtype), tpu_type_convert(R.dtype), tpu_type_convert(Y.dtype),
              spec.if_relu != 0, spec.relu_limit);
}
