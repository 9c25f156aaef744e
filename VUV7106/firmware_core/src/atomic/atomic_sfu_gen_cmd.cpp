// The checks report the encoder's own source name.
#define QY_ASSERT_SOURCE "VUV7106/firmware_core/src/atomic/atomic_special_func_gen_cmd.cpp"
// Special-function encoder: Taylor polynomial, normalise, reciprocal square
// root, element by element.
#include "atomic_bdc_emit.h"
#include "atomic_sfu_gen_cmd.h"
#include "bdc_cmd_fields.h"
#include "chip_number.h"
#include "get_atomic_profile.h"
#include "tpu_device.h"

namespace {

// The encoder initialises this by position, addresses first and then the ints, so a new or moved
// member needs the same change in that initialiser.
struct sfu_args {
  uint32_t A_addr, Y_addr, table;
  int input_n, input_c, input_h, input_w, n, sfu_op, res0_prec, opd0_prec;
  // Both Taylor modes share the table and precision rules, so the rows below filter on this and
  // not on one op.
  bool taylor() const { return sfu_op == SFU_TAYLOR || sfu_op == SFU_TAYLOR_4X; }
};

using check = encoder_check<sfu_args>;

// Wraps an expression over a in a lambda without captures, so it can serve both as a row's filter
// and as its test.
#define WHEN(expr) [](const sfu_args& a) { return static_cast<bool>(expr); }
// A test that fails whenever its row's filter matches; it marks combinations that have no
// encoding.
#define NEVER [](const sfu_args&) { return false; }

// The leading numbers are fixed and go with the source name set in QY_ASSERT_SOURCE, so they don't
// follow this file's own lines. For each op, rows accept the listed precision pairs and a NEVER
// row refuses the rest: SFU_RSQ with FP16 input matches row 59 and fails there. Row 61 does the
// same for an op that is neither Taylor, SFU_NORM nor SFU_RSQ.
const check kChecks[] = {
    {31, "input_n != 0 && input_c != 0 && input_h != 0 && input_w != 0", nullptr,
     WHEN(a.input_n != 0 && a.input_c != 0 && a.input_h != 0 && a.input_w != 0)},
    {35, "A_npu_idx == Y_npu_idx", nullptr, WHEN(a.A_addr >> 18 == a.Y_addr >> 18)},
    {48, "res0_prec == INT16 || res0_prec == FP16",
     WHEN(a.sfu_op == SFU_NORM && a.opd0_prec == FP16),
     WHEN(a.res0_prec == INT16 || a.res0_prec == FP16)},
    {50, "res0_prec == INT16 || res0_prec == BFP16",
     WHEN(a.sfu_op == SFU_NORM && a.opd0_prec == BFP16),
     WHEN(a.res0_prec == INT16 || a.res0_prec == BFP16)},
    {52, "res0_prec == INT32 || res0_prec == FP32",
     WHEN(a.sfu_op == SFU_NORM && a.opd0_prec == FP32),
     WHEN(a.res0_prec == INT32 || a.res0_prec == FP32)},
    {53, "0",
     WHEN(a.sfu_op == SFU_NORM && a.opd0_prec != FP16 && a.opd0_prec != BFP16 &&
          a.opd0_prec != FP32),
     NEVER},
    {41,
     "((res0_prec == FP16) && (opd0_prec == FP16)) || ((res0_prec == BFP16) && (opd0_prec == "
     "BFP16)) || ((res0_prec == FP32) && (opd0_prec == FP32))",
     WHEN(a.taylor()),
     WHEN((a.res0_prec == FP16 && a.opd0_prec == FP16) ||
          (a.res0_prec == BFP16 && a.opd0_prec == BFP16) ||
          (a.res0_prec == FP32 && a.opd0_prec == FP32))},
    {42, "table_npu_idx == Y_npu_idx", WHEN(a.taylor()), WHEN(a.table >> 18 == a.Y_addr >> 18)},
    {43, "table_start_addr % (get_eu_num(opd0_prec) * get_bytesize(opd0_prec)) == 0",
     WHEN(a.taylor()),
     WHEN(addr_aligned(a.table, get_eu_num(static_cast<PREC>(a.opd0_prec)) *
                                    get_bytesize(static_cast<PREC>(a.opd0_prec))))},
    {44, "n >= 2", WHEN(a.taylor()), WHEN(a.n >= 2)},
    {56, "1 <= n && n <= 4", WHEN(a.sfu_op == SFU_RSQ), WHEN(1 <= a.n && a.n <= 4)},
    {58, "res0_prec == FP32", WHEN(a.sfu_op == SFU_RSQ && a.opd0_prec == FP32),
     WHEN(a.res0_prec == FP32)},
    {59, "0", WHEN(a.sfu_op == SFU_RSQ && a.opd0_prec != FP32), NEVER},
    {61, "0", WHEN(!a.taylor() && a.sfu_op != SFU_NORM && a.sfu_op != SFU_RSQ), NEVER},
};

#undef WHEN
#undef NEVER

}  // namespace

extern "C" void* atomic_sfu_gen_cmd(uint32_t A_addr, uint32_t Y_addr, int input_n, int input_c,
                                    int input_h, int input_w, int n, int sfu_op,
                                    uint32_t table_start_addr, int res0_prec, int opd0_prec,
                                    cmd_id_node* node) {
  const sfu_args a{A_addr,  Y_addr, table_start_addr, input_n,   input_c,  input_h,
                   input_w, n,      sfu_op,           res0_prec, opd0_prec};
  run_encoder_checks(QY_ASSERT_SOURCE, __func__, kChecks, a);
  // Taken after the checks, so the cost is worked out only from arguments that have been through
  // them.
  const atomic_profile_t profile =
      atomic_sfu_get_profile(input_n, input_c, input_h, input_w, sfu_op, res0_prec, n, Y_addr);
  using namespace sfu_f;
  auto u = [](int x) { return static_cast<uint64_t>(static_cast<uint32_t>(x)); };
  // Values stand in the order of kFields, because the loop below pairs them by index. The third
  // entry keeps the low two bits of n - 1, which covers the 1 to 4 range of SFU_RSQ: n = 1 gives 0
  // and n = 4 gives 3. Taylor orders can be larger, so n = 6 gives 1 here, while the full n also
  // goes out in its own field.
  const uint64_t v[NUM] = {u(res0_prec), u(opd0_prec), u((n - 1) & 3),  u(input_n),
                           u(input_c),   u(input_h),   u(input_w),      u(n),
                           Y_addr,       A_addr,       table_start_addr};
  // Four 64-bit pairs make the 8 command words passed to the emitter. They start at zero because
  // the fields are merged into them.
  uint64_t pairs[4] = {};
  for (int i = 0; i < NUM; ++i) bdc_field_or(pairs, kFields[i], v[i]);
  return atomic_bdc_emit(node, &profile, "SFU", 9, static_cast<uint32_t>(sfu_op), pairs, 8);
}
