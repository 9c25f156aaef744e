/*
 * Encodes the MM2 matrix multiply in a float form and an 8-bit fixed-point form. Each entry point
 * fills an mm2_args and calls mm2_encode, which derives the operation from the transpose flags,
 * runs the check table of that form, works out four dimensions and emits the packed command. The
 * operation must be derived before the checks, since some rows depend on it. No state is kept here
 * between calls.
 */
#include "atomic_bdc_emit.h"
#include "atomic_mm_gen_cmd.h"
#include "backend_assert.h"
#include "bdc_cmd_fields.h"
#include "chip_number.h"
#include "get_atomic_profile.h"
#include "tpu_device.h"

namespace {

// Shared by both forms. The entry points zero it first, so what a form does not take, such as the
// zero point in the float form, is encoded as 0.
struct mm2_args {
  // Selects the check table, the reported function name and the profile precision.
  bool fix8b;
  uint32_t L_addr, R_addr, Y_addr, zp_addr;
  int L_row_num, L_col_num, R_col_num;
  int is_L_trans, is_R_trans, is_L_const, is_R_const, is_zp_const, add_result;
  int L_sign, R_sign, LR_prec, Y_prec;
  // Set by mm2_encode; a value given by an entry point would be overwritten.
  int mm_op;  // derived
};

using check = encoder_check<mm2_args>;

bool bit_ok(int v) { return v < 2 && v >= 0; }
// 1 to 65535; zero-sized matrices are refused.
bool size_ok(int v) { return v < (1 << 16) && v > 0; }
int lane_bytes(int prec) {
  // Alignment unit for a precision: number of execution units times element size, 64 bytes for
  // FP32.
  return get_eu_num(static_cast<PREC>(prec)) * get_bytesize(static_cast<PREC>(prec));
}
// Conditions for the rows below. A constant operand is exempt from both the alignment and the
// range test of its address.
bool no_L_const(const mm2_args& a) { return !a.is_L_const; }
bool no_R_const(const mm2_args& a) { return !a.is_R_const; }
// Guards the row that refuses a transposed L beside an untransposed R, which leaves three valid
// combinations: neither, R only, or both.
bool no_R_trans(const mm2_args& a) { return !a.is_R_trans; }

// Address rows with a shift by 18 accept only values below 0x40000. The result precision is either
// that of the inputs or FP32, so FP16 inputs cannot give BFP16. The last row can only fail: its
// condition already picks out the forbidden case, accumulation in MM_NT.
const check kFloatChecks[] = {
    {34, "L_addr % (get_eu_num(LR_prec) * get_bytesize(LR_prec)) == 0", no_L_const,
     [](const mm2_args& a) { return addr_aligned(a.L_addr, lane_bytes(a.LR_prec)); }},
    {35, "L_addr >> 18 == 0", no_L_const, [](const mm2_args& a) { return a.L_addr >> 18 == 0; }},
    {38, "R_addr % (get_eu_num(LR_prec) * get_bytesize(LR_prec)) == 0", no_R_const,
     [](const mm2_args& a) { return addr_aligned(a.R_addr, lane_bytes(a.LR_prec)); }},
    {39, "R_addr >> 18 == 0", no_R_const, [](const mm2_args& a) { return a.R_addr >> 18 == 0; }},
    {41, "Y_addr % (get_eu_num(Y_prec) * get_bytesize(Y_prec)) == 0", nullptr,
     [](const mm2_args& a) { return addr_aligned(a.Y_addr, lane_bytes(a.Y_prec)); }},
    {42, "Y_addr / (1<<18) == 0", nullptr, [](const mm2_args& a) { return a.Y_addr >> 18 == 0; }},
    {44, "!is_L_trans", no_R_trans, [](const mm2_args& a) { return !a.is_L_trans; }},
    {45, "Y_prec == FP16 || Y_prec == FP32", [](const mm2_args& a) { return a.LR_prec == FP16; },
     [](const mm2_args& a) { return a.Y_prec == FP16 || a.Y_prec == FP32; }},
    {46, "Y_prec == BFP16 || Y_prec == FP32", [](const mm2_args& a) { return a.LR_prec == BFP16; },
     [](const mm2_args& a) { return a.Y_prec == BFP16 || a.Y_prec == FP32; }},
    {47, "is_L_const < (1 << 1) && is_L_const >= 0", nullptr,
     [](const mm2_args& a) { return bit_ok(a.is_L_const); }},
    {48, "is_R_const < (1 << 1) && is_R_const >= 0", nullptr,
     [](const mm2_args& a) { return bit_ok(a.is_R_const); }},
    {49, "L_row_num < (1 << 16) && L_row_num > 0", nullptr,
     [](const mm2_args& a) { return size_ok(a.L_row_num); }},
    {50, "L_col_num < (1 << 16) && L_col_num > 0", nullptr,
     [](const mm2_args& a) { return size_ok(a.L_col_num); }},
    {51, "R_col_num < (1 << 16) && R_col_num > 0", nullptr,
     [](const mm2_args& a) { return size_ok(a.R_col_num); }},
    {52, "add_result < (1 << 1) && add_result >= 0", nullptr,
     [](const mm2_args& a) { return bit_ok(a.add_result); }},
    {54, "mm_op != MM_NT", [](const mm2_args& a) { return a.add_result && a.mm_op == MM_NT; },
     [](const mm2_args&) { return false; }},
};

// Precisions are fixed in this form, so alignments are the constant 64 and no row tests a
// precision. A zero point tensor must stay below 0x40000 in every operation, even in MM_TT where
// its alignment is free. Accumulation with MM_NT is refused here too, through the last row.
const check kFix8bChecks[] = {
    {149, "L_addr % (get_eu_num(INT8) * get_bytesize(INT8)) == 0", no_L_const,
     [](const mm2_args& a) { return addr_aligned(a.L_addr, 64); }},
    {150, "L_addr >> 18 == 0", no_L_const, [](const mm2_args& a) { return a.L_addr >> 18 == 0; }},
    {153, "R_addr % (get_eu_num(INT8) * get_bytesize(INT8)) == 0", no_R_const,
     [](const mm2_args& a) { return addr_aligned(a.R_addr, 64); }},
    {154, "R_addr >> 18 == 0", no_R_const, [](const mm2_args& a) { return a.R_addr >> 18 == 0; }},
    // One zero point per channel in MM_TT needs no lane alignment.
    {160, "zp_addr % (get_eu_num(INT8) * get_bytesize(INT8)) == 0",
     [](const mm2_args& a) { return !a.is_zp_const && a.mm_op != MM_TT; },
     [](const mm2_args& a) { return addr_aligned(a.zp_addr, 64); }},
    {162, "zp_addr >> 18 == 0", [](const mm2_args& a) { return !a.is_zp_const; },
     [](const mm2_args& a) { return a.zp_addr >> 18 == 0; }},
    {164, "Y_addr % (get_eu_num(INT32) * get_bytesize(INT32)) == 0", nullptr,
     [](const mm2_args& a) { return addr_aligned(a.Y_addr, 64); }},
    {165, "Y_addr >> 18 == 0", nullptr, [](const mm2_args& a) { return a.Y_addr >> 18 == 0; }},
    {167, "!is_L_trans", no_R_trans, [](const mm2_args& a) { return !a.is_L_trans; }},
    {168, "L_sign < (1 << 1) && L_sign >= 0", nullptr,
     [](const mm2_args& a) { return bit_ok(a.L_sign); }},
    {169, "R_sign < (1 << 1) && R_sign >= 0", nullptr,
     [](const mm2_args& a) { return bit_ok(a.R_sign); }},
    {170, "is_zp_const < (1 << 1) && is_zp_const >= 0", nullptr,
     [](const mm2_args& a) { return bit_ok(a.is_zp_const); }},
    {171, "is_L_const < (1 << 1) && is_L_const >= 0", nullptr,
     [](const mm2_args& a) { return bit_ok(a.is_L_const); }},
    {172, "is_R_const < (1 << 1) && is_R_const >= 0", nullptr,
     [](const mm2_args& a) { return bit_ok(a.is_R_const); }},
    {173, "L_row_num < (1 << 16) && L_row_num > 0", nullptr,
     [](const mm2_args& a) { return size_ok(a.L_row_num); }},
    {174, "L_col_num < (1 << 16) && L_col_num > 0", nullptr,
     [](const mm2_args& a) { return size_ok(a.L_col_num); }},
    {175, "R_col_num < (1 << 16) && R_col_num > 0", nullptr,
     [](const mm2_args& a) { return size_ok(a.R_col_num); }},
    {176, "add_result < (1 << 1) && add_result >= 0", nullptr,
     [](const mm2_args& a) { return bit_ok(a.add_result); }},
    {177, "add_result == 0", [](const mm2_args& a) { return a.mm_op == MM_NT; },
     [](const mm2_args& a) { return a.add_result == 0; }},
};

// Common path of both entry points. It takes the arguments by non-const reference because it
// stores the derived operation in them for the checks and the packing.
void* mm2_encode(mm2_args& a, cmd_id_node* node) {
  const char* func = a.fix8b ? "atomic_mm2_fix8b_gen_cmd" : "atomic_mm2_gen_cmd";
  // A transposed L alone ends up as MM_NN here; the !is_L_trans row of either table then refuses
  // it.
  a.mm_op = (a.is_L_trans && a.is_R_trans) ? MM_TT : (a.is_R_trans ? MM_NT : MM_NN);
  if (a.fix8b) {
    run_encoder_checks(__FILE__, func, kFix8bChecks, a);
  } else {
    run_encoder_checks(__FILE__, func, kFloatChecks, a);
    // Accumulation reads the old result as 32-bit values, so a 16-bit result
    // would be read with the wrong width.
    QY_ASSERT_AS_INFO(func, "!add_result || Y_prec == FP32", !a.add_result || a.Y_prec == FP32,
                      "add_result needs an FP32 result (Y_prec %d): the old result is read back "
                      "as 32-bit values",
                      a.Y_prec);
  }

  // The four sizes depend on the operation. The examples below use L_row_num 2, L_col_num 3 and
  // R_col_num 4.
  int dim[4];  // A, B, C, D
  switch (a.mm_op) {
    case MM_NN:
      // Gives 2, 4, 3, 4: the result is 2 x 4 and R is stored as 3 x 4.
      dim[0] = a.L_row_num, dim[1] = a.R_col_num, dim[2] = a.L_col_num, dim[3] = a.R_col_num;
      break;
    case MM_NT:
      // Gives 2, 4, 4, 3: same result shape, but R is stored transposed as 4 x 3.
      dim[0] = a.L_row_num, dim[1] = a.R_col_num, dim[2] = a.R_col_num, dim[3] = a.L_col_num;
      break;
    default:
      // Gives 4, 2, 4, 3: the first two sizes swap against MM_NT, while R is still 4 x 3. Only
      // MM_TT gets here, as mm_op has just three values.
      dim[0] = a.R_col_num, dim[1] = a.L_row_num, dim[2] = a.R_col_num, dim[3] = a.L_col_num;
      break;
  }
  const atomic_profile_t profile = atomic_mm2_get_profile(dim[0], dim[1], dim[2], dim[3], a.mm_op,
                                                          a.fix8b ? INT8 : a.LR_prec, a.add_result);

  using namespace mm2_f;
  // Converts through uint32_t so that a negative int does not fill the upper 32 bits.
  auto u = [](int x) { return static_cast<uint64_t>(static_cast<uint32_t>(x)); };
  // Filled by field name, so the order of the assignments is free; a field that is not assigned
  // stays zero.
  uint64_t v[NUM] = {};
  v[L_SIGN] = u(a.L_sign);
  v[R_SIGN] = u(a.R_sign);
  v[Y_PREC] = u(a.Y_prec);
  v[IS_ZP_CONST] = u(a.is_zp_const);
  // These are the derived sizes, not the caller's row and column counts.
  v[DIM_A] = u(dim[0]);
  v[DIM_B] = u(dim[1]);
  v[DIM_C] = u(dim[2]);
  v[DIM_D] = u(dim[3]);
  v[LR_PREC] = u(a.LR_prec);
  v[IS_L_CONST] = u(a.is_L_const);
  v[IS_R_CONST] = u(a.is_R_const);
  v[ADD_RESULT] = u(a.add_result);
  v[Y_ADDR] = a.Y_addr;
  v[L_ADDR] = a.L_addr;
  v[R_ADDR] = a.R_addr;
  v[ZP_ADDR] = a.zp_addr;
  // Starts empty because the loop ORs each field into place.
  uint64_t pairs[4] = {};
  for (int i = 0; i < NUM; ++i) bdc_field_or(pairs, kFields[i], v[i]);
  // The derived operation goes out as a separate argument, not as one of the fields.
  return atomic_bdc_emit(node, &profile, "MM2", 2, static_cast<uint32_t>(a.mm_op), pairs, 8);
}

}  // namespace

