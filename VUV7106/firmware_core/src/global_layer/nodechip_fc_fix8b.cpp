// 8-bit fully connected layers Y = L x R (+ bias) over global memory:
// symmetric (one int8 matrix command per tile when K fits, else INT32
// partial sums finished by add, shift and ReLU) and asymmetric (INT32 sums,
// INT32 bias, optional requantisation). Slices come from a width search
// under the DMA cost model; a three-stage pipeline (store, load, compute)
// runs one parallel section per step.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "layer_param_records.h"
#include "sym_quant_output.h"
#include "tpu_kernel.h"
#include "tpu_utils.h"

namespace {

// Rounds up correctly only for a >= 0 and b > 0: div_up(300, 128) is 3, and align_to(100, 64) is
// 128.
int64_t div_up(int64_t a, int64_t b) { return (a + b - 1) / b; }
int64_t align_to(int64_t a, int64_t b) { return div_up(a, b) * b; }

struct fc_slices {
  int N_slice, K_slice, M_slice;
};

}  // namespace

// Finds the largest slices that fit one buffer of each kind, N first, then K from the weight
// space, then M from the output and input space. Returns false, leaving slices untouched, when no
// slice of at least one row fits. The results are ordered N, K, M, the order common_fc_quant_sym
// also expects. Both widths must be positive because they are divisors.
extern "C" bool fc_fix8b_data_split(int M, int K, int N, bool has_bias, int weight_banks,
                                    int out_banks, data_type_t bias_dtype, data_type_t out_dtype,
                                    const int* width, int* slices) {
  const int npu = tpu_npu_num();
  const int64_t bank = tpu_local_mem_size_per_npu() / tpu_bank_num();
  const int64_t wN = width[0], wK = width[1];
  // An N slice holds at most one piece of wN columns per lane, so cN below comes out as 1 and a
  // weight row takes one aligned piece in each lane.
  const int64_t N_slice = std::min<int64_t>(N, wN * npu);
  const int64_t cN = div_up(div_up(N_slice, wN), npu);
  const int64_t wspace = weight_banks * bank;
  int64_t K_slice = K;
  // A split K is rounded down to whole pieces of wK: with wK = 128 and room for 1000 weight rows,
  // K_slice is 7 * 128 = 896. With room for fewer than wK rows it becomes 0, which the last check
  // turns into a failure.
  if (int64_t{K} * cN * align_to(wN, 64) > wspace)
    K_slice = wK * ((wspace / (align_to(wN, 64) * cN)) / wK);
  if (K_slice * cN * align_to(wN, 64) > wspace) return false;
  const int64_t ospace = out_banks * bank;
  // Bytes one output row takes in a lane. The caller passes the type the tile has while it is
  // being computed, so INT32 partial sums allow fewer rows than a final 8-bit output.
  const int64_t orow = cN * align_to(wN, tpu_eu_num(out_dtype)) * tpu_data_type_size(out_dtype);
  int64_t M_slice = M;
  if (M * orow > ospace) M_slice = ospace / orow;
  // The bias row lives at the start of the input buffer, so its aligned size is taken from the two
  // input banks. run_fc computes the same size to place the input behind it, so the two formulas
  // must stay equal.
  const int64_t bias_size = has_bias ? align_to(wN * cN * tpu_data_type_size(bias_dtype), 64) : 0;
  const int64_t ispace = 2 * bank - bias_size;
  const int64_t cK = div_up(div_up(K_slice, wK), npu);
  // The rows that fit the output may still be too many for the input, whose rows take cK pieces of
  // wK bytes per lane, each aligned to 64.
  if (M_slice * cK * align_to(wK, 64) > ispace) M_slice = ispace / (cK * align_to(wK, 64));
  if (M_slice * orow > ospace || M_slice * cK * align_to(wK, 64) > ispace) return false;
  // The divisions above give 0 when not even one row fits, and a zero slice would later be a
  // divisor in run_fc.
  if (N_slice <= 0 || K_slice <= 0 || M_slice <= 0) return false;
  slices[0] = static_cast<int>(N_slice);
  slices[1] = static_cast<int>(K_slice);
  // Caps the rows of a tile at 65535, however much memory is free.
  slices[2] = static_cast<int>(std::min<int64_t>(M_slice, 65535));
  return true;
}

