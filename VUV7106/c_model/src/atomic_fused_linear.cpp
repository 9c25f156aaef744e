// Fused linear simulator: every step is one binary32 operation, narrowed to
// the element precision before it is used again (never a fused multiply-add).
#include "backend_assert.h"
#include "bdc_cmd_fields.h"
#include "bdc_op_codes.h"
#include "cmodel_common.h"
#include "cmodel_host_array.h"
#include "cmodel_simulators.h"
#include "sfu_core.h"
#include "tensor_arithmetic_core.h"

// Computes A * B + C, (A + B)^2 or (A - B)^2 for each element of an N x C x H x W tensor. B and C
// are either one constant or one value per channel, shared by all N batches and all H x W
// positions.
extern "C" void atomic_fused_linear(int node_idx, const uint32_t* cmd) {
  using namespace lin_f;
  auto fld = [cmd](id f) {
    return static_cast<uint32_t>(get_reg_id_val(cmd, bdc_long_reg(kFields[f])));
  };
  const int task =
      static_cast<int>(get_reg_id_val(cmd, bdc_long_reg(bdc_hdr::kFields[bdc_hdr::TASK])));
  const int op =
      static_cast<int>(get_reg_id_val(cmd, bdc_long_reg(bdc_hdr::kFields[bdc_hdr::EU_TYPE])));
  const int B_is_const = static_cast<int>(fld(B_IS_CONST)),
            C_is_const = static_cast<int>(fld(C_IS_CONST));
  const int N = static_cast<int>(fld(INPUT_N)), C = static_cast<int>(fld(INPUT_C)),
            H = static_cast<int>(fld(INPUT_H)), W = static_cast<int>(fld(INPUT_W));
  const uint32_t A_addr = fld(A_ADDR), B_addr = fld(B_ADDR), C_addr = fld(C_ADDR),
                 R_addr = fld(R_ADDR);
  const int prec = static_cast<int>(fld(DATA_PREC));
  const uint64_t lane_mask = get_lane_mask(cmd);
  QY_ASSERT_AS(__func__, "tesk_type == LIN", task == 10);
  QY_ASSERT_AS(__func__, "(op == LIN_MAC) || (op == LIN_ADD_SQR) || (op == LIN_SUB_SQR)",
               op == LIN_MAC || op == LIN_ADD_SQR || op == LIN_SUB_SQR);
  const bool prec_ok = prec == FP16 || prec == BFP16 || prec == FP32;
  QY_ASSERT_AS(__func__, "(prec == FP16)|| (prec == BFP16) || (prec == FP32)", prec_ok);
  // Leaves before any operand is read, so local memory stays as it was.
  if (!prec_ok) return;  // no defined result

  const PREC p = static_cast<PREC>(prec);
  const int bytes = get_bytesize(p);
  // For a 2-byte precision the constant sits in the low half of the address field: 0x12343C00 is
  // used as 0x3C00.
  const uint32_t const_mask = bytes == 2 ? 0xFFFFu : 0xFFFFFFFFu;
  const uint64_t hw = static_cast<uint64_t>(H) * W;
  host_array a(static_cast<uint64_t>(N) * C * hw), r(static_cast<uint64_t>(N) * C * hw);
  // One element per channel, indexed by c in the loop below.
  host_array b(static_cast<uint64_t>(C)), e(static_cast<uint64_t>(C));
  get_local_mem_tensor_data(a.data, node_idx, N, C, H, W, A_addr, 0, nullptr, prec, false);
  if (!B_is_const)
    get_local_mem_tensor_data(b.data, node_idx, 1, C, 1, 1, B_addr, 1, nullptr, prec, false);
  // C is fetched for LIN_MAC alone, the one op whose result uses ev.
  if (op == LIN_MAC && !C_is_const)
    get_local_mem_tensor_data(e.data, node_idx, 1, C, 1, 1, C_addr, 1, nullptr, prec, false);
  for (int n = 0; n < N; ++n) {
    for (int c = 0; c < C; ++c) {
      const uint32_t bv = B_is_const ? (B_addr & const_mask) : ar_load(b.data, c, bytes);
      const uint32_t ev = C_is_const ? (C_addr & const_mask) : ar_load(e.data, c, bytes);
      for (uint64_t k = 0; k < hw; ++k) {
        // Elements are laid out N, C, then H x W. With C = 4 and hw = 6, batch 1 and channel 2
        // start at (1 * 4 + 2) * 6 = 36.
        const uint64_t i = (static_cast<uint64_t>(n) * C + c) * hw + k;
        const uint32_t av = ar_load(a.data, i, bytes);
        uint32_t out;
        if (op == LIN_MAC) {
          out = float_elem_step(float_elem_step(av, bv, ELEM_MUL, p), ev, ELEM_ADD, p);
        } else {
          const uint32_t s = float_elem_step(av, bv, op == LIN_ADD_SQR ? ELEM_ADD : ELEM_SUB, p);
          // The square is taken of s as already rounded to p, so it can differ from the expanded
          // form in the last bits.
          out = float_elem_step(s, s, ELEM_MUL, p);
        }
        ar_store(r.data, i, bytes, out);
      }
    }
  }
  // Written back once the whole result is ready, so R may share addresses with A, B or C without
  // changing the result.
  set_local_mem_tensor_data(r.data, node_idx, N, C, H, W, R_addr, 0, nullptr, prec, lane_mask, true,
                            false);
}
