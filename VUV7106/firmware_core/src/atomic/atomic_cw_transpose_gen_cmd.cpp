#include "atomic_bc_gen_cmd.h"
#include "atomic_bdc_emit.h"
#include "atomic_trans_bc_emit.h"
#include "bdc_cmd_fields.h"
#include "chip_number.h"
#include "get_atomic_profile.h"
#include "tpu_device.h"

namespace {

struct cw_args {
  uint32_t A_addr, Y_addr;
  int input_n, input_c, input_h, input_w, dtype, op;
};

using check = encoder_check<cw_args>;

bool in16(int v) { return v < (1 << 16) && v > 0; }
// get_eu_num reports an unknown precision itself.
bool lane_aligned(uint32_t addr, int dtype) {
  const PREC p = static_cast<PREC>(dtype);
  return addr_aligned(addr, get_eu_num(p) * get_bytesize(p));
}

const check kChecks[] = {
    {27, "A_addr % (get_eu_num(dtype) * get_bytesize(dtype)) == 0", nullptr,
     [](const cw_args& a) { return lane_aligned(a.A_addr, a.dtype); }},
    {28, "Y_addr % (get_eu_num(dtype) * get_bytesize(dtype)) == 0", nullptr,
     [](const cw_args& a) { return lane_aligned(a.Y_addr, a.dtype); }},
    {29,
     "(op == TRAN_C_W_TRANSPOSE && A_npu_idx == 0) || (op == TRAN_W_C_TRANSPOSE && Y_npu_idx == "
     "0)",
     nullptr,
     [](const cw_args& a) {
       return (a.op == TRAN_C_W_TRANSPOSE && a.A_addr >> 18 == 0) ||
              (a.op == TRAN_W_C_TRANSPOSE && a.Y_addr >> 18 == 0);
     }},
    {30, "(input_n) < (((int)1) << 16) && ((input_n) > 0)", nullptr,
     [](const cw_args& a) { return in16(a.input_n); }},
    {31, "(input_c) < (((int)1) << 16) && ((input_c) > 0)", nullptr,
     [](const cw_args& a) { return in16(a.input_c); }},
    {32, "(input_h) < (((int)1) << 16) && ((input_h) > 0)", nullptr,
     [](const cw_args& a) { return in16(a.input_h); }},
    {33, "(input_w) < (((int)1) << 16) && ((input_w) > 0)", nullptr,
     [](const cw_args& a) { return in16(a.input_w); }},
    {34,
     "dtype == FP32 || dtype == FP16 || dtype == BFP16 || dtype == INT8 || dtype == INT16 || "
     "dtype == INT32",
     nullptr,
     [](const cw_args& a) {
       return a.dtype == FP32 || a.dtype == FP16 || a.dtype == BFP16 || a.dtype == INT8 ||
              a.dtype == INT16 || a.dtype == INT32;
     }},
};

}  // namespace

extern "C" void* atomic_cw_transpose_gen_cmd(uint32_t A_addr, uint32_t Y_addr, int input_n,
                                             int input_c, int input_h, int input_w, int dtype,
                                             int op, cmd_id_node* node) {
  const cw_args a{A_addr, Y_addr, input_n, input_c, input_h, input_w, dtype, op};
  run_encoder_checks(__FILE__, "atomic_cw_transpose_gen_cmd", kChecks, a);
  const atomic_profile_t profile =
      atomic_cw_trans_get_profile(input_n, input_c, input_h, input_w, dtype, op);
  // The destination fields describe the transposed tensor (n, w, h, c).
  return atomic_trans_bc_emit(
      node, profile, "TRANS", static_cast<uint32_t>(op),
      {dtype, input_n, input_w, input_h, input_c, input_c, input_w, Y_addr, A_addr});
}