namespace {

// The width search of the K-split form: widen the weight pieces while
// their DMA time exceeds the multiply time, then the input pieces.
bool search_k_split(int M, int K, int N, bool has_bias, data_type_t bias_dtype, int step,
                    int* width, fc_slices* s) {
  int w[2] = {width[0], width[1]};
  int sl[3];
  bool found = false;
  // width and s always hold the last plan that fitted, so a widening step that no longer fits ends
  // the loop without losing the previous plan. The bank counts 2 and 4 must match what run_fc
  // derives for two weight banks, which holds with sixteen banks: (16 - 4 - 4) / 2 = 4.
  while (fc_fix8b_data_split(M, K, N, has_bias, 2, 4, bias_dtype, DT_INT32, w, sl)) {
    found = true;
    width[0] = w[0];
    width[1] = w[1];
    *s = fc_slices{sl[0], sl[1], sl[2]};
    // Estimated multiply time: M rows times K, times the groups of 64 columns in one weight piece.
    const double t_mm = static_cast<double>(sl[2]) * div_up(div_up(sl[0], w[0]), tpu_npu_num()) *
                        div_up(w[0], 64) * sl[1];
    // DMA speed is modelled as growing with the piece width, up to 58 bytes per cycle at 256
    // columns; a width of 128 gives 29.
    const double t_w = static_cast<double>(sl[0]) * sl[1] / (w[0] * 58.0 / 256);
    const double t_in = static_cast<double>(sl[1]) * sl[2] / (std::min(w[1], 256) * 58.0 / 256);
    // K_slice cancels out of this comparison. With 64 lanes, N_slice = 8192, width 128 and M_slice
    // = 100, the weight load costs about 282 per K row against 200 for the multiply, so the weight
    // pieces widen. Input pieces widen only once the weights no longer ask for it. Each round
    // grows a width or leaves the loop, so step must be positive.
    if (w[0] < 256 && t_w > t_mm)
      w[0] += step;
    else if (t_in > t_mm && w[1] < 256)
      w[1] += step;
    else
      break;
  }
  return found;
}

// Addresses are global byte addresses, while the extents count elements. With R_transpose the
// weight is stored as N x K instead of K x N.
struct fc_args {
  uint64_t L, R, bias, Y;
  int M, K, N;
  bool R_transpose, has_bias;
  data_type_t L_dt, R_dt, bias_dt, Y_dt;
};

// The pipeline of both kernels. finish(y, other, rows, cols, w, bias) ends
// a tile after its last K slice; single_mm(y, l, r, bias, ...) is the
// one-command form when K is whole.
struct fc_pipeline {
  // A reference, bound by both kernels to a temporary fc_args inside the braces that initialise
  // the pipeline. Aggregate brace initialisation extends that temporary's life to the pipeline's
  // own, so a constructor, or a copy that outlives the original, would leave it dangling.
  const fc_args& a;
  fc_slices s;
  int wN, wK, weight_banks;
  bool single;  // one command per tile, K not split
  // Symmetric single-command and finishing parameters.
  std::function<void(uint32_t, uint32_t, uint32_t, uint32_t, int, int, int, int, int)> single_mm;
  // Arguments are the tile, the place of its 32-bit sum, the bias row, rows, columns, columns per
  // lane and whether a bias exists. The final values must end up in the tile, because that is what
  // gets stored.
  std::function<void(uint32_t, uint32_t, uint32_t, int, int, int, bool)> finish;
  bool sum_in_other;  // K-split sums of the symmetric kernel end in the other buffer
  // Type of the running sums when the products of K slices are added.
  data_type_t acc_dt;
};

// Step s loads slice s, computes slice s - 1 and stores the tile finished in step s - 1. Every
// operand has two buffers, so a load or store never touches the buffer the compute of the same
// step is using. The slices must be positive and fit the bank layout set up here.
void run_fc(const fc_pipeline& P) {
  const fc_args& a = P.a;
  const int64_t bank = tpu_local_mem_size_per_npu() / tpu_bank_num();
  const int in_banks = 2;
  // Two output buffers share the banks the input and weight buffers leave.
  const int out_banks = (tpu_bank_num() - 2 * in_banks - 2 * P.weight_banks) / 2;
  // Sized for a full N slice so the input keeps the same offset for a narrower last slice too.
  const int64_t bias_size =
      a.has_bias ? align_to(int64_t{P.wN} * div_up(div_up(P.s.N_slice, P.wN), tpu_npu_num()) *
                                tpu_data_type_size(a.bias_dt),
                            64)
                 : 0;
  // Local memory holds, in order, two input buffers (each led by its bias row), two weight buffers
  // and two output buffers.
  const uint32_t B_buf[2] = {0, static_cast<uint32_t>(in_banks * bank)};
  const uint32_t L_buf[2] = {static_cast<uint32_t>(bias_size),
                             static_cast<uint32_t>(in_banks * bank + bias_size)};
  const uint32_t R_buf[2] = {static_cast<uint32_t>(2 * in_banks * bank),
                             static_cast<uint32_t>((2 * in_banks + P.weight_banks) * bank)};
  const uint32_t Y_buf[2] = {
      static_cast<uint32_t>((2 * in_banks + 2 * P.weight_banks) * bank),
      static_cast<uint32_t>((2 * in_banks + 2 * P.weight_banks + out_banks) * bank)};
  const int nN = static_cast<int>(div_up(a.N, P.s.N_slice));
  const int nM = static_cast<int>(div_up(a.M, P.s.M_slice));
  const int nK = static_cast<int>(div_up(a.K, P.s.K_slice));
  const int64_t total = int64_t{nN} * nM * nK;
  const int bL = tpu_data_type_size(a.L_dt), bR = tpu_data_type_size(a.R_dt);
  const int bB = tpu_data_type_size(a.bias_dt), bY = tpu_data_type_size(a.Y_dt);
  struct job {
    int m0, rows, n0, cols, k0, ks, ki, mi;
    // Buffers holding this slice's input, weight and bias, recorded when it was loaded.
    int li, ri, bi;
  };
  // Loads flip their index before use, so starting at 1 puts the first load in buffer 0. The
  // output index flips after use and so starts at 0.
  int li = 1, ri = 1, bi = 1, yi = 0;
  int l_loads = 0, r_loads = 0;
  job prev{};
  struct pending {
    bool on;
    uint64_t addr;
    int rows, cols;
    uint32_t local;
  } store{}, next_store{};
  // The two extra steps drain the pipeline: with three slices, step 3 computes the last one and
  // step 4 stores its tile.
  for (int64_t step = 0; step < total + 2; ++step) {
    tpu_parallel_start();
    // Store of the tile finished in the previous step.
    if (store.on) {
      // store.addr counts elements and becomes bytes only here. The columns per lane must be the
      // same as in the compute stage, or the tile would be read back with the wrong layout.
      tpu_gdma_matrix_L2S(a.Y + store.addr * bY, store.local, store.rows, store.cols,
                          std::min(P.wN, store.cols), a.N, a.Y_dt);
    }
    next_store.on = false;
    job cur{};
    if (step < total) {
      // K runs fastest, then M, then N, so all K slices of a tile follow each other and its sum
      // can build up in place. With nK = 2 and nM = 3, step 7 is the second K slice of the first M
      // tile in the second N slice.
      const int ki = static_cast<int>(step % nK);
      const int64_t t = step / nK;
      const int mi = static_cast<int>(t % nM), ni = static_cast<int>(t / nM);
      cur.ki = ki;
      cur.mi = mi;
      cur.m0 = mi * P.s.M_slice;
      cur.rows = std::min(P.s.M_slice, a.M - cur.m0);
      cur.n0 = ni * P.s.N_slice;
      cur.cols = std::min(P.s.N_slice, a.N - cur.n0);
      cur.k0 = ki * P.s.K_slice;
      cur.ks = std::min(P.s.K_slice, a.K - cur.k0);
      // When neither M nor K is split, the whole input is one slice shared by every N tile, so it
      // is loaded once and stays in its buffer.
      const bool load_l = !(nM == 1 && nK == 1) || l_loads == 0;
      // With K whole, one weight slice serves all M tiles of its N slice and is reloaded only when
      // N moves on. With K split, the weight changes at every step.
      const bool load_r = step == 0 || nK > 1 || (nN > 1 && mi == 0);
      if (load_l) {
        li ^= 1;
        ++l_loads;
        // The cast to 64 bits comes before the multiplication: row 50000 of an input with K =
        // 50000 starts at element 2.5e9, beyond an int.
        tpu_gdma_matrix_S2L(L_buf[li], a.L + (static_cast<uint64_t>(cur.m0) * a.K + cur.k0) * bL,
                            cur.rows, cur.ks, std::min(P.wK, cur.ks), a.K, a.L_dt);
      }
      if (load_r) {
        ri ^= 1;
        ++r_loads;
        // A transposed weight is read as cols x ks and turned during the copy, so the local layout
        // is ks x cols either way and the compute stage needs no second case.
        if (a.R_transpose)
          tpu_gdma_matrix_trans_S2L(R_buf[ri],
                                    a.R + (static_cast<uint64_t>(cur.n0) * a.K + cur.k0) * bR,
                                    cur.cols, cur.ks, std::min(P.wN, cur.cols), a.K, a.R_dt);
        else
          tpu_gdma_matrix_S2L(R_buf[ri], a.R + (static_cast<uint64_t>(cur.k0) * a.N + cur.n0) * bR,
                              cur.ks, cur.cols, std::min(P.wN, cur.cols), a.N, a.R_dt);
      }
      // The bias belongs to the N slice, so it is loaded once with that slice's first tile. It
      // goes to the other buffer because the previous N slice's last tile may be adding its own
      // bias in this same step.
      if (a.has_bias && mi == 0 && ki == 0) {
        bi ^= 1;
        tpu_gdma_matrix_S2L(B_buf[bi], a.bias + static_cast<uint64_t>(cur.n0) * bB, 1, cur.cols,
                            std::min(P.wN, cur.cols), a.N, a.bias_dt);
      }
      // The choice is saved with the job because the next step's loads flip these indices before
      // the compute stage of that step uses this slice.
      cur.li = li;
      cur.ri = ri;
      cur.bi = bi;
    }
    if (step >= 1 && step - 1 < total) {
      const job& j = prev;
      // Step 0 loads both operands, so neither count is zero by the first compute.
      if (l_loads == 0 || r_loads == 0)
        backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, "common_fc_quant_sym",
                                "in_neuron_load > 0 && weight_load > 0");
      // A slice narrower than the piece width uses its own column count; the loads apply the same
      // minimum, so the local layouts agree.
      const int w = std::min(P.wN, j.cols), wl = std::min(P.wK, j.ks);
      const uint32_t y = Y_buf[yi], other = Y_buf[yi ^ 1];
      const bool last = j.ki == nK - 1;
      if (P.single) {
        // The single command shifts and narrows its result at once, so it must see all of K:
        // partial results could not be added up afterwards.
        if (j.ks != a.K)
          backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, "common_fc_quant_sym",
                                  "in_neuron_slice[1] == input_neuron_num");
        P.single_mm(y, L_buf[j.li], R_buf[j.ri], B_buf[j.bi], j.rows, j.ks, j.cols, wl, w);
      } else {
        // Whole pieces are processed: 300 columns at w = 128 make 3 pieces, 384 columns with
        // padding, of which the store writes only 300.
        const dim4 ys{j.rows, static_cast<int>(div_up(j.cols, w)), 1, w};
        // In a tile's first step the other buffer may still hold the previous tile being stored,
        // so the first product must go to the tile's own buffer. From the second K slice on, that
        // store is over and the other buffer is free for products.
        const uint32_t product = j.ki == 0 ? y : other;
        tpu_bdc_int_pcs_mm(product, L_buf[j.li], R_buf[j.ri], 0, j.rows, j.ks, j.cols, wl, w,
                           a.L_dt, a.R_dt, ROUND_HALF_UP);
        if (j.ki > 0) {
          // The symmetric kernel leaves the last sum in the other buffer
          // for its finishing commands to write back.
          const uint32_t dst = P.sum_in_other && last ? other : y;
          // With three K slices, y holds p0, then p0 + p1 with p1 in the other buffer. The last
          // sum of all three goes to the other buffer for the symmetric kernel and to y for the
          // asymmetric one.
          tpu_bdc_int_add(dst, y, other, &ys, nullptr, nullptr, nullptr, P.acc_dt, P.acc_dt,
                          P.acc_dt, 0, ROUND_HALF_UP, true);
        }
        // With a single K slice the product is still in y, even for the symmetric kernel, so the
        // sum is read from the other buffer only after an addition.
        if (last)
          P.finish(y, P.sum_in_other && j.ki > 0 ? other : y, B_buf[j.bi], j.rows, j.cols, w,
                   a.has_bias);
      }
      if (last) {
        // The tile is stored in the next step, while the following tile starts in the other output
        // buffer.
        next_store = {true, static_cast<uint64_t>(j.m0) * a.N + j.n0, j.rows, j.cols, y};
        yi ^= 1;
      }
    }
    tpu_parallel_end();
    // The hand-over comes after the parallel section has closed, so the next step stores and
    // computes only what this step has finished.
    store = next_store;
    prev = cur;
  }
}

}  // namespace

