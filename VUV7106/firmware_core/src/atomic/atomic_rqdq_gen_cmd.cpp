// Requantise and dequantise encoders: one argument record, check rows shared
// by the four encoders, and one word writer for the long and short forms.
#include "atomic_rqdq_gen_cmd.h"

#include <cstring>

#include "atomic_bdc_emit.h"
#include "bdc_cmd_fields.h"
#include "chip_number.h"
#include "get_atomic_profile.h"
#include "tpu_device.h"

namespace {

// Filled by position in each encoder, so a change in member order must be matched in all the
// initialiser lists. B_addr counts only when B_is_const is 0.
struct rqdq_args {
  uint32_t A_addr, B_addr, R_addr;
  int N, C, H, W, B_is_const, A_sign, R_sign, A_prec, R_prec;
  // The f32 encoders use i2f_mode and f2i_mode, the i32 encoders shift_rd; whatever an encoder
  // does not use is passed as 0.
  int i2f_mode, f2i_mode, shift_rd;
};

using check = encoder_check<rqdq_args>;

bool bit_ok(int v) { return v == 0 || v == 1; }
bool size_ok(int v) { return v < (1 << 16) && v > 0; }
// Accepts 0 to 7, the range of a 3-bit field.
bool mode_ok(int v) { return v < (1 << 3) && v >= 0; }
// 64-byte alignment: 16 times the size of a float.
bool lane_aligned(uint32_t a) { return a % ((1 << 4) * sizeof(float)) == 0; }
// Condition for the two B address rows. With a constant operand B_addr is not used, so any value
// is accepted.
bool table_given(const rqdq_args& a) { return a.B_is_const == 0; }

// Builds a check that reports its own position in this file, so moving a row changes the line it
// reports. The expression must refer to the record as a, the name of the lambda's parameter. Rows
// with a condition that reads the record pass a function such as table_given.
#define ROW(text, when, expr)                                      \
  {                                                                \
    static_cast<short>(__LINE__), text, when,                      \
        [](const rqdq_args& a) { return static_cast<bool>(expr); } \
  }

const check kBIsConst = ROW("B_is_const == 0 || B_is_const == 1", nullptr, bit_ok(a.B_is_const));
const check kRSign = ROW("R_sign == 0 || R_sign == 1", nullptr, bit_ok(a.R_sign));
const check kASign = ROW("A_sign == 0 || A_sign == 1", nullptr, bit_ok(a.A_sign));
const check kShiftRd = ROW("shift_rd < (1 << 3) && shift_rd >= 0", nullptr, mode_ok(a.shift_rd));
const check kRqAPrec =
    ROW("A_prec == INT16 || A_prec == INT32", nullptr, a.A_prec == INT16 || a.A_prec == INT32);
// The whole test sits in the condition: the row applies only to INT32 input with A_sign 0, and
// then always fails. INT16 input of either sign and signed INT32 skip it.
const check kRqSigned32 = {static_cast<short>(__LINE__), "A_sign",
                           [](const rqdq_args& a) { return a.A_prec == INT32 && a.A_sign == 0; },
                           [](const rqdq_args&) { return false; }};
const check kRqRPrec =
    ROW("R_prec == INT8 || R_prec == INT16", nullptr, a.R_prec == INT8 || a.R_prec == INT16);
const check kDqAPrec =
    ROW("A_prec == INT8 || A_prec == INT16", nullptr, a.A_prec == INT8 || a.A_prec == INT16);
const check kN = ROW("N < (1 << 16) && N > 0", nullptr, size_ok(a.N));
const check kC = ROW("C < (1 << 16) && C > 0", nullptr, size_ok(a.C));
const check kH = ROW("H < (1 << 16) && H > 0", nullptr, size_ok(a.H));
const check kW = ROW("W < (1 << 16) && W > 0", nullptr, size_ok(a.W));
const check kI2fRange = ROW("i2f_mode < (1 << 3) && i2f_mode >= 0", nullptr, mode_ok(a.i2f_mode));
const check kF2iRange = ROW("f2i_mode < (1 << 3) && f2i_mode >= 0", nullptr, mode_ok(a.f2i_mode));
// Narrows the range row: the value must lie within 0 to 7 and also not be one of these two modes.
// The i32 encoders apply no such limit to shift_rd.
const check kI2fHalf = ROW("i2f_mode != ROUND_HALF_UP && i2f_mode != ROUND_HALF_DOWN", nullptr,
                           a.i2f_mode != ROUND_HALF_UP && a.i2f_mode != ROUND_HALF_DOWN);
const check kF2iHalf = ROW("f2i_mode != ROUND_HALF_UP && f2i_mode != ROUND_HALF_DOWN", nullptr,
                           a.f2i_mode != ROUND_HALF_UP && a.f2i_mode != ROUND_HALF_DOWN);
const check kAlign =
    ROW("A_addr % ((1<<(4)) * sizeof(float)) == 0 && R_addr % ((1<<(4)) * sizeof(float)) == 0",
        nullptr, lane_aligned(a.A_addr) && lane_aligned(a.R_addr));
// The shift by 18 gives the NPU index. Addresses 0x40000 and 0x7FFC0 both give 1 and pass; 0x80000
// gives 2 and would not match them.
const check kSameNpu =
    ROW("A_addr >> 18 == R_addr >> 18", nullptr, a.A_addr >> 18 == a.R_addr >> 18);
const check kBAlign =
    ROW("B_addr % ((1<<(4)) * sizeof(float)) == 0", table_given, lane_aligned(a.B_addr));
const check kBNpu =
    ROW("B_addr >> 18 == A_addr >> 18", table_given, a.B_addr >> 18 == a.A_addr >> 18);
const check kDqRPrec =
    ROW("R_prec == INT32 || R_prec == INT16", nullptr, a.R_prec == INT32 || a.R_prec == INT16);
// An INT32 result must be signed, while INT16 may have either sign because the condition skips the
// row.
const check kDqSigned32 = {static_cast<short>(__LINE__), "R_sign == 1",
                           [](const rqdq_args& a) { return a.R_prec == INT32; },
                           [](const rqdq_args& a) { return a.R_sign == 1; }};

#undef ROW

// The rows are copied into these arrays, so each named check has to be defined above this point to
// be initialised first.
const check kRqF32Checks[] = {kBIsConst, kRSign,   kASign, kRqAPrec, kRqSigned32, kRqRPrec,
                              kN,        kC,       kH,     kW,       kI2fRange,   kF2iRange,
                              kI2fHalf,  kF2iHalf, kAlign, kSameNpu, kBAlign,     kBNpu};
const check kRqI32Checks[] = {kShiftRd,    kBIsConst, kASign,   kRSign,  kRqAPrec,
                              kRqSigned32, kRqRPrec,  kN,       kC,      kH,
                              kW,          kAlign,    kSameNpu, kBAlign, kBNpu};
// No row for R_prec is needed, since the f32 dequantise encoder always sets it to FP32.
const check kDqF32Checks[] = {kDqAPrec,  kASign,   kBIsConst, kN,       kC,      kH,   kW,
                              kI2fRange, kI2fHalf, kAlign,    kSameNpu, kBAlign, kBNpu};
const check kDqI32Checks[] = {kShiftRd, kBIsConst,   kASign,   kRSign,  kDqAPrec,
                              kDqRPrec, kDqSigned32, kN,       kC,      kH,
                              kW,       kAlign,      kSameNpu, kBAlign, kBNpu};

const char kSource[] = __FILE__;

uint32_t float_bits(float f) {
  uint32_t b;
  // Keeps the bit pattern, so 1.0f gives 0x3F800000 rather than the integer 1.
  std::memcpy(&b, &f, sizeof(b));
  return b;
}

// EU type 0 is the long form with its all-ones lane mask; the others are the
// 8-word short form.
void* rqdq_emit(const rqdq_args& a, int eu_type, uint32_t b_word, uint32_t b_const, int round_modes,
                cmd_id_node* node) {
  // The profile gets the original B_addr and B_is_const, not the words chosen below.
  const atomic_profile_t profile =
      atomic_rqdq_get_profile(a.A_addr, a.B_addr, a.R_addr, a.N, a.C, a.H, a.W, a.B_is_const);
  // With a table, its address takes the place of the first constant and the second is cleared, so
  // the scale, offset, multiplier, shift and zero point passed by the caller have no effect.
  if (a.B_is_const == 0) b_word = a.B_addr, b_const = 0;
  using namespace rqdq_f;
  auto u = [](int x) { return static_cast<uint64_t>(static_cast<uint32_t>(x)); };
  uint64_t v[NUM] = {};
  v[A_SIGN] = u(a.A_sign);
  v[R_SIGN] = u(a.R_sign);
  v[R_PREC] = u(a.R_prec);
  v[B_IS_CONST] = u(a.B_is_const);
  v[A_PREC] = u(a.A_prec);
  v[ROUND_MODES] = u(round_modes);
  v[R_ADDR] = a.R_addr;
  v[A_ADDR] = a.A_addr;
  v[N] = u(a.N);
  v[C] = u(a.C);
  v[H] = u(a.H);
  v[W] = u(a.W);
  v[B_ADDR] = b_word;
  v[B_CONST] = b_const;
  // Sized for the long form, 16 pairs or 32 words. The short form uses only the first four pairs.
  uint64_t pairs[16] = {};
  // Only atomic_rq_f32mode_gen_cmd passes type 0; the other encoders pass 1, 3 and 4.
  const bool long_form = eu_type == 0;
  for (int i = 0; i < NUM; ++i) {
    // Both forms share the field table and the values; only the function that places the bits
    // differs.
    if (long_form)
      bdc_long_field_or(pairs, kFields[i], v[i]);
    else
      bdc_field_or(pairs, kFields[i], v[i]);
  }
  // Assigned after the loop rather than ORed in, so both words end up all ones whatever the fields
  // put there.
  if (long_form) pairs[3] = ~0ull;  // words 6 and 7: every lane
  return atomic_bdc_emit_ex(node, &profile, "RQDQ", 4, static_cast<uint32_t>(eu_type), pairs,
                            long_form ? 32 : 8, long_form ? BDC_EMIT_LONG : 0);
}

}  // namespace

