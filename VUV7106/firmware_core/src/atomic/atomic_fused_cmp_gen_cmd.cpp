// Fused compare-select encoder: compares A with B and selects C or D; ops 22
// and 25 also deliver the larger or smaller of A and B.
#include "atomic_bdc_emit.h"
#include "atomic_fused_gen_cmd.h"
#include "bdc_cmd_fields.h"
#include "chip_number.h"
#include "get_atomic_profile.h"
#include "tpu_device.h"

namespace {

// Argument set read by the check rows. It is filled by brace initialisation in declaration order,
// so moving one int field silently shifts values between the others. addr and is_const share the
// order A, B, C, D; addr then goes on with R0 and R1.
struct cmp_args {
  uint32_t addr[6];  // A, B, C, D, R0, R1
  int N, C, H, W;
  // A nonzero entry switches off the alignment row of the operand at the same index in addr.
  int is_const[4];
  int sign, A_short_str, B_short_str, AB_dtype, CD_dtype, op;
  int ab_size() const { return get_bytesize(static_cast<PREC>(AB_dtype)); }
  int cd_size() const { return get_bytesize(static_cast<PREC>(CD_dtype)); }
  // Decides whether R1 must be aligned and, for integer inputs, whether the two type sizes must be
  // equal or may differ.
  bool two_results() const { return op == CMP_MAX_GT_SEL || op == CMP_MIN_LT_SEL; }
};

using check = encoder_check<cmp_args>;

// Accepts 1 to 65535, so both 0 and 65536 fail.
bool size_ok(int v) { return v < (1 << 16) && v > 0; }
bool bit_ok(int v) { return v == 0 || v == 1; }
bool str_ok(int v) { return v == 0 || v == 3; }
bool prec_ok(int v) { return v <= 5 && v >= 0; }
// The unit is 16 * 4 = 64 bytes whatever the data type: 0x40 passes, 0x20 fails.
bool lane_aligned(uint32_t a) { return a % ((1 << 4) * sizeof(float)) == 0; }
// One value per lane needs only element alignment.
int align_num(int short_str, int type_size) { return short_str == 3 ? type_size : 64; }
bool float_ab(const cmp_args& a) {
  return a.AB_dtype == FP16 || a.AB_dtype == FP32 || a.AB_dtype == BFP16;
}

// Builds one row. The expression must call its argument a, and since the lambda captures nothing,
// a rule can use only cmp_args and namespace-level names. The stored number is the source line of
// the row, so moving rows changes it.
#define ROW(text, when, expr)                                     \
  {                                                               \
    static_cast<short>(__LINE__), text, when,                     \
        [](const cmp_args& a) { return static_cast<bool>(expr); } \
  }
#define WHEN(expr) [](const cmp_args& a) { return static_cast<bool>(expr); }

// The ranges of the short_str and precision values come before the address rows, which derive
// their alignment from them. A 2-byte A with short_str 3 needs 2-byte alignment, with short_str 0
// it needs 64. The last two rows have opposite conditions, so exactly one applies: an 8-bit
// integer comparison with one result may select 32-bit values, while a float or two-result one may
// not.
const check kChecks[] = {
    ROW("(N) < (((int)1) << 16) && ((N) > 0)", nullptr, size_ok(a.N)),
    ROW("(C) < (((int)1) << 16) && ((C) > 0)", nullptr, size_ok(a.C)),
    ROW("(H) < (((int)1) << 16) && ((H) > 0)", nullptr, size_ok(a.H)),
    ROW("(W) < (((int)1) << 16) && ((W) > 0)", nullptr, size_ok(a.W)),
    ROW("(A_is_constant == 0) || (A_is_constant == 1)", nullptr, bit_ok(a.is_const[0])),
    ROW("(B_is_constant == 0) || (B_is_constant == 1)", nullptr, bit_ok(a.is_const[1])),
    ROW("(C_is_constant == 0) || (C_is_constant == 1)", nullptr, bit_ok(a.is_const[2])),
    ROW("(D_is_constant == 0) || (D_is_constant == 1)", nullptr, bit_ok(a.is_const[3])),
    ROW("(sign) == 0 || (sign) == 1", nullptr, bit_ok(a.sign)),
    ROW("((op) <= 26) && ((op) >= 22)", nullptr, a.op <= 26 && a.op >= 22),
    ROW("(A_short_str) == 0 || (A_short_str) == 3", nullptr, str_ok(a.A_short_str)),
    ROW("(B_short_str) == 0 || (B_short_str) == 3", nullptr, str_ok(a.B_short_str)),
    ROW("(((int)AB_dtype) <= 5) && (((int)AB_dtype) >= 0)", nullptr, prec_ok(a.AB_dtype)),
    ROW("(((int)CD_dtype) <= 5) && (((int)CD_dtype) >= 0)", nullptr, prec_ok(a.CD_dtype)),
    ROW("tensorA_addr % A_align_num == 0", WHEN(!a.is_const[0]),
        a.addr[0] % align_num(a.A_short_str, a.ab_size()) == 0),
    ROW("tensorB_addr % B_align_num == 0", WHEN(!a.is_const[1]),
        a.addr[1] % align_num(a.B_short_str, a.ab_size()) == 0),
    ROW("tensorC_addr % ((1<<(4)) * sizeof(float)) == 0", WHEN(!a.is_const[2]),
        lane_aligned(a.addr[2])),
    ROW("tensorD_addr % ((1<<(4)) * sizeof(float)) == 0", WHEN(!a.is_const[3]),
        lane_aligned(a.addr[3])),
    ROW("tensorR0_addr % ((1<<(4)) * sizeof(float)) == 0", nullptr, lane_aligned(a.addr[4])),
    ROW("tensorR1_addr % ((1<<(4)) * sizeof(float)) == 0", WHEN(a.two_results()),
        lane_aligned(a.addr[5])),
    ROW("AB_type_size == CD_type_size", WHEN(a.two_results() || float_ab(a)),
        a.ab_size() == a.cd_size()),
    ROW("AB_type_size <= CD_type_size", WHEN(!a.two_results() && !float_ab(a)),
        a.ab_size() <= a.cd_size()),
};

#undef ROW
#undef WHEN

}  // namespace