namespace {

// The symmetric kernel writing Y_declared (8 or 16 bits): the matrix
// command and the finishing ones produce it as the convolution does (see
// sym_quant_output.h). A plan of `single` form multiplies whole-K tiles with
// the shift built in; the other form keeps 32-bit running sums.
void fc_quant_sym_planned(uint64_t L_addr, uint64_t R_addr, uint64_t bias_addr, uint64_t Y_addr,
                          int M, int K, int N, bool R_transpose, bool has_bias, bool L_sign,
                          bool R_sign, bool bias_sign, int rshift, bool declared_relu,
                          data_type_t Y_declared, const fc_slices& plan, const int* width,
                          int weight_banks, bool single) {
  // The shift limit also keeps -rshift within the int8 that the finishing commands take.
  QY_API_CHECK_ALWAYS(M > 0 && K > 0 && N > 0 && rshift >= 0 && rshift <= 32);
  const data_type_t L_dt = L_sign ? DT_INT8 : DT_UINT8, R_dt = R_sign ? DT_INT8 : DT_UINT8;
  const data_type_t bias_dt = bias_sign ? DT_INT16 : DT_UINT16;
  // The type and ReLU setting used from here on, including for the store, come from this result
  // and not directly from the declared ones.
  const sym_quant_output cmd =
      sym_quant_output_of(Y_declared, L_dt, R_dt, bias_dt, has_bias, declared_relu, 0);
  const data_type_t Y_dt = cmd.dtype;
  const bool if_relu = cmd.do_relu;
  const scalar32_t upper{static_cast<uint32_t>(cmd.upper)};
  fc_pipeline P{fc_args{L_addr, R_addr, bias_addr, Y_addr, M, K, N, R_transpose, has_bias, L_dt,
                        R_dt, bias_dt, Y_dt},
                plan,
                width[0],
                width[1],
                weight_banks,
                single,
                nullptr,
                nullptr,
                true,
                L_sign || R_sign ? DT_INT32 : DT_UINT32};
  // The lambdas capture locals by reference, which holds because run_fc finishes before this
  // function returns.
  P.single_mm = [&](uint32_t y, uint32_t l, uint32_t r, uint32_t b, int rows, int ks, int cols,
                    int wl, int w) {
    tpu_bdc_int8_mm(y, l, r, b, rows, ks, cols, wl, w, Y_dt, L_dt, R_dt, bias_dt, 0,
                    static_cast<uint8_t>(rshift), has_bias, false, if_relu);
    if (cmd.upper > 0) {
      const dim4 ys{rows, static_cast<int>(div_up(cols, w)), 1, w};
      tpu_bdc_min_C(y, y, upper, &ys, nullptr, nullptr, Y_dt);
    }
  };
  const data_type_t wide = P.acc_dt;
  P.finish = [&](uint32_t y, uint32_t sum, uint32_t b, int rows, int cols, int w, bool bias) {
    const dim4 ys{rows, static_cast<int>(div_up(cols, w)), 1, w};
    // With ReLU the shifted sum stays 32 bits wide until negatives are removed; without it, the
    // same command narrows straight to the output type.
    const data_type_t dst = if_relu ? wide : Y_dt;
    if (bias) {
      // The first stride is 0, so the one bias row is added to every row of the tile. The bias
      // joins the 32-bit sum before the shift: sum 1000, bias 24 and rshift 2 give 256.
      const dim4 bstride{0, static_cast<int>(align_to(w, tpu_eu_num(bias_dt))), w, 1};
      tpu_bdc_int_add(y, sum, b, &ys, nullptr, nullptr, &bstride, dst, wide, bias_dt,
                      static_cast<int8_t>(-rshift), ROUND_HALF_UP, true);
    } else {
      // Without a bias, adding zero serves only to shift, round and narrow the sum.
      tpu_bdc_int_add_C(y, sum, scalar32_t{0}, &ys, nullptr, nullptr, dst, wide, wide,
                        static_cast<int8_t>(-rshift), ROUND_HALF_UP, true);
    }
    if (if_relu) {
      tpu_bdc_relu(y, y, &ys, nullptr, nullptr, wide);
      // After ReLU no value is negative, so the sum can be read as UINT32 and narrowed with
      // saturation: 1250 becomes 255 in a UINT8 output, and a former -250 is 0.
      tpu_bdc_int_add_C(y, y, scalar32_t{0}, &ys, nullptr, nullptr, Y_dt, DT_UINT32, DT_UINT32, 0,
                        ROUND_HALF_UP, true);
    }
    if (cmd.upper > 0) tpu_bdc_min_C(y, y, upper, &ys, nullptr, nullptr, Y_dt);
  };
  run_fc(P);
}

// Plans the slices, then runs the planned form.
void fc_quant_sym(uint64_t L_addr, uint64_t R_addr, uint64_t bias_addr, uint64_t Y_addr, int M,
                  int K, int N, bool R_transpose, bool has_bias, bool L_sign, bool R_sign,
                  bool bias_sign, int rshift, bool declared_relu, data_type_t Y_declared) {
  QY_API_CHECK_ALWAYS(M > 0 && K > 0 && N > 0 && rshift >= 0 && rshift <= 32);
  const bool out_16bit = tpu_data_type_size(Y_declared) == 2;
  const data_type_t out_signed = out_16bit ? DT_INT16 : DT_INT8;
  int width[2] = {128, 128};
  int sl[3];
  // The one-command form is tried first, with four weight banks and output buffers of the final
  // type, since it keeps no 32-bit sums. It is taken only if all of K fits in one slice.
  if (fc_fix8b_data_split(M, K, N, has_bias, 4, 2, DT_INT16, out_signed, width, sl) && sl[1] == K) {
    fc_quant_sym_planned(L_addr, R_addr, bias_addr, Y_addr, M, K, N, R_transpose, has_bias, L_sign,
                         R_sign, bias_sign, rshift, declared_relu, Y_declared,
                         fc_slices{sl[0], sl[1], sl[2]}, width, 4, true);
    return;
  }
  fc_slices s{};
  // The first attempt does not change width, so the search starts at 128 columns for both operands
  // and grows them by 64.
  if (!search_k_split(M, K, N, has_bias, DT_INT16, 64, width, &s))
    backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, "nodechip_fc_quant_sym",
                            "a slice plan of the product fits local memory");
  fc_quant_sym_planned(L_addr, R_addr, bias_addr, Y_addr, M, K, N, R_transpose, has_bias, L_sign,
                       R_sign, bias_sign, rshift, declared_relu, Y_declared, s, width, 2, false);
}

}  // namespace

