// The tiled matrix products shared by the registered matrix and flat-search
// kernels: tile footprints, the greedy slice planner, the cost-guided search
// of channel widths and the double-buffered pipelined multiply.
#ifndef CV_MATRIX_TILES_H_
#define CV_MATRIX_TILES_H_

#include <stdint.h>

#include "tpu_kernel.h"

// Rows of L, inner length and columns of R per slice.
typedef struct {
  int Ms, Ks, Ns;
} cv_slice_plan_t;

// Which check of the greedy planner could not be met.
enum { CV_PLAN_OK = 0, CV_PLAN_OUTPUT = 1, CV_PLAN_LEFT = 2, CV_PLAN_RIGHT = 3 };

// Epilogue of the pipelined multiply.
enum { CV_MM_MATMUL = 0, CV_MM_IP = 1, CV_MM_L2 = 2 };

// One pipelined multiply: Y = L x R as planned, with the kernel's epilogue.
// The assertion sites are the calling kernel's (its unit, function, lines).
typedef struct {
  uint64_t L, R, Y, db_norm, q_norm;
  int M, K, N;
  bool R_trans;
  data_type_t L_dt, R_dt, Y_dt, acc_dt, tile_dt;
  int L_W, R_W;
  cv_slice_plan_t plan;
  int kind;
  float scale, offset;
  const char* file;
  const char* func;
  int line_banks, line_bias, line_R, line_Y;
} cv_tiled_mm_t;

// The parameter record of a flat search, as laid out by the host.
typedef struct {
  uint64_t x, y, q_norm, db_norm, S, top_v, top_i;
  int dim, Q, V, k;
  bool trans;
  data_type_t in_dt, out_dt;
} cv_search_record_t;

#ifdef __cplusplus
extern "C" {
#endif

// Per-NPU bytes of `rows` rows of `channels` channels of `w` columns.
BACKEND_EXPORT int64_t cv_tile_footprint(int64_t rows, int64_t channels, int w, data_type_t dtype);

// Greedy planner; writes the plan and returns CV_PLAN_OK, or returns the
// check that failed first.
BACKEND_EXPORT int cv_greedy_slice_plan(int M, int K, int N, int L_W, int R_W, bool has_bias,
                                        data_type_t tile_dt, data_type_t acc_dt,
                                        cv_slice_plan_t* plan);

// Widens R_W, then L_W, while the load estimates exceed the compute estimate;
// false when not even the first plan fits.
BACKEND_EXPORT bool cv_width_search(int M, int K, int N, int* L_W, int* R_W, bool has_bias,
                                    data_type_t tile_dt, data_type_t acc_dt, data_type_t L_dt,
                                    data_type_t R_dt, cv_slice_plan_t* plan);

// Ends the process unless K is at least 1: the planners divide by its slices.
void cv_require_k(int K, const char* file, int line, const char* func);

void cv_tiled_matmul(const cv_tiled_mm_t* job);

// A job of the pipelined multiply with the caller's assertion sites
// (lines: banks, left buffer with its bias row, right tile, output tile);
// plan, widths and the epilogue's constants are the caller's to add.
cv_tiled_mm_t cv_tiled_job(uint64_t L, uint64_t R, uint64_t Y, int M, int K, int N, bool R_trans,
                           data_type_t L_dt, data_type_t R_dt, data_type_t Y_dt, int kind,
                           const char* file, const char* func, const int* lines);

// The type rules of the pipelined multiply, checked under the assertion
// switch at the caller's lines (16-bit R, 16-bit Y, integer R, integer
// sizes, integer Y, FP32); gives the accumulation and tile-size types.
void cv_tiled_types(data_type_t L_dt, data_type_t R_dt, data_type_t Y_dt, const char* file,
                    const char* func, const int* lines, data_type_t* acc_dt, data_type_t* tile_dt);

// Ends the process at the caller's line of the check that failed (output,
// left, right tile) unless the plan was accepted.
void cv_plan_or_fail(int code, const char* file, const char* func, const int* lines);

// A type code of a search record; one that is no element type ends the
// process at the kernel's type check, since every size is derived from it.
data_type_t cv_checked_dtype(int32_t code, const char* file, int line, const char* func);

// Reads a search record (the L2 form has the two norm addresses after x
// and y); a type code that is no element type ends at the given line.
cv_search_record_t cv_read_search_record(const void* param, bool with_norms, const char* file,
                                         int type_line, const char* type_func);

// Sort-engine top k of each of `rows` rows of `len` 4-byte values at src,
// values and 32-bit indices to rows of k at dst_v and dst_i.
void cv_sort_rows(uint64_t src, uint64_t dst_v, uint64_t dst_i, int rows, int len, int k,
                  bool descending, data_type_t dtype);

// fc_data_split_ of "cv_matmul": the greedy plan as {Ms, Ks, Ns}, fatal when
// it does not fit.
BACKEND_EXPORT void fc_data_split_(int M, int K, int N, int L_W, int R_W, bool has_bias,
                                   int npu_start, int* result, data_type_t tile_dt,
                                   data_type_t acc_dt, bool convert, data_type_t out_dt);
// The same planner of "cv_gemm" (FP32, widths 64, no bias).
void get_slice_num(int M, int K, int N, int* result);

#ifdef __cplusplus
}

#include <cstring>

namespace cv_matrix {
// A field of a byte-packed parameter record.
template <typename T>
inline T cv_record_field(const void* record, int offset) {
  T v;
  std::memcpy(&v, static_cast<const unsigned char*>(record) + offset, sizeof(v));
  return v;
}

// The 8-bit plan of "cv_matmul": {output slice, input slice, batch slice}.
BACKEND_EXPORT int fc_fix8b_data_split(int M, int K, int N, bool has_bias, int weight_banks,
                                       int out_banks, data_type_t res_dtype, const int* W,
                                       int* result);
}  // namespace cv_matrix
#endif

#endif  // CV_MATRIX_TILES_H_
