// Fused linear encoder: A * B + C, (A + B)^2 or (A - B)^2 in the float
// precisions, B and C per channel or constant.
#include "atomic_bdc_emit.h"
#include "atomic_fused_gen_cmd.h"
#include "bdc_cmd_fields.h"
#include "chip_number.h"
#include "get_atomic_profile.h"
#include "tpu_device.h"

namespace {

// Holds just the arguments that a check row reads. The B and C addresses and their constant flags
// go straight from the parameters into the packed fields.
struct lin_args {
  uint32_t A_addr, R_addr;
  int input_n, input_c, input_h, input_w, prec, op;
};

using check = encoder_check<lin_args>;

// Valid sizes are 1 to 65535.
bool size_ok(int v) { return v < (1 << 16) && v > 0; }
// An unknown precision fails inside the EU-count lookup, as on the chip.
int lane_bytes(int prec) {
  // Bytes in one full row of execution units, for example 16 * 4 = 64 for FP32.
  return get_eu_num(static_cast<PREC>(prec)) * get_bytesize(static_cast<PREC>(prec));
}

#define ROW(text, expr)                                           \
  {                                                               \
    static_cast<short>(__LINE__), text, nullptr,                  \
        [](const lin_args& a) { return static_cast<bool>(expr); } \
  }

// The address rows call lane_bytes with prec before the last row restricts prec to the three float
// types, so an unknown precision is met in the lookup first.
const check kChecks[] = {
    ROW("A_addr % (get_eu_num(prec) * get_bytesize(prec)) == 0",
        addr_aligned(a.A_addr, lane_bytes(a.prec))),
    ROW("R_addr % (get_eu_num(prec) * get_bytesize(prec)) == 0",
        addr_aligned(a.R_addr, lane_bytes(a.prec))),
    ROW("op == LIN_MAC || op == LIN_ADD_SQR || op == LIN_SUB_SQR",
        a.op == LIN_MAC || a.op == LIN_ADD_SQR || a.op == LIN_SUB_SQR),
    ROW("(input_n) < (((int)1) << 16) && ((input_n) > 0)", size_ok(a.input_n)),
    ROW("(input_c) < (((int)1) << 16) && ((input_c) > 0)", size_ok(a.input_c)),
    ROW("(input_h) < (((int)1) << 16) && ((input_h) > 0)", size_ok(a.input_h)),
    ROW("(input_w) < (((int)1) << 16) && ((input_w) > 0)", size_ok(a.input_w)),
    ROW("prec == FP32 || prec == FP16 || prec == BFP16",
        a.prec == FP32 || a.prec == FP16 || a.prec == BFP16),
};

#undef ROW

}  // namespace

// Same sequence as the other encoders: check, profile, pack, emit. Only the result address reaches
// the profile.
extern "C" void* atomic_fused_linear_gen_cmd(uint32_t A_addr, uint32_t B_addr, uint32_t C_addr,
                                             uint32_t R_addr, int input_n, int input_c, int input_h,
                                             int input_w, int B_is_const, int C_is_const, int prec,
                                             int op, cmd_id_node* node) {
  const lin_args a{A_addr, R_addr, input_n, input_c, input_h, input_w, prec, op};
  run_encoder_checks(__FILE__, __func__, kChecks, a);
  const atomic_profile_t profile =
      atomic_fused_linear_get_profile(input_n, input_c, input_h, input_w, prec, R_addr);
  using namespace lin_f;
  // Keeps a negative int within 32 bits, so it cannot set the upper half of the 64-bit value.
  auto u = [](int x) { return static_cast<uint64_t>(static_cast<uint32_t>(x)); };
  // Entry i belongs to kFields[i]; the order here has to match that table. op is absent because it
  // is handed to atomic_bdc_emit separately.
  const uint64_t v[NUM] = {u(B_is_const), u(C_is_const), u(prec),    u(input_n),
                           u(input_c),    u(input_h),    u(input_w), R_addr,
                           A_addr,        B_addr,        C_addr};
  // Zeroed first, since bdc_field_or only adds bits.
  uint64_t pairs[4] = {};
  for (int i = 0; i < NUM; ++i) bdc_field_or(pairs, kFields[i], v[i]);
  return atomic_bdc_emit(node, &profile, "FUSED_LINEAR", 10, static_cast<uint32_t>(op), pairs, 8);
}