// Without a declared output type the result is unsigned with ReLU and
// signed like the operands without.
extern "C" void nodechip_fc_quant_sym(uint64_t L_addr, uint64_t R_addr, uint64_t bias_addr,
                                      uint64_t Y_addr, int M, int K, int N, bool R_transpose,
                                      bool has_bias, bool L_sign, bool R_sign, bool bias_sign,
                                      int rshift, bool out_16bit, bool if_relu) {
  // The bias sign counts only when there is a bias. An unsigned input with a signed weight gives a
  // signed output without ReLU and an unsigned one with it.
  const bool any_sign = L_sign || R_sign || (has_bias && bias_sign);
  const bool y_signed = !if_relu && any_sign;
  const data_type_t Y_dt =
      out_16bit ? (y_signed ? DT_INT16 : DT_UINT16) : (y_signed ? DT_INT8 : DT_UINT8);
  fc_quant_sym(L_addr, R_addr, bias_addr, Y_addr, M, K, N, R_transpose, has_bias, L_sign, R_sign,
               bias_sign, rshift, if_relu, Y_dt);
}

// The same pipeline on a plan made by the caller ({output, input, batch}
// slices, columns per channel {weight, input}); two input banks always, the
// output buffers take what the weights leave.
extern "C" void common_fc_quant_sym(uint64_t L_addr, uint64_t R_addr, uint64_t bias_addr,
                                    uint64_t Y_addr, int M, int K, int N, bool R_transpose,
                                    bool has_bias, bool L_sign, bool R_sign, bool bias_sign,
                                    int rshift, bool out_16bit, bool if_relu, int input_banks,
                                    int weight_banks, int output_banks, const int* slices,
                                    const int* width) {
  // run_fc works out the output banks itself, so the caller's number must agree: with sixteen
  // banks, 4 for two weight banks and 2 for four. The caller must also make sure that the slices
  // fit these buffers.
  QY_API_CHECK_ALWAYS(input_banks == 2 && (weight_banks == 2 || weight_banks == 4) &&
                      output_banks == (tpu_bank_num() - 2 * input_banks - 2 * weight_banks) / 2);
  QY_API_CHECK_ALWAYS(slices[0] > 0 && slices[1] > 0 && slices[2] > 0 && width[0] > 0 &&
                      width[1] > 0);
  const bool any_sign = L_sign || R_sign || (has_bias && bias_sign);
  const bool y_signed = !if_relu && any_sign;
  const data_type_t Y_dt =
      out_16bit ? (y_signed ? DT_INT16 : DT_UINT16) : (y_signed ? DT_INT8 : DT_UINT8);
  fc_quant_sym_planned(L_addr, R_addr, bias_addr, Y_addr, M, K, N, R_transpose, has_bias, L_sign,
                       R_sign, bias_sign, rshift, if_relu, Y_dt,
                       fc_slices{slices[0], slices[1], slices[2]}, width, weight_banks,
                       slices[1] == K);
}

