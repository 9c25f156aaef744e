/*
 * Encodes the MM matrix multiply in float, integer and quantised forms. Three entry points
 * translate their parameters into one mm_args, with bias or shift sharing the second operand, and
 * pass it to mm_encode. That function derives the width of the last channel of L, runs the check
 * table of the form, computes the profile and packs all fields into one command. The width must
 * exist before the checks, which test it like a caller's size. Nothing is shared between calls.
 */
#include "atomic_mm_gen_cmd.h"

#include "atomic_bdc_emit.h"
#include "backend_assert.h"
#include "bdc_cmd_fields.h"
#include "chip_number.h"
#include "get_atomic_profile.h"
#include "tpu_device.h"

namespace {

// Also the index into kFuncName, so both must keep the same order.
enum mm_form { MM_FLOAT, MM_INT, MM_QUANT };

// Operands of the three MM forms; opd2 is the bias (float, quantised) or the
// per-column shift (integer).
struct mm_args {
  // Picks the check table, the reported name, the profile settings and the unit type of the
  // command.
  mm_form form;
  uint32_t L_addr, R_addr, Y_addr, opd2_addr;
  // The columns of L as stored are split over L_tensor_C channels of L_tensor_W elements; the row
  // and column counts describe the matrix after any transposition.
  int L_tensor_W, L_tensor_C, R_tensor_W, R_tensor_C, L_row_num, L_col_num;
  // The integer form has no accumulation and leaves add_result at zero.
  int is_L_trans, is_L_const, opd2_is_const, add_result;
  // opd2_n_stride is set by the integer form only; the other two encode 0.
  int L_sign, R_sign, opd2_sign, LR_prec, Y_prec, opd2_n_stride;
  // Used by the quantised form; zero in the others.
  int lshift, rshift, do_relu;
  // Elements in the last channel of L. mm_encode computes it, and the last of the shared size rows
  // checks it.
  int L_last_W;  // derived
};

using check = encoder_check<mm_args>;

bool bit_ok(int v) { return v < 2 && v >= 0; }
// 1 to 65535, applied to the caller's sizes and to the derived last width.
bool size_ok(int v) { return v < (1 << 16) && v > 0; }
// Each NPU covers 0x40000 bytes of address space, so 0x80040 gives 2. Rows that compare two
// results require both tensors to start on the same NPU.
uint32_t npu(uint32_t addr) { return addr >> 18; }
// One element for every execution unit, in bytes; used where the alignment depends on a precision
// argument.
int lane_bytes(int prec) {
  return get_eu_num(static_cast<PREC>(prec)) * get_bytesize(static_cast<PREC>(prec));
}

// A constant L has no alignment row to pass.
bool no_L_const(const mm_args& a) { return !a.is_L_const; }
// Guards the alignment and same-NPU rows of the bias in the float and quantised forms.
bool no_opd2_const(const mm_args& a) { return !a.opd2_is_const; }
// The shift address is checked only for INT32 inputs with a tensor shift. For narrower inputs or a
// constant shift it is encoded as given.
bool int32_shift_tensor(const mm_args& a) { return a.LR_prec == INT32 && !a.opd2_is_const; }

// The six sizes and the derived last width, in the order every form checks them.
// clang-format off
#define MM_SIZE_CHECKS(l0)                                                                       \
  {l0, "R_tensor_C < (1 << 16) && R_tensor_C > 0", nullptr,                                     \
   [](const mm_args& a) { return size_ok(a.R_tensor_C); }},                                     \
  {l0 + 1, "R_tensor_W < (1 << 16) && R_tensor_W > 0", nullptr,                                 \
   [](const mm_args& a) { return size_ok(a.R_tensor_W); }},                                     \
  {l0 + 2, "L_row_num < (1 << 16) && L_row_num > 0", nullptr,                                   \
   [](const mm_args& a) { return size_ok(a.L_row_num); }},                                      \
  {l0 + 3, "L_tensor_C < (1 << 16) && L_tensor_C > 0", nullptr,                                 \
   [](const mm_args& a) { return size_ok(a.L_tensor_C); }},                                     \
  {l0 + 4, "L_tensor_W < (1 << 16) && L_tensor_W > 0", nullptr,                                 \
   [](const mm_args& a) { return size_ok(a.L_tensor_W); }},                                     \
  {l0 + 5, "L_col_num < (1 << 16) && L_col_num > 0", nullptr,                                   \
   [](const mm_args& a) { return size_ok(a.L_col_num); }},                                      \
  {l0 + 6, "L_last_W < (1 << 16) && L_last_W > 0", nullptr,                                     \
   [](const mm_args& a) { return size_ok(a.L_last_W); }}
// clang-format on

const check kFloatChecks[] = {
    {35, "L_addr % (get_eu_num(FP32) * sizeof(float)) == 0", no_L_const,
     [](const mm_args& a) { return addr_aligned(a.L_addr, 64); }},
    {37, "R_addr % (get_eu_num(FP32) * sizeof(float)) == 0", nullptr,
     [](const mm_args& a) { return addr_aligned(a.R_addr, 64); }},
    {38, "Y_addr % (get_eu_num(FP32) * sizeof(float)) == 0", nullptr,
     [](const mm_args& a) { return addr_aligned(a.Y_addr, 64); }},
    {40, "bias_addr % (get_eu_num(FP32) * sizeof(float)) == 0", no_opd2_const,
     [](const mm_args& a) { return addr_aligned(a.opd2_addr, 64); }},
    {41, "(Y_addr >> 18) == (bias_addr >> 18)", no_opd2_const,
     [](const mm_args& a) { return npu(a.Y_addr) == npu(a.opd2_addr); }},
    {43, "(Y_addr >> 18) == (R_addr >> 18)", nullptr,
     [](const mm_args& a) { return npu(a.Y_addr) == npu(a.R_addr); }},
    {44, "add_result < (1 << 1) && add_result >= 0", nullptr,
     [](const mm_args& a) { return bit_ok(a.add_result); }},
    {45, "is_L_trans < (1 << 1) && is_L_trans >= 0", nullptr,
     [](const mm_args& a) { return bit_ok(a.is_L_trans); }},
    {46, "is_L_const < (1 << 1) && is_L_const >= 0", nullptr,
     [](const mm_args& a) { return bit_ok(a.is_L_const); }},
    MM_SIZE_CHECKS(47),
};

// Alignment of L and R follows LR_prec, while the result is INT32 and has a fixed 64. The address
// rows use LR_prec before its own range row is reached. The shared size rows take the numbers 175
// to 181. There is no add_result row because this form never sets it.
const check kIntChecks[] = {
    {160, "L_addr % (get_eu_num(LR_prec) * get_bytesize(LR_prec)) == 0", no_L_const,
     [](const mm_args& a) { return addr_aligned(a.L_addr, lane_bytes(a.LR_prec)); }},
    {162, "R_addr % (get_eu_num(LR_prec) * get_bytesize(LR_prec)) == 0", nullptr,
     [](const mm_args& a) { return addr_aligned(a.R_addr, lane_bytes(a.LR_prec)); }},
    {163, "Y_addr % (get_eu_num(INT32) * get_bytesize(INT32)) == 0", nullptr,
     [](const mm_args& a) { return addr_aligned(a.Y_addr, 64); }},
    {165, "shift_addr % (get_eu_num(INT8) * get_bytesize(INT8)) == 0", int32_shift_tensor,
     [](const mm_args& a) { return addr_aligned(a.opd2_addr, 64); }},
    {166, "(shift_addr >> 18) == (Y_addr >> 18)", int32_shift_tensor,
     [](const mm_args& a) { return npu(a.opd2_addr) == npu(a.Y_addr); }},
    {168, "(R_addr >> 18) == (Y_addr >> 18)", nullptr,
     [](const mm_args& a) { return npu(a.R_addr) == npu(a.Y_addr); }},
    {169, "is_L_trans < (1 << 1) && is_L_trans >= 0", nullptr,
     [](const mm_args& a) { return bit_ok(a.is_L_trans); }},
    {170, "L_sign < (1 << 1) && L_sign >= 0", nullptr,
     [](const mm_args& a) { return bit_ok(a.L_sign); }},
    {171, "R_sign < (1 << 1) && R_sign >= 0", nullptr,
     [](const mm_args& a) { return bit_ok(a.R_sign); }},
    {172, "LR_prec < (1 << 3) && LR_prec >= 0", nullptr,
     [](const mm_args& a) { return a.LR_prec < 8 && a.LR_prec >= 0; }},
    {173, "is_L_const < (1 << 1) && is_L_const >= 0", nullptr,
     [](const mm_args& a) { return bit_ok(a.is_L_const); }},
    {174, "is_shift_const < (1 << 1) && is_shift_const >= 0", nullptr,
     [](const mm_args& a) { return bit_ok(a.opd2_is_const); }},
    MM_SIZE_CHECKS(175),
    {183, "opd2_n_stride < (1 << 3) && opd2_n_stride >= 0", nullptr,
     [](const mm_args& a) { return a.opd2_n_stride < 8 && a.opd2_n_stride >= 0; }},
};

// The inputs are 8-bit, so only the result alignment depends on a precision. Y_prec is tested
// twice: first that it fits the range 0 to 7, then, in the last row, that it is INT8 or INT16. The
// shared size rows take the numbers 323 to 329.
const check kQuantChecks[] = {
    {306, "L_addr % (get_eu_num(INT8) * sizeof(char)) == 0", no_L_const,
     [](const mm_args& a) { return addr_aligned(a.L_addr, 64); }},
    {308, "R_addr % (get_eu_num(INT8) * sizeof(char)) == 0", nullptr,
     [](const mm_args& a) { return addr_aligned(a.R_addr, 64); }},
    {309, "Y_addr % (get_eu_num(Y_prec) * get_bytesize(Y_prec)) == 0", nullptr,
     [](const mm_args& a) { return addr_aligned(a.Y_addr, lane_bytes(a.Y_prec)); }},
    {311, "bias_addr % (get_eu_num(INT16) * sizeof(short)) == 0", no_opd2_const,
     [](const mm_args& a) { return addr_aligned(a.opd2_addr, 64); }},
    {312, "(bias_addr >> 18) == (Y_addr >> 18)", no_opd2_const,
     [](const mm_args& a) { return npu(a.opd2_addr) == npu(a.Y_addr); }},
    {314, "(R_addr >> 18) == (Y_addr >> 18)", nullptr,
     [](const mm_args& a) { return npu(a.R_addr) == npu(a.Y_addr); }},
    {315, "add_result < (1 << 1) && add_result >= 0", nullptr,
     [](const mm_args& a) { return bit_ok(a.add_result); }},
    {316, "is_L_trans < (1 << 1) && is_L_trans >= 0", nullptr,
     [](const mm_args& a) { return bit_ok(a.is_L_trans); }},
    {317, "L_sign < (1 << 1) && L_sign >= 0", nullptr,
     [](const mm_args& a) { return bit_ok(a.L_sign); }},
    {318, "R_sign < (1 << 1) && R_sign >= 0", nullptr,
     [](const mm_args& a) { return bit_ok(a.R_sign); }},
    {319, "bias_sign < (1 << 1) && bias_sign >= 0", nullptr,
     [](const mm_args& a) { return bit_ok(a.opd2_sign); }},
    {320, "Y_prec < (1 << 3) && Y_prec >= 0", nullptr,
     [](const mm_args& a) { return a.Y_prec < 8 && a.Y_prec >= 0; }},
    {321, "is_L_const < (1 << 1) && is_L_const >= 0", nullptr,
     [](const mm_args& a) { return bit_ok(a.is_L_const); }},
    {322, "is_bias_const < (1 << 1) && is_bias_const >= 0", nullptr,
     [](const mm_args& a) { return bit_ok(a.opd2_is_const); }},
    MM_SIZE_CHECKS(323),
    {332, "Y_prec == INT8 || Y_prec == INT16", nullptr,
     [](const mm_args& a) { return a.Y_prec == INT8 || a.Y_prec == INT16; }},
};

#undef MM_SIZE_CHECKS

// Indexed by mm_form. The checks report these names, so a failure points to the entry point that
// was called and not to mm_encode.
const char* const kFuncName[] = {"atomic_mm_gen_cmd", "atomic_mm_int_gen_cmd",
                                 "atomic_mm_quant_gen_cmd"};

// Common path of the three forms. It changes its argument: the last width is filled in and the
// sign of a bias may be cleared, both before the checks run.
void* mm_encode(mm_args& a, cmd_id_node* node) {
  const char* func = kFuncName[a.form];
  // A zero width fails its own check; it must not be divided by first.
  const int cols = a.is_L_trans ? a.L_row_num : a.L_col_num;
  // The columns as stored, 100 over channels of width 32, leave a remainder of 4.
  const int rem = a.L_tensor_W == 0 ? 0 : cols % a.L_tensor_W;
  // An exact split means the last channel is full: 96 columns of width 32 have remainder 0 and
  // give 32, where a plain remainder would fail the size row. A zero width gives 0 and is refused.
  a.L_last_W = rem == 0 ? a.L_tensor_W : rem;
  // A constant bias of zero has the same value signed or unsigned, so its sign is dropped and
  // either call yields the same command.
  if (a.form == MM_QUANT && a.opd2_is_const && a.opd2_addr == 0) a.opd2_sign = 0;

  // Exactly one of the three tables runs, since form has a single value.
  if (a.form == MM_FLOAT) run_encoder_checks(__FILE__, func, kFloatChecks, a);
  if (a.form == MM_INT) run_encoder_checks(__FILE__, func, kIntChecks, a);
  if (a.form == MM_QUANT) {
    // The table comes first, so Y_prec has been held to INT8 or INT16 before the accumulation rule
    // looks at it.
    run_encoder_checks(__FILE__, func, kQuantChecks, a);
    // Accumulation reads the old result back as INT16 elements, so an INT8
    // result would be read with the wrong width.
    QY_ASSERT_AS_INFO(func, "!add_result || Y_prec == INT16", !a.add_result || a.Y_prec == INT16,
                      "add_result needs an INT16 result (Y_prec %d): the old result is read back "
                      "as INT16",
                      a.Y_prec);
  }

  // The dimension of L that is not split over channels: its column count when transposed,
  // otherwise its row count. It is packed as L_ROW_OR_COL and also passed to the profile.
  const int long_320 = a.is_L_trans ? a.L_col_num : a.L_row_num;
  // Row count of the result for the profile. With a transposed L it is rebuilt from the channel
  // layout: 4 channels of 32 with a last width of 4 give 3 * 32 + 4 = 100.
  const int rows = a.is_L_trans ? (a.L_tensor_C - 1) * a.L_tensor_W + a.L_last_W : a.L_row_num;
  // A bias tensor counts as a second operand for the profile; a shift does not, even when it is a
  // tensor.
  const bool has_opd2 = a.form != MM_INT && !a.opd2_is_const;
  // Integer and quantised forms are both profiled as INT8, whatever LR_prec says.
  const atomic_profile_t profile =
      atomic_mm_get_profile(rows, a.R_tensor_C, a.R_tensor_W, a.L_last_W, a.L_tensor_C,
                            a.L_tensor_W, long_320, a.form == MM_FLOAT ? FP32 : INT8, a.Y_addr,
                            has_opd2, a.is_L_trans, a.form == MM_INT ? 0 : a.add_result);

  using namespace mm_f;
  // Without the uint32_t step a negative int would be sign-extended into the upper half.
  auto u = [](int x) { return static_cast<uint64_t>(static_cast<uint32_t>(x)); };
  // Indexed by field name, so assignments can be reordered freely and an unset field is encoded as
  // 0.
  uint64_t v[NUM] = {};
  v[ADD_RESULT] = u(a.add_result);
  v[IS_L_TRANS] = u(a.is_L_trans);
  v[IS_L_CONST] = u(a.is_L_const);
  v[OPD2_IS_CONST] = u(a.opd2_is_const);
  v[L_SIGN] = u(a.L_sign);
  v[R_SIGN] = u(a.R_sign);
  v[OPD2_SIGN] = u(a.opd2_sign);
  v[Y_PREC] = u(a.Y_prec);
  v[LR_PREC] = u(a.LR_prec);
  v[OPD2_N_STRIDE] = u(a.opd2_n_stride);
  v[R_TENSOR_C] = u(a.R_tensor_C);
  v[R_TENSOR_W] = u(a.R_tensor_W);
  // Holds only the unsplit dimension; the other one is carried by the channel count, the width and
  // the last width.
  v[L_ROW_OR_COL] = u(long_320);
  v[L_TENSOR_C] = u(a.L_tensor_C);
  v[L_TENSOR_W] = u(a.L_tensor_W);
  v[L_LAST_W] = u(a.L_last_W);
  v[Y_ADDR] = a.Y_addr;
  v[L_ADDR] = a.L_addr;
  v[R_ADDR] = a.R_addr;
  v[OPD2_ADDR] = a.opd2_addr;
  // Both shifts share one field, the left one in the low byte: lshift 2 and rshift 5 give 0x0502.
  // The masks keep a negative value from spilling into its neighbour, so -1 becomes 0xFF.
  v[SHIFTS] = u((a.lshift & 0xFF) | ((a.rshift & 0xFF) << 8));
  // Zeroed because bdc_field_or merges into what is already there.
  uint64_t pairs[8] = {};
  for (int i = 0; i < NUM; ++i) bdc_field_or(pairs, kFields[i], v[i]);
  // Float and integer commands share type 1 and differ in their precision fields. The quantised
  // form uses 2, or 3 with ReLU; do_relu has no field of its own and shows only here.
  const uint32_t eu_type = a.form == MM_QUANT ? (a.do_relu ? 3u : 2u) : 1u;
  return atomic_bdc_emit(node, &profile, "MM", 2, eu_type, pairs, 12);
}

}  // namespace

