// Registered kernel "faiss_api_indexflatIP": flat inner-product search. The
// whole Q x V score matrix is multiplied into global memory, then the sort
// engine takes the k largest scores of every row.
#include "backend_assert.h"
#include "cv_matrix_tiles.h"
#include "registered_kernels.h"

namespace cv_matrix {
namespace {

enum {
  kIpLineR16 = 208,
  kIpLineY16 = 209,
  kIpLineRInt = 217,
  kIpLineSizeInt = 218,
  kIpLineYInt = 227,
  kIpLineFp32 = 235,
  kIpLineBanks = 294,
  kIpLineBias = 310,
  kIpLineR = 311,
  kIpLineY = 312,
};

void _general_matmul_(uint64_t L, uint64_t R, uint64_t Y, int M, int K, int N, bool R_trans,
                      data_type_t L_dt, data_type_t R_dt, data_type_t Y_dt) {
  static const int type_lines[6] = {kIpLineR16,     kIpLineY16,  kIpLineRInt,
                                    kIpLineSizeInt, kIpLineYInt, kIpLineFp32};
  static const int buffer_lines[4] = {kIpLineBanks, kIpLineBias, kIpLineR, kIpLineY};
  data_type_t acc, tile;
  cv_tiled_types(L_dt, R_dt, Y_dt, __FILE__, "_general_matmul_", type_lines, &acc, &tile);
  cv_tiled_mm_t job = cv_tiled_job(L, R, Y, M, K, N, R_trans, L_dt, R_dt, Y_dt, CV_MM_IP, __FILE__,
                                   "_general_matmul_", buffer_lines);
  job.acc_dt = acc;
  job.tile_dt = tile;
  job.L_W = job.R_W = 2 * tpu_eu_num(L_dt);
  if (!cv_width_search(M, K, N, &job.L_W, &job.R_W, false, tile, acc, L_dt, R_dt, &job.plan))
    backend_api_assert_fail(__FILE__, __LINE__, "_general_matmul_", "0");
  cv_tiled_matmul(&job);
}

}  // namespace

// Record: x, y, S, top-k scores, top-k indices (u64 at 0 .. 32), dim, Q, V,
// k, database transposed, input type, output type (i32 at 40 .. 64).
extern "C" void faiss_api_indexflatIP(void* param) {
  const uint64_t x = cv_record_field<uint64_t>(param, 0), y = cv_record_field<uint64_t>(param, 8),
                 S = cv_record_field<uint64_t>(param, 16),
                 top_v = cv_record_field<uint64_t>(param, 24),
                 top_i = cv_record_field<uint64_t>(param, 32);
  const int dim = cv_record_field<int32_t>(param, 40), Q = cv_record_field<int32_t>(param, 44),
            V = cv_record_field<int32_t>(param, 48), k = cv_record_field<int32_t>(param, 52);
  const bool trans = cv_record_field<int32_t>(param, 56) != 0;
  const data_type_t in_dt = cv_checked_dtype(cv_record_field<int32_t>(param, 60), __FILE__,
                                             kIpLineFp32, "_general_matmul_");
  const data_type_t out_dt = cv_checked_dtype(cv_record_field<int32_t>(param, 64), __FILE__,
                                              kIpLineFp32, "_general_matmul_");
  tpu_initialize();
  cv_require_k(dim, __FILE__, __LINE__, "faiss_api_indexflatIP");
  if (Q <= 0 || V <= 0) return;
  _general_matmul_(x, y, S, Q, dim, V, trans, in_dt, in_dt, out_dt);
  tpu_poll();
  cv_sort_rows(S, top_v, top_i, Q, V, k, true, out_dt);
  tpu_poll();
}

}  // namespace cv_matrix

TPU_KERNEL_REGISTER(faiss_api_indexflatIP)