// Uses the K-split form even when K is whole, since the INT32 sum is needed for the bias and the
// requantisation. A negative requant_mode means no requantisation, so the sums themselves are the
// output and Y must be a 32-bit type.
extern "C" void nodechip_fc_quant_asym(uint64_t L_addr, uint64_t R_addr, uint64_t bias_addr,
                                       uint64_t Y_addr, int M, int K, int N, bool R_transpose,
                                       bool has_bias, int requant_mode, int multiplier,
                                       int requant_shift, int offset, data_type_t L_dtype,
                                       data_type_t R_dtype, data_type_t bias_dtype,
                                       data_type_t Y_dtype, ROUND_MODE round_mode) {
  QY_API_CHECK_ALWAYS(M > 0 && K > 0 && N > 0);
  if (!((!has_bias || tpu_data_type_size(bias_dtype) == 4) && tpu_data_type_size(L_dtype) == 1 &&
        tpu_data_type_size(R_dtype) == 1))
    backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, "nodechip_fc_quant_asym",
                            "(!has_bias || tpu_data_type_size(bias_dtype) == 4) && "
                            "tpu_data_type_size(L_dtype) == 1 && tpu_data_type_size(R_dtype) == 1");
  if (requant_mode < 0 && !(Y_dtype == DT_INT32 || Y_dtype == DT_UINT32))
    backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, "nodechip_fc_quant_asym",
                            "Y_dtype == DT_INT32 || Y_dtype == DT_UINT32");
  const int eu = tpu_eu_num(L_dtype);
  int width[2] = {2 * eu, 2 * eu};
  fc_slices s{};
  if (!search_k_split(M, K, N, has_bias, bias_dtype, eu, width, &s))
    backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, "nodechip_fc_quant_asym",
                            "a slice plan of the product fits local memory");
  // Without a bias, bias_dt is set to INT32 because run_fc asks for its size in any case. The
  // single-command callback stays empty, which is valid only because the single flag is false.
  fc_pipeline P{fc_args{L_addr, R_addr, bias_addr, Y_addr, M, K, N, R_transpose, has_bias, L_dtype,
                        R_dtype, has_bias ? bias_dtype : DT_INT32, Y_dtype},
                s,
                width[0],
                width[1],
                2,
                false,
                nullptr,
                nullptr,
                false,
                DT_INT32};
  // The second argument goes unused because this kernel's sum always stays in the tile itself. The
  // bias is added in place, and requantisation then rewrites the tile in the output type. The
  // shift keeps its low byte as a signed value, so -8 passes through as -8, and the offset is
  // sign-extended to 64 bits.
  P.finish = [&](uint32_t y, uint32_t, uint32_t b, int rows, int cols, int w, bool bias) {
    const dim4 ys{rows, static_cast<int>(div_up(cols, w)), 1, w};
    if (bias) {
      const dim4 bstride{0, static_cast<int>(align_to(w, tpu_eu_num(bias_dtype))), w, 1};
      tpu_bdc_int_add(y, y, b, &ys, nullptr, nullptr, &bstride, DT_INT32, DT_INT32, bias_dtype, 0,
                      ROUND_HALF_UP, true);
    }
    // The tile is its own work area.
    if (requant_mode >= 0)
      nodechip_requant_int_local(static_cast<int32_t>(y), static_cast<int32_t>(y),
                                 static_cast<int32_t>(y), static_cast<int32_t>(y), rows,
                                 static_cast<int>(div_up(cols, w)), 1, w, 0, multiplier,
                                 static_cast<int8_t>(requant_shift & 0xFF),
                                 static_cast<uint64_t>(static_cast<int64_t>(offset)), DT_INT32,
                                 Y_dtype, requant_mode, round_mode);
  };
  run_fc(P);
}