// Float form: the optional second operand is a bias, and inputs and result are all FP32.
extern "C" void* atomic_mm_gen_cmd(uint32_t L_addr, uint32_t R_addr, uint32_t Y_addr,
                                   uint32_t bias_addr, int L_tensor_W, int L_tensor_C,
                                   int R_tensor_W, int R_tensor_C, int L_row_num, int L_col_num,
                                   int is_L_trans, int is_L_const, int is_bias_const,
                                   int add_result, cmd_id_node* node) {
  // Zeroing matters: the signs, shifts and stride are not set below but are still packed.
  mm_args a{};
  a.form = MM_FLOAT;
  a.L_addr = L_addr, a.R_addr = R_addr, a.Y_addr = Y_addr, a.opd2_addr = bias_addr;
  a.L_tensor_W = L_tensor_W, a.L_tensor_C = L_tensor_C;
  a.R_tensor_W = R_tensor_W, a.R_tensor_C = R_tensor_C;
  a.L_row_num = L_row_num, a.L_col_num = L_col_num;
  a.is_L_trans = is_L_trans, a.is_L_const = is_L_const, a.opd2_is_const = is_bias_const;
  a.add_result = add_result;
  a.Y_prec = FP32, a.LR_prec = FP32;
  return mm_encode(a, node);
}