extern "C" void* atomic_rq_f32mode_gen_cmd(uint32_t A_addr, uint32_t B_addr, uint32_t R_addr, int N,
                                           int C, int H, int W, int B_is_const, float scale,
                                           float offset, int A_sign, int R_sign, int A_prec,
                                           int R_prec, int i2f_mode, int f2i_mode,
                                           cmd_id_node* node) {
  // The last three values are i2f_mode, f2i_mode and shift_rd, which this form leaves at 0.
  const rqdq_args a{A_addr, B_addr, R_addr, N,      C,        H,        W, B_is_const,
                    A_sign, R_sign, A_prec, R_prec, i2f_mode, f2i_mode, 0};
  run_encoder_checks(kSource, __func__, kRqF32Checks, a);
  // The two modes share one field, i2f_mode in bits 0 to 2 and f2i_mode above it: modes 1 and 3
  // give 25. The range rows keep them from overlapping.
  return rqdq_emit(a, 0, float_bits(scale), float_bits(offset), i2f_mode | (f2i_mode << 3), node);
}

extern "C" void* atomic_rq_i32mode_gen_cmd(uint32_t A_addr, uint32_t B_addr, uint32_t R_addr, int N,
                                           int C, int H, int W, int B_is_const, int32_t multiplier,
                                           int8_t shift, int16_t zero_point, int A_sign, int R_sign,
                                           int A_prec, int R_prec, int shift_rd,
                                           cmd_id_node* node) {
  const rqdq_args a{A_addr, B_addr, R_addr, N,      C, H, W,       B_is_const,
                    A_sign, R_sign, A_prec, R_prec, 0, 0, shift_rd};
  run_encoder_checks(kSource, __func__, kRqI32Checks, a);
  // The unsigned casts stop a negative shift from spreading into the zero point. Shift -3 with
  // zero point -2 gives 0xFFFE00FD, with bits 8 to 15 left at 0.
  const uint32_t b_const = static_cast<uint8_t>(shift) |
                           (static_cast<uint32_t>(static_cast<uint16_t>(zero_point)) << 16);
  // shift_rd takes the field that holds the two rounding modes in the f32 encoders.
  return rqdq_emit(a, 1, static_cast<uint32_t>(multiplier), b_const, shift_rd, node);
}