// Checks the arguments, computes the profile, packs the fields and returns what atomic_bdc_emit
// returns. R1 is packed for every op, including those with a single result.
extern "C" void* atomic_fused_cmp_gen_cmd(uint32_t tensorA_addr, uint32_t tensorB_addr,
                                          uint32_t tensorC_addr, uint32_t tensorD_addr,
                                          uint32_t tensorR0_addr, uint32_t tensorR1_addr, int N,
                                          int C, int H, int W, int A_is_constant, int B_is_constant,
                                          int C_is_constant, int D_is_constant, int sign,
                                          int A_short_str, int B_short_str, int AB_dtype,
                                          int CD_dtype, int op, cmd_id_node* node) {
  // The values must stay in the field order of cmp_args.
  const cmp_args a{
      {tensorA_addr, tensorB_addr, tensorC_addr, tensorD_addr, tensorR0_addr, tensorR1_addr},
      N,
      C,
      H,
      W,
      {A_is_constant, B_is_constant, C_is_constant, D_is_constant},
      sign,
      A_short_str,
      B_short_str,
      AB_dtype,
      CD_dtype,
      op};
  // Runs before the profile and the packing, so that both work on values that have been checked.
  run_encoder_checks(__FILE__, __func__, kChecks, a);
  // The profile takes one result address, so the higher of R0 and R1 is passed: 0x1000 and 0x2000
  // give 0x2000.
  const atomic_profile_t profile = atomic_fused_cmp_get_profile(
      N, C, H, W, CD_dtype, tensorR0_addr > tensorR1_addr ? tensorR0_addr : tensorR1_addr);

  using namespace cmp_f;
  // The step through uint32_t stops sign extension: -1 becomes 0xFFFFFFFF and leaves the upper 32
  // bits zero.
  auto u = [](int x) { return static_cast<uint64_t>(static_cast<uint32_t>(x)); };
  // Purely positional: v[i] is written to the field kFields[i], so this order must follow the
  // field table. A value left out would shift all later ones and leave the last at zero.
  const uint64_t v[NUM] = {u(A_is_constant),
                           u(B_is_constant),
                           u(C_is_constant),
                           u(D_is_constant),
                           u(AB_dtype),
                           u(CD_dtype),
                           u(A_short_str),
                           u(B_short_str),
                           u(sign),
                           u(N),
                           u(C),
                           u(H),
                           u(W),
                           tensorR0_addr,
                           tensorR1_addr,
                           tensorA_addr,
                           tensorB_addr,
                           tensorC_addr,
                           tensorD_addr};
  // Must start at zero because the fields are ORed in.
  uint64_t pairs[6] = {};
  for (int i = 0; i < NUM; ++i) bdc_field_or(pairs, kFields[i], v[i]);
  // The op travels as its own argument and has no entry in v.
  return atomic_bdc_emit(node, &profile, "FUSED_CMP", 13, static_cast<uint32_t>(op), pairs, 12);
}