// Integer form: the second operand is a shift, and the result is always INT32 while the caller
// chooses the input precision.
extern "C" void* atomic_mm_int_gen_cmd(uint32_t L_addr, uint32_t R_addr, uint32_t Y_addr,
                                       uint32_t shift_addr, int L_tensor_W, int L_tensor_C,
                                       int R_tensor_W, int R_tensor_C, int L_row_num, int L_col_num,
                                       int is_L_trans, int is_L_const, int is_shift_const,
                                       int L_sign, int R_sign, int LR_prec, int opd2_n_stride,
                                       cmd_id_node* node) {
  mm_args a{};
  a.form = MM_INT;
  a.L_addr = L_addr, a.R_addr = R_addr, a.Y_addr = Y_addr, a.opd2_addr = shift_addr;
  a.L_tensor_W = L_tensor_W, a.L_tensor_C = L_tensor_C;
  a.R_tensor_W = R_tensor_W, a.R_tensor_C = R_tensor_C;
  a.L_row_num = L_row_num, a.L_col_num = L_col_num;
  a.is_L_trans = is_L_trans, a.is_L_const = is_L_const, a.opd2_is_const = is_shift_const;
  // The shift is marked as signed in every call; the caller has no say in it.
  a.L_sign = L_sign, a.R_sign = R_sign, a.opd2_sign = 1;
  a.Y_prec = INT32, a.LR_prec = LR_prec, a.opd2_n_stride = opd2_n_stride;
  return mm_encode(a, node);
}

