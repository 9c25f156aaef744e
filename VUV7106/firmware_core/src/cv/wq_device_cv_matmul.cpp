// Registered kernel "cv_matmul": 8-bit integer matrices multiplied into an
// 8- or 16-bit shifted and saturated matrix (the symmetric fully connected
// pipeline) or into a single-precision matrix, float(sum) x scale + offset.
#include <algorithm>
#include <cstring>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "cv_matrix_tiles.h"
#include "registered_kernels.h"

namespace cv_matrix {
namespace {

// The lines the assertions of this kernel report, as tools match them.
enum {
  // Fixed numbers rather than __LINE__, so moving code does not change what is reported. The first
  // three serve fc_data_split_, the next six the type checks and the next four the buffer checks
  // of general_matmul_, the last four fc_fix8b_data_split.
  kMatmulLineOutputFit = 132,
  kMatmulLineLeftFit = 149,
  kMatmulLineRightFit = 166,
  kMatmulLineR16 = 218,
  kMatmulLineY16 = 219,
  kMatmulLineRInt = 227,
  kMatmulLineSizeInt = 228,
  kMatmulLineYInt = 237,
  kMatmulLineFp32 = 245,
  kMatmulLineBanks = 276,
  kMatmulLineBias = 292,
  kMatmulLineR = 293,
  kMatmulLineY = 294,
  kMatmulLineWeightFit = 683,
  kMatmulLineOutputSliceFit = 707,
  kMatmulLineInputFit = 709,
  kMatmulLineSlicesPositive = 710,
};

int64_t mm_div_ceil(int64_t a, int64_t b) { return a == 0 ? 0 : (a + b - 1) / b; }
int64_t mm_align(int64_t a, int64_t b) { return mm_div_ceil(a, b) * b; }

// Type checks of the pipelined multiply, made under the assertion switch.
// A plan check: fatal whatever the switch, nothing could run without it.
void fix8b_plan_check(bool ok, int line, const char* text) {
  if (!ok) backend_api_assert_fail(__FILE__, line, "fc_fix8b_data_split", text);
}

}  // namespace

// Plans tiles for the integer pipeline in dependent steps: N is cut to one column block per lane,
// K to what the weight banks hold for that N, and M to what the output banks and then the input
// banks hold. W[0] is the block width of the right matrix, W[1] that of the left. It returns 1
// whenever it returns.
int fc_fix8b_data_split(int M, int K, int N, bool has_bias, int weight_banks, int out_banks,
                        data_type_t res_dtype, const int* W, int* result) {
  const int64_t bank = tpu_local_mem_size_per_npu() / tpu_bank_num();
  const int64_t npu = tpu_npu_num();
  const int64_t wR = W[0], wL = W[1];
  const int64_t wspace = weight_banks * bank;
  const int64_t output_slice = std::min<int64_t>(N, wR * npu);
  // As output_slice is at most wR * npu, this is 1 for every positive N.
  const int64_t oc = mm_div_ceil(mm_div_ceil(output_slice, wR), npu);
  const int64_t w_row = mm_align(wR, tpu_eu_num(DT_INT8));
  int64_t input_slice = K;
  // A cut K is rounded down to whole blocks of wL. With 16384-byte banks and both widths 128, four
  // weight banks give 65536 / 128 = 512, and two give 256.
  if (wspace < oc * K * w_row) input_slice = wL * ((wspace / (oc * wR)) / wL);
  fix8b_plan_check(input_slice * oc * w_row <= wspace, kMatmulLineWeightFit,
                   "input_neuron_slice * output_c_per_npu * ALIGN(W_param[R_W_], "
                   "tpu_eu_num(DT_INT8)) <= weight_lmem_space");
  const int64_t res_row = oc * mm_align(wR, tpu_eu_num(res_dtype)) * tpu_data_type_size(res_dtype);
  const int64_t ospace = out_banks * bank;
  int64_t batch_slice = M;
  // The result type sets this limit: two 16384-byte banks hold 256 rows of 128 bytes for 8-bit
  // results, but 128 rows for 16-bit ones.
  if (ospace < res_row * M) batch_slice = ospace / res_row;
  fix8b_plan_check(batch_slice * res_row <= ospace, kMatmulLineOutputSliceFit,
                   "batch_slice * output_c_per_npu * ALIGN(W_param[R_W_], tpu_eu_num(res_dtype)) * "
                   "res_dsize <= out_bank_num * bank_size");
  const int64_t bias_space = has_bias ? mm_align(oc * wR * 2, 64) : 0;
  // The input area is fixed at two banks, whatever the other two counts are, and a bias is taken
  // out of it. The caller's input bank count has to agree.
  const int64_t input_space = 2 * bank - bias_space;
  const int64_t ic = mm_div_ceil(mm_div_ceil(input_slice, wL), npu);
  if (input_space < batch_slice * ic * wL) batch_slice = input_space / (ic * wL);
  fix8b_plan_check(batch_slice * ic * mm_align(wL, tpu_eu_num(DT_INT8)) <= input_space,
                   kMatmulLineInputFit,
                   "(batch_slice * input_c_per_npu * ALIGN(W_param[L_W_], tpu_eu_num(DT_INT8))) <= "
                   "input_neuron_space");
  // A slice of 0 passes the size checks above, for instance when the weight space holds fewer than
  // wL inputs, so it has to be caught here.
  fix8b_plan_check(output_slice > 0 && input_slice > 0 && batch_slice > 0,
                   kMatmulLineSlicesPositive,
                   "output_neuron_slice > 0 && input_neuron_slice > 0 && batch_slice > 0");
  // The order is N, K, M, the reverse of what fc_data_split_ writes; only the middle entry means
  // the same in both.
  result[0] = static_cast<int>(output_slice);
  result[1] = static_cast<int>(input_slice);
  result[2] = static_cast<int>(batch_slice);
  return 1;
}

namespace {

// The integer-output path: plan for whole-K tiles first, else for 32-bit
// running sums, and hand the plan to the fully connected pipeline.
void fc_quant_sym(uint64_t L, uint64_t R, uint64_t Y, int M, int K, int N, bool R_trans,
                  bool L_signed, bool R_signed, int shift, int mode) {
  const int W[2] = {128, 128};
  int plan[3];
  fc_fix8b_data_split(M, K, N, false, 4, 2, mode == 1 ? DT_INT16 : DT_INT8, W, plan);
  int banks[3] = {2, 4, 2};  // input, weight, output
  // Results can be held in their final narrow type only if one tile sums the whole of K. Otherwise
  // partial sums need 32 bits, so two banks move from weights to output, the total staying at
  // eight. With 16384-byte banks, K = 600 exceeds the 512 of the first plan and is replanned in
  // slices of 256.
  if (plan[1] != K) {
    fc_fix8b_data_split(M, K, N, false, 2, 4, DT_INT32, W, plan);
    banks[1] = 2;
    banks[2] = 4;
  }
  common_fc_quant_sym(L, R, 0, Y, M, K, N, R_trans, false, L_signed, R_signed, false, shift,
                      mode == 1, false, banks[0], banks[1], banks[2], plan, W);
}

void general_matmul_(uint64_t L, uint64_t R, uint64_t Y, int M, float scale, float offset, int K,
                     int N, bool R_trans, data_type_t L_dt, data_type_t R_dt, data_type_t Y_dt) {
  static const int type_lines[6] = {kMatmulLineR16,     kMatmulLineY16,  kMatmulLineRInt,
                                    kMatmulLineSizeInt, kMatmulLineYInt, kMatmulLineFp32};
  static const int buffer_lines[4] = {kMatmulLineBanks, kMatmulLineBias, kMatmulLineR,
                                      kMatmulLineY};
  data_type_t acc, tile;
  cv_tiled_types(L_dt, R_dt, Y_dt, __FILE__, "general_matmul_", type_lines, &acc, &tile);
  int plan[3];
  fc_data_split_(M, K, N, 128, 128, false, 0, plan, tile, acc, false, Y_dt);
  cv_tiled_mm_t job = cv_tiled_job(L, R, Y, M, K, N, R_trans, L_dt, R_dt, Y_dt, CV_MM_MATMUL,
                                   __FILE__, "general_matmul_", buffer_lines);
  job.acc_dt = acc;
  job.tile_dt = tile;
  // These widths must equal the 128, 128 given to fc_data_split_, since the slice sizes were
  // computed for them.
  job.L_W = job.R_W = 128;
  job.plan = cv_slice_plan_t{plan[0], plan[1], plan[2]};
  job.scale = scale;
  job.offset = offset;
  cv_tiled_matmul(&job);
}

}  // namespace

// Wraps the greedy planner and writes its slices in the order M, K, N. The three unnamed
// parameters have no effect on the plan.
extern "C" BACKEND_EXPORT void fc_data_split_(int M, int K, int N, int L_W, int R_W, bool has_bias,
                                              int /*npu_start*/, int* result, data_type_t tile_dt,
                                              data_type_t acc_dt, bool /*convert*/,
                                              data_type_t /*out_dt*/) {
  static const int lines[3] = {kMatmulLineOutputFit, kMatmulLineLeftFit, kMatmulLineRightFit};
  cv_slice_plan_t p{0, 0, 0};
  cv_plan_or_fail(cv_greedy_slice_plan(M, K, N, L_W, R_W, has_bias, tile_dt, acc_dt, &p), __FILE__,
                  "fc_data_split_", lines);
  result[0] = p.Ms;
  result[1] = p.Ks;
  result[2] = p.Ns;
}

// Record: M, N, K (i32 at 0, 4, 8), L, R, Y (u64 at 12, 20, 28, unaligned),
// L signed, R signed, shift, mode, R transposed (i32 at 36 .. 52), scale and
// offset (f32 at 56, 60).
extern "C" BACKEND_EXPORT void cv_matmul(void* param) {
  const auto* p = static_cast<const uint8_t*>(param);
  // The record stores N before K, while the functions below take K before N.
  const int M = cv_record_field<int32_t>(p, 0), N = cv_record_field<int32_t>(p, 4),
            K = cv_record_field<int32_t>(p, 8);
  const uint64_t L = cv_record_field<uint64_t>(p, 12), R = cv_record_field<uint64_t>(p, 20),
                 Y = cv_record_field<uint64_t>(p, 28);
  const bool L_signed = cv_record_field<int32_t>(p, 36) != 0,
             R_signed = cv_record_field<int32_t>(p, 40) != 0;
  const int shift = cv_record_field<int32_t>(p, 44), mode = cv_record_field<int32_t>(p, 48);
  const bool R_trans = cv_record_field<int32_t>(p, 52) != 0;
  const float scale = cv_record_field<float>(p, 56), offset = cv_record_field<float>(p, 60);
  tpu_initialize();
  cv_require_k(K, __FILE__, __LINE__, "cv_matmul");
  // An empty result has to leave before planning: M or N of 0 would give a zero slice, which
  // fc_fix8b_data_split treats as fatal.
  if (M <= 0 || N <= 0) return;
  const data_type_t L_dt = L_signed ? DT_INT8 : DT_UINT8, R_dt = R_signed ? DT_INT8 : DT_UINT8;
  // Only mode 2 uses scale and offset, and only the other modes use shift. Mode 1 selects 16-bit
  // output; any remaining value selects 8-bit.
  if (mode == 2)
    general_matmul_(L, R, Y, M, scale, offset, K, N, R_trans, L_dt, R_dt, DT_FP32);
  else
    fc_quant_sym(L, R, Y, M, K, N, R_trans, L_signed, R_signed, shift, mode == 1 ? 1 : 0);
  tpu_poll();
}

}  // namespace cv_matrix

TPU_KERNEL_REGISTER(cv_matmul)