extern "C" void* atomic_dq_f32mode_gen_cmd(uint32_t A_addr, uint32_t B_addr, uint32_t R_addr, int N,
                                           int C, int H, int W, int B_is_const, int16_t zero_point,
                                           float scale, int A_sign, int R_sign, int A_prec,
                                           int i2f_mode, cmd_id_node* node) {
  // FP32 is filled in as the result type because the caller cannot choose one.
  const rqdq_args a{A_addr, B_addr, R_addr, N,    C,        H, W, B_is_const,
                    A_sign, R_sign, A_prec, FP32, i2f_mode, 0, 0};
  run_encoder_checks(kSource, __func__, kDqF32Checks, a);
  // The order is reversed from requantise: zero point in the first word, scale in the second. The
  // 16-bit cast makes a zero point of -1 0x0000FFFF, leaving the upper half clear.
  return rqdq_emit(a, 3, static_cast<uint16_t>(zero_point), float_bits(scale), i2f_mode, node);
}

extern "C" void* atomic_dq_i32mode_gen_cmd(uint32_t A_addr, uint32_t B_addr, uint32_t R_addr, int N,
                                           int C, int H, int W, int B_is_const, int16_t zero_point,
                                           int32_t multiplier, int8_t shift, int A_sign, int R_sign,
                                           int A_prec, int R_prec, int shift_rd,
                                           cmd_id_node* node) {
  const rqdq_args a{A_addr, B_addr, R_addr, N,      C, H, W,       B_is_const,
                    A_sign, R_sign, A_prec, R_prec, 0, 0, shift_rd};
  run_encoder_checks(kSource, __func__, kDqI32Checks, a);
  // The shift goes in sign-extended to 16 bits.
  const uint32_t b_word =
      static_cast<uint16_t>(zero_point) |
      (static_cast<uint32_t>(static_cast<uint16_t>(static_cast<int16_t>(shift))) << 16);
  // Zero point 5 with shift -3 makes b_word 0xFFFD0005. Here the shift is in the upper half and
  // the multiplier in the second word, unlike atomic_rq_i32mode_gen_cmd, so the two packings
  // cannot be shared.
  return rqdq_emit(a, 4, b_word, static_cast<uint32_t>(multiplier), shift_rd, node);
}
