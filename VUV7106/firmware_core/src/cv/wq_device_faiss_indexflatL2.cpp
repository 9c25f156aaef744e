// Registered kernel "faiss_api_indexflatL2": flat search by squared L2
// distance, ||x||^2 + ||y||^2 - 2 x.y as one tiled product of the queries
// scaled by -2, then the sort engine takes the k smallest of every row.
#include "backend_assert.h"
#include "cv_matrix_tiles.h"
#include "registered_kernels.h"

namespace cv_matrix {
namespace {

enum {
  kL2LineTypes = 213,
  kL2LineBanks = 272,
  kL2LineBias = 288,
  kL2LineR = 289,
  kL2LineY = 290,
};

void calc_squared_L2distance(uint64_t L, uint64_t R, uint64_t db_norm, uint64_t q_norm, uint64_t Y,
                             int M, int K, int N, bool R_trans, data_type_t L_dt,
                             data_type_t Y_dt) {
  // Only single precision is computed here; other inputs are refused, never
  // reinterpreted.
  if (L_dt != DT_FP32 || Y_dt != DT_FP32)
    backend_api_assert_fail(__FILE__, kL2LineTypes, "calc_squared_L2distance",
                            "R_dtype == DT_FP32 && Y_dtype == DT_FP32");
  static const int buffer_lines[4] = {kL2LineBanks, kL2LineBias, kL2LineR, kL2LineY};
  cv_tiled_mm_t job = cv_tiled_job(L, R, Y, M, K, N, R_trans, DT_FP32, DT_FP32, DT_FP32, CV_MM_L2,
                                   __FILE__, "calc_squared_L2distance", buffer_lines);
  job.db_norm = db_norm;
  job.q_norm = q_norm;
  job.acc_dt = job.tile_dt = DT_FP32;
  job.L_W = job.R_W = 4 * tpu_eu_num(DT_FP32);
  if (!cv_width_search(M, K, N, &job.L_W, &job.R_W, true, DT_FP32, DT_FP32, DT_FP32, DT_FP32,
                       &job.plan))
    backend_api_assert_fail(__FILE__, __LINE__, "calc_squared_L2distance", "0");
  cv_tiled_matmul(&job);
}

}  // namespace

// Record: x, y, query norms, database norms, S, top-k distances, top-k
// indices (u64 at 0 .. 48), dim, Q, V, k, database transposed, input type,
// output type (i32 at 56 .. 80).
extern "C" BACKEND_EXPORT void faiss_api_indexflatL2(void* param) {
  const cv_search_record_t r =
      cv_read_search_record(param, true, __FILE__, kL2LineTypes, "calc_squared_L2distance");
  tpu_initialize();
  cv_require_k(r.dim, __FILE__, __LINE__, "faiss_api_indexflatL2");
  if (r.Q <= 0 || r.V <= 0) return;
  calc_squared_L2distance(r.x, r.y, r.db_norm, r.q_norm, r.S, r.Q, r.dim, r.V, r.trans, r.in_dt,
                          r.out_dt);
  tpu_poll();
  cv_sort_rows(r.S, r.top_v, r.top_i, r.Q, r.V, r.k, false, r.out_dt);
  tpu_poll();
}

}  // namespace cv_matrix

TPU_KERNEL_REGISTER(faiss_api_indexflatL2)
