// Vector correlation: R[i][j] = A[i] op B[j], computed by the tensor
// arithmetic element cores on A spread over batches and B repeated.
#include <algorithm>

#include "bdc_cmd_fields.h"
#include "cmodel_common.h"
#include "cmodel_host_array.h"
#include "cmodel_simulators.h"
#include "tensor_arithmetic_core.h"

namespace {

// INT8 takes one byte and the three 16-bit precisions two; whatever else arrives falls through to
// four, which is where FP32 and INT32 land.
int elem_bytes(int prec) {
  return prec == INT8 ? 1 : (prec == FP16 || prec == INT16 || prec == BFP16) ? 2 : 4;
}

// Fills the record as a two-operand command with select_val as constant C.
void read_vector_correlation_reg(const uint32_t* cmd, tensor_arithmetic_param* p, int* A_c,
                                 int* A_w, int64_t* A_len) {
  using namespace vc_f;
  // Looks a field up in the long-form table, so cmd has to be the expanded command and not the
  // short one.
  auto fld = [cmd](id f) {
    return static_cast<uint32_t>(get_reg_id_val(cmd, bdc_long_reg(kFields[f])));
  };
  *A_c = static_cast<int>(fld(A_C));
  *A_w = static_cast<int>(fld(A_W));
  *A_len = static_cast<int64_t>(*A_c - 1) * *A_w + static_cast<int64_t>(fld(A_LAST_W));
  p->A_addr = fld(A_ADDR);
  p->B_addr = fld(B_ADDR);
  p->R_addr = fld(R_ADDR);
  p->C_addr = fld(SELECT_VAL);
  p->C_is_const = 1;
  p->C = static_cast<int32_t>(fld(B_C));
  p->H = 1;
  p->W = static_cast<int32_t>(fld(B_W));
  p->A_sign = static_cast<int32_t>(fld(A_SIGN));
  p->B_sign = static_cast<int32_t>(fld(B_SIGN));
  p->A_prec = static_cast<int32_t>(fld(A_PREC));
  p->B_prec = static_cast<int32_t>(fld(B_PREC));
  p->R_prec = static_cast<int32_t>(fld(R_PREC));
  // The constant has no precision field of its own here and is read in the precision of the
  // result.
  p->C_prec = p->R_prec;
  p->op =
      static_cast<int32_t>(get_reg_id_val(cmd, bdc_long_reg(bdc_hdr::kFields[bdc_hdr::EU_TYPE])));
  p->opd_num = 2;
  p->iter = 3;
  p->round_mode = static_cast<int32_t>(get_reg_id_val(cmd, REG_ID_VAL(16, 544)));
}

}  // namespace

extern "C" void atomic_vector_correlation(int node_idx, const uint32_t* cmd) {
  tensor_arithmetic_param prm{};
  tensor_arithmetic_param* p = &prm;
  int A_c = 0, A_w = 0;
  int64_t A_len = 0;
  read_vector_correlation_reg(cmd, p, &A_c, &A_w, &A_len);
  const uint64_t lane_mask = get_lane_mask(cmd);
  if (A_len <= 0 || A_len > INT32_MAX) return;  // only with the encoder's checks off
  // Each element of A becomes one batch. With A_c = 3, A_w = 16 and a last width of 5, N = 2 * 16
  // + 5 = 37.
  p->N = static_cast<int32_t>(A_len);

  // A is read whole; a last width beyond A_w (checks off) reads zeros.
  const uint64_t a_stored = static_cast<uint64_t>(A_c) * A_w;
  const uint64_t row = static_cast<uint64_t>(p->C) * p->W;
  // Taking the larger of the two sizes keeps the loads of the loop below inside the array even
  // when N exceeds what is stored.
  host_array a(std::max<uint64_t>(a_stored, static_cast<uint64_t>(p->N))), b(row);
  get_local_mem_tensor_data(a.data, node_idx, 1, A_c, 1, A_w, p->A_addr, 0, nullptr, p->A_prec,
                            false);
  get_local_mem_tensor_data(b.data, node_idx, 1, p->C, 1, p->W, p->B_addr, 0, nullptr, p->B_prec,
                            false);
  const int ab = elem_bytes(p->A_prec), bb = elem_bytes(p->B_prec);
  const uint64_t total = static_cast<uint64_t>(p->N) * row;
  host_array a_full(total), b_full(total), r(total), c_unused(1);
  // Builds equal-shaped operands, since the core works element by element. With row = 4, index 2 *
  // 4 + 1 = 9 pairs A[2] with B[1], so r[9] is R[2][1].
  for (int i = 0; i < p->N; ++i) {
    const uint32_t ai = ar_load(a.data, static_cast<uint64_t>(i), ab);
    for (uint64_t j = 0; j < row; ++j) {
      ar_store(a_full.data, i * row + j, ab, ai);
      ar_store(b_full.data, i * row + j, bb, ar_load(b.data, j, bb));
    }
  }
  // The precision of A alone picks the core; that of B is not consulted.
  const bool is_float = p->A_prec == FP16 || p->A_prec == FP32 || p->A_prec == BFP16;
  const int written = is_float ? tensor_calculate_core(a_full.data, b_full.data, r.data, p)
                               : tensor_calculate_core_fixed_point(a_full.data, b_full.data,
                                                                   c_unused.data, r.data, p);
  // A zero return from either core leaves the result area of local memory untouched.
  if (written == 0) return;
  // The result has N batches of B's C x 1 x W shape, the same order in which the loop laid out the
  // operands.
  set_local_mem_tensor_data(r.data, node_idx, p->N, p->C, 1, p->W, p->R_addr, 0, nullptr, p->R_prec,
                            lane_mask, true, false);
}