// Quantised form with 8-bit inputs, a bias and a pair of shifts. It is the only one that can ask
// for ReLU or choose the result precision.
extern "C" void* atomic_mm_quant_gen_cmd(uint32_t L_addr, uint32_t R_addr, uint32_t Y_addr,
                                         uint32_t bias_addr, int L_tensor_W, int L_tensor_C,
                                         int R_tensor_W, int R_tensor_C, int L_row_num,
                                         int L_col_num, int is_L_trans, int is_L_const, int L_sign,
                                         int R_sign, int bias_sign, int is_bias_const, int lshift,
                                         int rshift, int add_result, int do_relu, int Y_prec,
                                         cmd_id_node* node) {
  mm_args a{};
  a.form = MM_QUANT;
  a.L_addr = L_addr, a.R_addr = R_addr, a.Y_addr = Y_addr, a.opd2_addr = bias_addr;
  a.L_tensor_W = L_tensor_W, a.L_tensor_C = L_tensor_C;
  a.R_tensor_W = R_tensor_W, a.R_tensor_C = R_tensor_C;
  a.L_row_num = L_row_num, a.L_col_num = L_col_num;
  a.is_L_trans = is_L_trans, a.is_L_const = is_L_const, a.opd2_is_const = is_bias_const;
  a.L_sign = L_sign, a.R_sign = R_sign, a.opd2_sign = bias_sign;
  // The shifts have no range row; mm_encode keeps the low 8 bits of each.
  a.lshift = lshift, a.rshift = rshift, a.add_result = add_result, a.do_relu = do_relu;
  // With accumulation Y_prec must be INT16; an INT8 result is accepted only without it.
  a.Y_prec = Y_prec, a.LR_prec = INT8;
  return mm_encode(a, node);
}