// The 8-bit paths of the fully connected entry: M rows of the input (its
// first extent), K = the weight's first extent (the last one of a weight
// stored transposed), N the rest of the weight; the input's other extents
// must hold exactly K values per row, whatever shape carries them (the
// dynamic run hands a (1, 16, 1, 1) input for 16 columns).
namespace {

// Sets M, K and N only on success, and looks at no more than eight extents. An input of (1, 16, 1,
// 1) with a (16, 32) weight gives M = 1, K = 16 and N = 512 / 16 = 32.
bool fc_dims(const local_tensor_spec& L, const local_tensor_spec& R, bool transpose, int* M, int* K,
             int* N) {
  const int ld = std::min<int>(L.dims, 8), rd = std::min<int>(R.dims, 8);
  if (ld < 1 || rd < 2) return false;
  int64_t lv = 1, rv = 1;
  for (int i = 0; i < ld; ++i) lv *= L.shape[i];
  for (int i = 0; i < rd; ++i) rv *= R.shape[i];
  const int64_t m = L.shape[0];
  const int64_t k = transpose ? R.shape[rd - 1] : R.shape[0];
  if (m <= 0 || k <= 0 || lv != m * k || rv % k != 0) return false;
  if (rv / k > INT32_MAX) return false;
  *M = static_cast<int>(m);
  *K = static_cast<int>(k);
  *N = static_cast<int>(rv / k);
  return true;
}

// The values each input row holds: what the message names as its columns.
int64_t input_columns(const local_tensor_spec& L) {
  // With no extents the result is 0 rather than the empty product 1.
  const int ld = std::min<int>(L.dims, 8);
  int64_t v = 1;
  for (int i = 1; i < ld; ++i) v *= L.shape[i];
  return ld > 0 ? v : 0;
}

// The message guards the transposed case against a weight without extents, where the last index
// would be -1.
void dims_or_fail(const local_tensor_spec* inputs, bool transpose, int* M, int* K, int* N) {
  if (!fc_dims(inputs[0], inputs[1], transpose, M, K, N)) {
    printf("[ERR] fc: input columns %lld do not match the weight's %s dimension %d\n",
           static_cast<long long>(input_columns(inputs[0])),
           transpose ? "last" : "first",
           transpose
               ? (inputs[1].dims > 0 ? inputs[1].shape[std::min<int>(inputs[1].dims, 8) - 1] : 0)
               : inputs[1].shape[0]);
    fflush(stdout);
    backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, "api_fc_global",
                            "the input's columns equal the weight's K");
  }
}