// Float form. The transpose flags only serve to choose the operation and are not packed
// themselves.
extern "C" void* atomic_mm2_gen_cmd(uint32_t L_addr, uint32_t R_addr, uint32_t Y_addr,
                                    int L_row_num, int L_col_num, int R_col_num, int is_L_trans,
                                    int is_R_trans, int is_L_const, int is_R_const, int add_result,
                                    int LR_prec, int Y_prec, cmd_id_node* node) {
  // Zeroing leaves both signs, the zero point address and its constant flag at 0.
  mm2_args a{};
  a.fix8b = false;
  a.L_addr = L_addr, a.R_addr = R_addr, a.Y_addr = Y_addr;
  a.L_row_num = L_row_num, a.L_col_num = L_col_num, a.R_col_num = R_col_num;
  a.is_L_trans = is_L_trans, a.is_R_trans = is_R_trans;
  a.is_L_const = is_L_const, a.is_R_const = is_R_const, a.add_result = add_result;
  a.LR_prec = LR_prec, a.Y_prec = Y_prec;
  return mm2_encode(a, node);
}

// Fixed-point form: adds signs and a zero point to the float form's arguments, and has no
// precision parameters.
extern "C" void* atomic_mm2_fix8b_gen_cmd(uint32_t L_addr, uint32_t R_addr, uint32_t Y_addr,
                                          uint32_t zp_addr, int L_row_num, int L_col_num,
                                          int R_col_num, int is_L_trans, int is_R_trans,
                                          int is_L_const, int is_R_const, int is_zp_const,
                                          int L_sign, int R_sign, int add_result,
                                          cmd_id_node* node) {
  mm2_args a{};
  a.fix8b = true;
  a.L_addr = L_addr, a.R_addr = R_addr, a.Y_addr = Y_addr, a.zp_addr = zp_addr;
  a.L_row_num = L_row_num, a.L_col_num = L_col_num, a.R_col_num = R_col_num;
  a.is_L_trans = is_L_trans, a.is_R_trans = is_R_trans;
  a.is_L_const = is_L_const, a.is_R_const = is_R_const, a.is_zp_const = is_zp_const;
  a.L_sign = L_sign, a.R_sign = R_sign, a.add_result = add_result;
  // 8-bit inputs always give a 32-bit result here, so accumulation needs no separate width test as
  // in the float form.
  a.LR_prec = INT8, a.Y_prec = INT32;
  return mm2_encode(a, node);
}
