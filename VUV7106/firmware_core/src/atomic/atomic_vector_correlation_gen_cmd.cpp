// Vector-correlation encoder: every element of A against every element of B
// through one tensor-arithmetic op.
#include "atomic_bdc_emit.h"
#include "atomic_sfu_gen_cmd.h"
#include "bdc_cmd_fields.h"
#include "get_atomic_profile.h"
#include "tensor_arithmetic_format.h"

namespace {

// A_c and B_c start at 0 and are filled only between the two check passes. They are 64-bit so that
// an oversized count reaches the range check without being cut.
struct vc_args {
  uint32_t A_addr, B_addr, R_addr;
  int A_w, B_w;
  int64_t A_c, B_c;
};

using check = encoder_check<vc_args>;

#define OK(expr) [](const vc_args& a) { return static_cast<bool>(expr); }

// Must pass before any channel count is derived, because A_w and B_w become divisors. B and R have
// to share one 1<<18-byte block: 0x40000 and 0x7FFC0 both divide to 1 and pass, while 0x80000
// gives 2.
const check kAddrChecks[] = {
    {38, "A_addr % 64 == 0", nullptr, OK(a.A_addr % 64 == 0)},
    {39, "B_addr % 64 == 0", nullptr, OK(a.B_addr % 64 == 0)},
    {40, "R_addr % 64 == 0", nullptr, OK(a.R_addr % 64 == 0)},
    {41, "B_addr / (1<<18) == R_addr / (1<<18)", nullptr,
     OK(a.B_addr / (1 << 18) == a.R_addr / (1 << 18))},
    {42, "A_w > 0 && A_w < 65536", nullptr, OK(a.A_w > 0 && a.A_w < 65536)},
    {43, "B_w > 0 && B_w < 65536", nullptr, OK(a.B_w > 0 && a.B_w < 65536)},
};
// Kept apart from the first table because these counts exist only after the widths have been used
// to divide the lengths.
const check kChannelChecks[] = {
    {44, "A_c > 0 && A_c < 65536", nullptr, OK(a.A_c > 0 && a.A_c < 65536)},
    {45, "B_c > 0 && B_c < 65536", nullptr, OK(a.B_c > 0 && a.B_c < 65536)},
};

#undef OK

// ceil(len / w); a width the checks did not stop (switch off) gives 0 rather
// than a division by zero.
int64_t channels(int len, int w) { return w > 0 ? (static_cast<int64_t>(len) + w - 1) / w : 0; }

}  // namespace

extern "C" void* atomic_vector_correlation_gen_cmd(uint32_t A_addr, uint32_t B_addr,
                                                   uint32_t R_addr, int A_len, int B_len, int A_w,
                                                   int B_w, int op, int A_prec, int B_prec,
                                                   int R_prec, int round_mode, uint32_t select_val,
                                                   int A_sign, int B_sign, cmd_id_node* node) {
  vc_args a{A_addr, B_addr, R_addr, A_w, B_w, 0, 0};
  run_encoder_checks(__FILE__, __func__, kAddrChecks, a);
  a.A_c = channels(A_len, A_w);
  a.B_c = channels(B_len, B_w);
  run_encoder_checks(__FILE__, __func__, kChannelChecks, a);
  // Width of the last channel of A. A_len 100 with A_w 32 gives A_c 4 and 100 - 32 * 3 = 4; an
  // exact fit such as 96 gives A_c 3 and a full 32.
  const int64_t A_last_w = static_cast<int64_t>(A_len) - static_cast<int64_t>(A_w) * (a.A_c - 1);
  // A_len goes in as the outer repeat count and B as a B_c by 1 by B_w tensor, which charges one
  // pass over B for every element of A.
  const atomic_profile_t profile = atomic_vec_corr_get_profile(A_len, static_cast<int>(a.B_c), 1,
                                                               B_w, R_addr, A_prec, B_prec, R_prec);
  using namespace vc_f;
  // Cuts to 32 bits before widening, so a negative int cannot sign-extend into the upper half: -1
  // becomes 0xFFFFFFFF.
  auto u = [](int64_t x) { return static_cast<uint64_t>(static_cast<uint32_t>(x)); };
  // The order has to match kFields, since the loop below pairs value and field by index alone. The
  // caller's round_mode counts only for AR_MUL_HIGH; other ops send the constant 2.
  const uint64_t v[NUM] = {u(A_sign),   u(B_sign), u(op == AR_MUL_HIGH ? round_mode : 2),
                           u(R_prec),   u(A_prec), u(B_prec),
                           R_addr,      A_addr,    u(a.B_c),
                           u(B_w),      u(a.A_c),  u(A_w),
                           u(A_last_w), B_addr,    select_val};
  uint64_t pairs[6] = {};
  for (int i = 0; i < NUM; ++i) bdc_field_or(pairs, kFields[i], v[i]);
  return atomic_bdc_emit(node, &profile, "VEC_CORR", 14, static_cast<uint32_t>(op), pairs, 12);
}