bool is_signed_code(int32_t t) { return t == 2 || t == 4 || t == 6; }

}  // namespace

extern "C" void fc_fix8b_sym_global(const local_tensor_spec* inputs,
                                    const local_tensor_spec* outputs, const void* param) {
  // The parameters are copied into a local struct, so param needs no particular alignment.
  fc_global_spec_t spec;
  std::memcpy(&spec, param, sizeof(spec));
  int M, K, N;
  dims_or_fail(inputs, spec.transpose != 0, &M, &K, &N);
  const int32_t y = outputs[0].dtype;
  const bool L_sign = inputs[0].dtype == 2, R_sign = is_signed_code(inputs[1].dtype);
  // inputs[2] is read only when the layer has a bias, so a layer without one may pass two inputs.
  const bool bias_sign = !spec.has_bias || is_signed_code(inputs[2].dtype);
  const uint64_t bias = spec.has_bias ? inputs[2].addr : 0;
  if (y >= 2 && y <= 5) {
    // The layer's own 8- or 16-bit output type: an INT8 output with ReLU or
    // a UINT8 one without is reached too.
    fc_quant_sym(inputs[0].addr, inputs[1].addr, bias, outputs[0].addr, M, K, N,
                 spec.transpose != 0, spec.has_bias != 0, L_sign, R_sign, bias_sign, spec.rshift,
                 spec.if_relu != 0, tpu_type_convert(y));
    return;
  }
  // For other output codes the result is 8 bits wide, and its sign follows from the operands and
  // ReLU.
  nodechip_fc_quant_sym(inputs[0].addr, inputs[1].addr, bias, outputs[0].addr, M, K, N,
                        spec.transpose != 0, spec.has_bias != 0, L_sign, R_sign, bias_sign,
                        spec.rshift, false, spec.if_relu != 0);
}

extern "C" void fc_fix8b_asym_global(const local_tensor_spec* inputs,
                                     const local_tensor_spec* outputs, const void* param) {
  fc_global_spec_t spec;
  std::memcpy(&spec, param, sizeof(spec));
  int M, K, N;
  dims_or_fail(inputs, spec.transpose != 0, &M, &K, &N);
  // Without a bias the output's type code fills the place, so inputs[2] is never touched; the
  // kernel checks the bias type only when has_bias is set.
  const int32_t bias_type = spec.has_bias ? inputs[2].dtype : outputs[0].dtype;
  nodechip_fc_quant_asym(inputs[0].addr, inputs[1].addr, spec.has_bias ? inputs[2].addr : 0,
                         outputs[0].addr, M, K, N, spec.transpose != 0, spec.has_bias != 0,
                         spec.requant_mode, spec.mul_val, spec.shift_val, spec.offset_val,
                         tpu_type_convert(inputs[0].dtype), tpu_type_convert(inputs[1].dtype),
                         tpu_type_convert(bias_type), tpu_type_convert(outputs[0].dtype),
                         tpu_round_mode_convert(spec.round_mode));
}
