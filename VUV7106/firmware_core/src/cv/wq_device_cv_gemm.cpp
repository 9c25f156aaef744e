// Registered kernel "cv_gemm": C = alpha x op(A) x op(B) + beta x C in single
// precision, one tile at a time in program order (no double buffering).
#include <algorithm>

#include "backend_assert.h"
#include "cv_matrix_tiles.h"
#include "registered_kernels.h"

namespace cv_matrix {
namespace {

enum {
  kGemmLineOutputFit = 108,
  kGemmLineLeftFit = 125,
  kGemmLineRightFit = 142,
  kGemmLineBanks = 182,
};

constexpr int kGemmW = 64;  // columns per channel of every tile

void general_mat_mul(uint64_t A, uint64_t B, uint64_t C, int M, int K, float alpha, float beta,
                     int N, bool A_trans, bool B_trans) {
  int plan[3];
  get_slice_num(M, K, N, plan);
  if (get_atomic_cmodel_assert_enable() && tpu_bank_num() != 16)
    backend_api_assert_fail(__FILE__, kGemmLineBanks, "general_mat_mul", "LOCAL_MEM_BANKS == 16");
  const uint32_t bank = static_cast<uint32_t>(tpu_local_mem_size_per_npu() / tpu_bank_num());
  // Local addresses are offsets in the lanes (lane 0 here).
  const uint32_t a_buf = 0, b_buf = 2 * bank, c_buf = 4 * bank, p_buf = 6 * bank;
  const int Ms = plan[0], Ks = plan[1], Ns = plan[2];
  for (int m0 = 0; m0 < M; m0 += Ms) {
    const int Mc = std::min(Ms, M - m0);
    for (int n0 = 0; n0 < N; n0 += Ns) {
      const int Nc = std::min(Ns, N - n0);
      const int wn = std::min(kGemmW, Nc);
      for (int k0 = 0; k0 < K; k0 += Ks) {
        const int Kc = std::min(Ks, K - k0);
        const int wk = std::min(kGemmW, Kc);
        if (A_trans)
          tpu_gdma_matrix_trans_S2L(a_buf, A + (uint64_t(k0) * M + m0) * 4, Kc, Mc, wk, M, DT_FP32);
        else
          tpu_gdma_matrix_S2L(a_buf, A + (uint64_t(m0) * K + k0) * 4, Mc, Kc, wk, K, DT_FP32);
        if (B_trans)
          tpu_gdma_matrix_trans_S2L(b_buf, B + (uint64_t(n0) * K + k0) * 4, Nc, Kc, wn, K, DT_FP32);
        else
          tpu_gdma_matrix_S2L(b_buf, B + (uint64_t(k0) * N + n0) * 4, Kc, Nc, wn, N, DT_FP32);
        tpu_bdc_fp32_mm(p_buf, a_buf, b_buf, 0, Mc, Kc, Nc, wk, wn, false, k0 > 0);
      }
      // beta x C first, then alpha x the sum: C is read even when beta is 0.
      const uint64_t c_at = C + (uint64_t(m0) * N + n0) * 4;
      const dim4 shape{Mc, (Nc + wn - 1) / wn, 1, wn};
      tpu_gdma_matrix_S2L(c_buf, c_at, Mc, Nc, wn, N, DT_FP32);
      scalar32_t b;
      b.f32 = beta;
      tpu_bdc_fp_mul_C(c_buf, c_buf, b, &shape, nullptr, nullptr, DT_FP32);
      tpu_bdc_fp32_mac_C(c_buf, p_buf, alpha, &shape, nullptr, nullptr);
      tpu_gdma_matrix_L2S(c_at, c_buf, Mc, Nc, wn, N, DT_FP32);
    }
  }
}

}  // namespace

extern "C" void get_slice_num(int M, int K, int N, int* result) {
  static const int lines[3] = {kGemmLineOutputFit, kGemmLineLeftFit, kGemmLineRightFit};
  cv_slice_plan_t p{0, 0, 0};
  cv_plan_or_fail(cv_greedy_slice_plan(M, K, N, kGemmW, kGemmW, false, DT_FP32, DT_FP32, &p),
                  __FILE__, "get_slice_num", lines);
  result[0] = p.Ms;
  result[1] = p.Ks;
  result[2] = p.Ns;
}

// Record: A, B, C (u64 at 0, 8, 16), M, N, K, A transposed, B transposed
// (i32 at 24 .. 40), alpha and beta (f32 at 44, 48).
extern "C" BACKEND_EXPORT void cv_gemm(void* param) {
  const uint64_t A = cv_record_field<uint64_t>(param, 0), B = cv_record_field<uint64_t>(param, 8),
                 C = cv_record_field<uint64_t>(param, 16);
  const int M = cv_record_field<int32_t>(param, 24), N = cv_record_field<int32_t>(param, 28),
            K = cv_record_field<int32_t>(param, 32);
  const bool A_trans = cv_record_field<int32_t>(param, 36) != 0,
             B_trans = cv_record_field<int32_t>(param, 40) != 0;
  const float alpha = cv_record_field<float>(param, 44), beta = cv_record_field<float>(param, 48);
  tpu_initialize();
  cv_require_k(K, __FILE__, __LINE__, "cv_gemm");
  if (M > 0 && N > 0) general_mat_mul(A, B, C, M, K, alpha, beta, N, A_trans, B_trans);
  tpu_poll();
}

}  // namespace cv_matrix

TPU_KERNEL_REGISTER(cv_gemm)
