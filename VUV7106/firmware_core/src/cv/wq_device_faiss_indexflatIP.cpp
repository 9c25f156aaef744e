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
extern "C" BACKEND_EXPORT void faiss_api_indexflatIP(void* param) {
  const cv_search_record_t r =
      cv_read_search_record(param, false, __FILE__, kIpLineFp32, "_general_matmul_");
  tpu_initialize();
  cv_require_k(r.dim, __FILE__, __LINE__, "faiss_api_indexflatIP");
  if (r.Q <= 0 || r.V <= 0) return;
  _general_matmul_(r.x, r.y, r.S, r.Q, r.dim, r.V, r.trans, r.in_dt, r.in_dt, r.out_dt);
  tpu_poll();
  cv_sort_rows(r.S, r.top_v, r.top_i, r.Q, r.V, r.k, true, r.out_dt);
  tpu_poll();
}

}  // namespace cv_matrix

TPU_KERNEL_REGISTER(faiss_api_indexflatIP)
