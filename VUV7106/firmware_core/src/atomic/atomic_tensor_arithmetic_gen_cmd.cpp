// The eight tensor-arithmetic encoders: thin argument adapters over one
// description table, one check routine and one command writer.
#include "atomic_tensor_arithmetic_gen_cmd.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backend_7104x_api.h"
#include "backend_assert.h"
#include "chip_number.h"
#include "cmd_extent_limits.h"
#include "firmware_profile.h"
#include "gen_cmd_utils.h"
#include "get_atomic_profile.h"
#include "tpu_device.h"

namespace {

// The values index kEncoders through desc_of, so a new kind must be added at the same place in
// both.
enum class ar_kind { two, div, ternary, select, with_round, convert, single, get_first };

// Operand slots of the argument record.
enum { kA = 0, kB = 1, kC = 2, kR = 3 };
// Layout and stride slots (A, B, R).
enum { kLA = 0, kLB = 1, kLR = 2 };

// What sets one public encoder apart from the others, as far as checks and command writer need to
// know. The texts only shape the failure messages, so that these name the parameters as that
// encoder's caller passed them.
struct ar_encoder_desc {
  ar_kind kind;
  const char* func;
  bool has_b;                  // B operand: address, constant flag, layout and strides
  bool has_c;                  // C address and constant flag are arguments (ternary)
  bool check_sign;             // Sign[0] and Sign[1] must be 0 or 1
  const char* prec_text[4];    // how the checks name the precision of A, B, C, R
  const char* layout_text[3];  // how the checks name the layout of A, B, R
  const char* stride_sign;     // ">= 0", or "> 0" where a zero stride is refused
};

constexpr const char* kLayouts3[3] = {"Short_str[0]", "Short_str[1]", "Short_str[2]"};
// Without a B operand, R's layout is the second entry the caller passes. The null in B's slot is
// never printed, because the layout checks skip B when has_b is false.
constexpr const char* kLayouts2[3] = {"Short_str[0]", nullptr, "Short_str[1]"};

// Picks the layout names one by one because an array member cannot be initialised from another
// array.
#define AR_DESC_ROW(kind, func, b, c, s, pa, pb, pc, pr, lay, ss) \
  { kind, func, b, c, s, {pa, pb, pc, pr}, {lay[0], lay[1], lay[2]}, ss }

// Rows stand in the order of ar_kind. Where an encoder fixes the precision or shares one between
// operands, the text repeats the name that applies, such as FP32 for the divide.
const ar_encoder_desc kEncoders[] = {
    AR_DESC_ROW(ar_kind::two, "atomic_tensor_arithmetic_gen_cmd", true, false, true, "Prec[0]",
                "Prec[1]", nullptr, "Prec[2]", kLayouts3, ">= 0"),
    AR_DESC_ROW(ar_kind::div, "atomic_tensor_arithmetic_div_gen_cmd", true, false, false, "FP32",
                "FP32", nullptr, "FP32", kLayouts3, ">= 0"),
    AR_DESC_ROW(ar_kind::ternary, "atomic_tensor_arithmetic_ternary_gen_cmd", true, true, true,
                "Prec[0]", "Prec[1]", "Prec[2]", "Prec[3]", kLayouts3, ">= 0"),
    AR_DESC_ROW(ar_kind::select, "atomic_tensor_arithmetic_select_gen_cmd", true, false, true,
                "Prec[0]", "Prec[0]", nullptr, "Prec[1]", kLayouts3, ">= 0"),
    AR_DESC_ROW(ar_kind::with_round, "atomic_tensor_arithmetic_with_round_gen_cmd", true, false,
                true, "Prec[0]", "Prec[1]", nullptr, "Prec[2]", kLayouts3, ">= 0"),
    AR_DESC_ROW(ar_kind::convert, "atomic_tensor_arithmetic_dtype_convert_gen_cmd", false, false,
                true, "Prec[0]", nullptr, nullptr, "Prec[1]", kLayouts2, ">= 0"),
    AR_DESC_ROW(ar_kind::single, "atomic_tensor_arithmetic_single_opd_gen_cmd", false, false, false,
                "Prec", nullptr, nullptr, "Prec", kLayouts2, ">= 0"),
    AR_DESC_ROW(ar_kind::get_first, "atomic_tensor_arithmetic_get_first_gen_cmd", false, false,
                false, "Prec[0]", nullptr, nullptr, "Prec[1]", kLayouts2, "> 0"),
};
#undef AR_DESC_ROW

const ar_encoder_desc& desc_of(ar_kind kind) { return kEncoders[static_cast<int>(kind)]; }

// Everything one command is built from, in the encoders' common terms.
struct ar_args {
  // For a constant operand the slot holds whatever the caller passed in place of an address, so
  // the address checks skip it.
  uint32_t addr[4] = {0, 0, 0, 0};  // A, B, C, R
  int shape[4] = {0, 0, 0, 0};      // N, C, H, W
  // Borrowed from the caller and read until encode returns. A pointer is followed only when its
  // layout is 2 or more, so it may be null for layout 0.
  const int* stride[3] = {nullptr, nullptr, nullptr};
  int is_const[3] = {0, 0, 0};  // A, B, C
  int layout[3] = {0, 0, 0};    // A, B, R
  // Kept apart from sign below because the two orders differ for the convert encoder, where the
  // second entry describes R and not B.
  int sign_arg[2] = {0, 0};     // the Sign entries as passed
  int prec[4] = {0, 0, 0, 0};   // A, B, C, R as written
  int sign[3] = {0, 0, 0};      // A_sign, B_sign, C_sign as written
  int op = 0;
  int opd_num = 0;
  int round_field = 0;  // round mode, or divide iterations - 1
  int iter = 0;         // divide iterations for the estimator, else 0
};

// Element size as the checks count it: unknown codes count as 4 bytes.
int elem_size(int prec) {
  return prec == INT8 ? 1 : (prec == FP16 || prec == INT16 || prec == BFP16) ? 2 : 4;
}

// Relies on the precision codes running from 0 to 5 in the order of the names; other codes get a
// general text, so a failure message can print a bad code.
const char* prec_name(int prec) {
  static const char* const kNames[] = {"INT8", "FP16", "FP32", "INT16", "INT32", "BFP16"};
  return prec >= 0 && prec < 6 ? kNames[prec] : "an unknown precision";
}

// A check whose condition text is formatted from its operands: the text is
// made only when the check fails, never for the commands that pass.
#define AR_CHECK_FMT(func, ok, ...)                     \
  do {                                                  \
    if (get_atomic_cmodel_assert_enable() && !(ok)) {   \
      char text_[160];                                  \
      std::snprintf(text_, sizeof(text_), __VA_ARGS__); \
      QY_ASSERT_AS(func, text_, false);                 \
    }                                                   \
  } while (0)

// Layout 0 needs the start of a full row of execution units: if get_eu_num gives 16 for a 4-byte
// type, the address must be a multiple of 64. Layout 3 needs only element alignment, which every
// address meets for INT8. Other layouts pass here and are refused by the layout check in
// check_operands.
void check_address(const char* func, const char* name, const char* prec_text, uint32_t addr,
                   int layout, int prec) {
  if (layout == 0) {
    const bool ok = addr % (get_eu_num(static_cast<PREC>(prec)) * elem_size(prec)) == 0;
    AR_CHECK_FMT(func, ok, "%s_addr %% (get_eu_num(%s) * get_bytesize(%s)) == 0", name, prec_text,
                 prec_text);
  } else if (layout == 3 && prec != INT8) {
    const bool ok = addr % elem_size(prec) == 0;
    AR_CHECK_FMT(func, ok, "%s_addr %% get_bytesize(%s) == 0", name, prec_text);
  }
}

// Strides from index `first` on: below 2^18 and of the sign `sign_text` names.
void check_strides(const char* func, const char* name, const int* s, const char* sign_text,
                   bool positive, int first = 0) {
  // A caller that tests the N stride on its own passes 1 for first, and the loop then covers C, H
  // and W.
  for (int i = first; i < 4; ++i) {
    // The largest stride accepted is 262143. The bool decides whether 0 passes, while sign_text is
    // only printed, so the two must agree.
    const bool ok = s[i] < (1 << 18) && (positive ? s[i] > 0 : s[i] >= 0);
    AR_CHECK_FMT(func, ok, "(tensor_%s_stride[%d] < (((int)1) << 18)) && (tensor_%s_stride[%d] %s)",
                 name, i, name, i, sign_text);
  }
}

bool is_select(int op) { return op == AR_SG || op == AR_SE || op == AR_SL; }
bool is_16bit_float(int prec) { return prec == FP16 || prec == BFP16; }

// The operand checks of the encoders, in their order.
void check_operands(const ar_encoder_desc& d, const ar_args& a) {
  // With assertions off nothing below runs, and emit then receives the arguments as they came.
  if (!get_atomic_cmodel_assert_enable()) return;
  const char* f = d.func;
  // Division by 2^18 compares whole blocks: 0x3FFFF lies in block 0 and 0x40000 in block 1, so
  // that pair is refused. Only the single-operand encoder asks for this.
  if (d.kind == ar_kind::single && !a.is_const[kA])
    QY_ASSERT_AS(f, "A_addr / (1<<18) == R_addr / (1<<18)",
                 a.addr[kA] / (1u << 18) == a.addr[kR] / (1u << 18));
  if (!a.is_const[kA])
    check_address(f, "A", d.prec_text[kA], a.addr[kA], a.layout[kLA], a.prec[kA]);
  if (d.has_b && !a.is_const[kB])
    check_address(f, "B", d.prec_text[kB], a.addr[kB], a.layout[kLB], a.prec[kB]);
  // C has neither a layout nor strides in the record, so only its element alignment can be tested;
  // one-byte elements need none.
  if (d.has_c && !a.is_const[kC] && a.prec[kC] != INT8) {
    AR_CHECK_FMT(f, a.addr[kC] % elem_size(a.prec[kC]) == 0, "C_addr %% get_bytesize(%s) == 0",
                 d.prec_text[kC]);
  }
  // R has no constant form, so its address is checked for every encoder.
  check_address(f, "R", d.prec_text[kR], a.addr[kR], a.layout[kLR], a.prec[kR]);

  static const char* const kShapeText[4] = {
      "N < (((int)1) << 16) && (N > 0)", "C < (((int)1) << 16) && (C > 0)",
      "H < (((int)1) << 16) && (H > 0)", "W < (((int)1) << 16) && (W > 0)"};
  for (int i = 0; i < 4; ++i)
    QY_ASSERT_AS(f, kShapeText[i], cmd_extent_limits::extent_fits(a.shape[i]));

  // The flags were already used above as zero or nonzero; here a value such as 2, which counted as
  // constant until now, is refused.
  QY_ASSERT_AS(f, "(A_is_const == 0) || (A_is_const == 1)",
               a.is_const[kA] == 0 || a.is_const[kA] == 1);
  if (d.has_b)
    QY_ASSERT_AS(f, "(B_is_const == 0) || (B_is_const == 1)",
                 a.is_const[kB] == 0 || a.is_const[kB] == 1);
  if (d.has_c)
    QY_ASSERT_AS(f, "(C_is_const == 0) || (C_is_const == 1)",
                 a.is_const[kC] == 0 || a.is_const[kC] == 1);

  // Only 0 and 3 pass. Every later test for a layout of 2 or more therefore means 3 once this has
  // held.
  for (int l = 0; l < 3; ++l) {
    if (l == kLB && !d.has_b) continue;
    AR_CHECK_FMT(f, a.layout[l] == 0 || a.layout[l] == 3, "(%s == 0) || (%s == 3)",
                 d.layout_text[l], d.layout_text[l]);
  }
  if (d.check_sign) {
    QY_ASSERT_AS(f, "(Sign[0] == 0) || (Sign[0] == 1)", a.sign_arg[0] == 0 || a.sign_arg[0] == 1);
    QY_ASSERT_AS(f, "(Sign[1] == 0) || (Sign[1] == 1)", a.sign_arg[1] == 0 || a.sign_arg[1] == 1);
  }

  const int op = a.op;
  // Ties the op to its encoder: the two-operand form refuses the ops that select, single,
  // get_first and convert handle. Ternary, with_round, div and convert have no rule here and fall
  // to the default.
  switch (d.kind) {
    case ar_kind::two:
      QY_ASSERT_AS(
          f, "(op != AR_NOT) && (op != AR_COPY) && (op != AR_COPY_MB) && (op != AR_DATA_CONVERT)",
          op != AR_NOT && op != AR_COPY && op != AR_COPY_MB && op != AR_DATA_CONVERT);
      QY_ASSERT_AS(f, "(op != AR_SG) && (op != AR_SE) && (op != AR_SL) && (op != AR_ABS)",
                   op != AR_SG && op != AR_SE && op != AR_SL && op != AR_ABS);
      QY_ASSERT_AS(f, "(op != AR_GET_FIRST_ZERO) && (op != AR_GET_FIRST_ONE)",
                   op != AR_GET_FIRST_ZERO && op != AR_GET_FIRST_ONE);
      break;
    case ar_kind::select:
      QY_ASSERT_AS(f, "(op == AR_SG) || (op == AR_SE) || (op == AR_SL)", is_select(op));
      break;
    case ar_kind::single:
      QY_ASSERT_AS(f, "(op == AR_NOT) || (op == AR_COPY) || (op == AR_COPY_MB) || (op == AR_ABS)",
                   op == AR_NOT || op == AR_COPY || op == AR_COPY_MB || op == AR_ABS);
      // Copying over batches needs explicit strides for R, because its N stride is held to an
      // exact value further down; under layout 0 that test would be skipped.
      if (op == AR_COPY_MB) QY_ASSERT_AS(f, "Short_str[1] == 3", a.layout[kLR] == 3);
      break;
    case ar_kind::get_first:
      QY_ASSERT_AS(f, "(op == AR_GET_FIRST_ZERO) || (op == AR_GET_FIRST_ONE)",
                   op == AR_GET_FIRST_ZERO || op == AR_GET_FIRST_ONE);
      QY_ASSERT_AS(f, "(Prec[0] == INT32) || (Prec[0] == INT16) || (Prec[0] == INT8)",
                   a.prec[kA] == INT32 || a.prec[kA] == INT16 || a.prec[kA] == INT8);
      QY_ASSERT_AS(f, "(Prec[1] == INT32) || (Prec[1] == INT16) || (Prec[1] == INT8)",
                   a.prec[kR] == INT32 || a.prec[kR] == INT16 || a.prec[kR] == INT8);
      // The result may be narrower than the source but not wider: INT16 into INT8 passes, INT8
      // into INT16 does not.
      QY_ASSERT_AS(f, "get_bytesize(Prec[1]) <= get_bytesize(Prec[0])",
                   elem_size(a.prec[kR]) <= elem_size(a.prec[kA]));
      break;
    default:
      break;
  }

  // Must match the "> 0" in the get_first row, whose text is what a failure prints.
  const bool positive = d.kind == ar_kind::get_first;
  const bool copy_mb = d.kind == ar_kind::single && op == AR_COPY_MB;
  if (a.layout[kLA] >= 2) {
    if (copy_mb) {
      // A zero N stride makes every batch of the result read the same batch of A. The generic
      // stride check then starts from index 1, since index 0 is settled here.
      QY_ASSERT_AS(f, "tensor_A_stride[0] == 0", a.stride[kLA][0] == 0);
      check_strides(f, "A", a.stride[kLA], ">= 0", false, 1);
    } else {
      check_strides(f, "A", a.stride[kLA], d.stride_sign, positive);
    }
  }
  if (d.has_b && a.layout[kLB] >= 2) check_strides(f, "B", a.stride[kLB], d.stride_sign, positive);
  if (a.layout[kLR] >= 2) {
    if (copy_mb) {
      // The distance between batches of R is fixed at 2^18 / 8 = 32768 bytes, counted in elements:
      // 32768 for INT8, 16384 for FP16 and 8192 for FP32.
      QY_ASSERT_AS(f, "tensor_R_stride[0] == (((1<<18) >> 3) / get_bytesize(Prec))",
                   a.stride[kLR][0] == ((1 << 18) >> 3) / elem_size(a.prec[kR]));
      check_strides(f, "R", a.stride[kLR], ">= 0", false, 1);
    } else {
      check_strides(f, "R", a.stride[kLR], d.stride_sign, positive);
    }
  }

  switch (d.kind) {
    // The command stores iter - 1, so the accepted values 1 to 4 are written as 0 to 3.
    case ar_kind::div:
      QY_ASSERT_AS(f, "(iter == 1) || (iter == 2) || (iter == 3) || (iter == 4)",
                   a.iter >= 1 && a.iter <= 4);
      break;
    case ar_kind::select:
      // An INT8 result takes one byte and so can never be wider than A, which leaves only the
      // other precisions to compare.
      if (a.prec[kR] != INT8)
        QY_ASSERT_AS(f, "get_bytesize(Prec[1]) <= get_bytesize(Prec[0])",
                     elem_size(a.prec[kR]) <= elem_size(a.prec[kA]));
      break;
    case ar_kind::convert:
      // The two 16-bit float formats cannot be converted into each other directly, in either
      // direction; going from one of them to the same format is not refused here.
      if (a.prec[kA] == FP16) QY_ASSERT_AS(f, "Prec[1] != BFP16", a.prec[kR] != BFP16);
      if (a.prec[kA] == BFP16) QY_ASSERT_AS(f, "Prec[1] != FP16", a.prec[kR] != FP16);
      break;
    case ar_kind::single:
      if (op == AR_NOT)
        QY_ASSERT_AS(f, "(Prec == INT32) || (Prec == INT16) || (Prec == INT8)",
                     a.prec[kA] == INT32 || a.prec[kA] == INT16 || a.prec[kA] == INT8);
      break;
    default:
      break;
  }
}

// Commands the checks above let through but the C model could not compute
// soundly: results never written, or elements read and written at a width
// other than the one their buffers hold.
void check_computable(const ar_encoder_desc& d, const ar_args& a) {
  // Follows the same switch as check_operands, so both groups of checks are on or off together.
  if (!get_atomic_cmodel_assert_enable()) return;
  const char* f = d.func;
  static const char* const kSlot[4] = {"A", "B", "C", "R"};
  for (int s = 0; s < 4; ++s) {
    // Select counts C as used although has_c is false: its selected value sits in C's slot and
    // takes R's precision. For the one-operand encoders only A and R are tested.
    const bool used = s == kA || s == kR || (s == kB && d.has_b) ||
                      (s == kC && (d.kind == ar_kind::ternary || d.kind == ar_kind::select));
    if (used)
      QY_ASSERT_AS_INFO(f, "prec is one of INT8, FP16, FP32, INT16, INT32, BFP16",
                        a.prec[s] >= INT8 && a.prec[s] <= BFP16,
                        "precision code %d of %s is not a precision of the chip", a.prec[s],
                        kSlot[s]);
  }
  const int op = a.op;
  // The message looks up the op's name only after a range test, since an op outside the table is
  // one of the cases reported here.
  QY_ASSERT_AS_INFO(f, "ar_op_defined(op, A_prec)", ar_op_defined(op, a.prec[kA]),
                    "op %d (%s) computes nothing for A of precision %s", op,
                    op >= 0 && op < kArOpNum ? kArOps[op].name : "not an AR op",
                    prec_name(a.prec[kA]));
  // A conversion is meant to change the element format, so the width rules below do not apply to
  // it.
  if (op == AR_DATA_CONVERT) return;
  // A constant operand has no buffer whose element width could disagree, so only tensors count for
  // the width rules.
  const bool b_tensor = a.opd_num > 1 && d.has_b && !a.is_const[kB];
  const bool c_tensor = a.opd_num > 2 && d.has_c && !a.is_const[kC];
  // Everything that is not of the integer class is settled inside this block and returns, so the
  // rules after it concern integer A alone.
  if (ar_prec_class(a.prec[kA]) != AR_CLS_INT) {
    // The float loop reads B and writes R in A's format.
    if (b_tensor)
      QY_ASSERT_AS_INFO(f, "get_bytesize(B_prec) == get_bytesize(A_prec)",
                        elem_size(a.prec[kB]) == elem_size(a.prec[kA]),
                        "float op with A %s reads B (%s) in A's format", prec_name(a.prec[kA]),
                        prec_name(a.prec[kB]));
    // Select is exempt because its result follows its own precision, already held to A's width or
    // less by check_operands.
    if (!is_select(op))
      QY_ASSERT_AS_INFO(f, "get_bytesize(R_prec) == get_bytesize(A_prec)",
                        elem_size(a.prec[kR]) == elem_size(a.prec[kA]),
                        "float op with A %s writes R (%s) in A's format", prec_name(a.prec[kA]),
                        prec_name(a.prec[kR]));
    return;
  }
  // These ops write each element at A's width. They are excused from the integer rule for R and
  // held to equal widths instead, so an INT16 source may be copied into an FP16 buffer.
  const bool at_a_width = op == AR_NOT || op == AR_COPY || op == AR_ABS || op == AR_AND ||
                          op == AR_OR || op == AR_XOR || op == AR_COPY_MB;
  // The integer loop moves 16-bit float codes of R as 32-bit elements.
  if (!is_select(op) && op != AR_ROTATE && !at_a_width)
    QY_ASSERT_AS_INFO(f, "R_prec is an integer precision", !is_16bit_float(a.prec[kR]),
                      "integer op writes R as %s", prec_name(a.prec[kR]));
  if (b_tensor)
    QY_ASSERT_AS_INFO(f, "B_prec is an integer precision", !is_16bit_float(a.prec[kB]),
                      "integer op reads B as %s", prec_name(a.prec[kB]));
  if (c_tensor && !is_select(op))
    QY_ASSERT_AS_INFO(f, "C_prec is an integer precision", !is_16bit_float(a.prec[kC]),
                      "integer op reads C as %s", prec_name(a.prec[kC]));
  // These write R at A's width (rotation reads A at R's width).
  if (at_a_width || op == AR_ROTATE)
    QY_ASSERT_AS_INFO(f, "get_bytesize(R_prec) == get_bytesize(A_prec)",
                      elem_size(a.prec[kR]) == elem_size(a.prec[kA]),
                      "%s moves elements of A (%s) into R (%s) unconverted", kArOps[op].name,
                      prec_name(a.prec[kA]), prec_name(a.prec[kR]));
  if (op == AR_MAC)
    QY_ASSERT_AS_INFO(f, "R_prec != INT8", a.prec[kR] != INT8,
                      "integer AR_MAC accumulates into a 16- or 32-bit R");
  // The shape is tested here because the batch count is fixed by the op: with N 2, four batches
  // would still be written.
  if (op == AR_COPY_MB)
    QY_ASSERT_AS_INFO(f, "N == 4", a.shape[0] == 4,
                      "integer AR_COPY_MB writes exactly four batches, N is %d", a.shape[0]);
  // c_tensor is true only when C is an operand and not constant, which leaves the ternary encoder
  // as the only one through which this op can pass.
  if (op == AR_CLAMP)
    QY_ASSERT_AS_INFO(f, "A, C and R are INT8 and C is a per-channel tensor",
                      a.prec[kA] == INT8 && a.prec[kR] == INT8 && a.prec[kC] == INT8 && c_tensor,
                      "AR_CLAMP takes INT8 A and R and a per-channel INT8 pair of bounds in C");
}

// ORs value into the words from bit `where` unmasked, as the chip tools do:
// an oversize value spills into the next fields.
void or_bits(uint32_t* words, uint32_t where, uint32_t value) {
  // Widening to 64 bits keeps what crosses a word boundary. The value 0x1000 at bit 21 becomes bit
  // 33, so word 0 gets nothing and word 1 gets its bit 1.
  const uint64_t v = static_cast<uint64_t>(value) << (where % 32);
  words[where / 32] |= static_cast<uint32_t>(v);
  // Bits beyond the last word are dropped, which keeps the write inside the array. As bits are
  // only ever added, the words must start at zero and each field be written once.
  if (where / 32 + 1 < AR_SHORT_CMD_WORDS) words[where / 32 + 1] |= static_cast<uint32_t>(v >> 32);
}

// Turns checked arguments into one command: fill the fields, pack the strides, estimate the cost
// into the node, obtain the ids, assemble the words, then store or model them as switched on.
void* emit(const ar_encoder_desc& d, const ar_args& a, cmd_id_node* node) {
  // The node takes the profile and supplies the command ids, so it is tested before anything
  // touches it.
  QY_CHECK_ALWAYS(node != nullptr, "%s needs a cmd_id_node", d.func);
  // Zero is the value sent for whatever is not assigned, such as the strides of an operand with
  // layout 0.
  uint32_t f[AR_FIELD_NUM] = {};
  // The casts keep the bit pattern, so a negative argument would arrive as a large unsigned
  // number; the range checks are what prevent that.
  f[AR_FIELD_op] = static_cast<uint32_t>(a.op);
  f[AR_FIELD_A_is_const] = static_cast<uint32_t>(a.is_const[kA]);
  f[AR_FIELD_B_is_const] = static_cast<uint32_t>(a.is_const[kB]);
  f[AR_FIELD_C_is_const] = static_cast<uint32_t>(a.is_const[kC]);
  f[AR_FIELD_opd_num] = static_cast<uint32_t>(a.opd_num);
  f[AR_FIELD_A_prec] = static_cast<uint32_t>(a.prec[kA]);
  f[AR_FIELD_B_prec] = static_cast<uint32_t>(a.prec[kB]);
  f[AR_FIELD_C_prec] = static_cast<uint32_t>(a.prec[kC]);
  f[AR_FIELD_R_prec] = static_cast<uint32_t>(a.prec[kR]);
  f[AR_FIELD_A_sign] = static_cast<uint32_t>(a.sign[0]);
  f[AR_FIELD_B_sign] = static_cast<uint32_t>(a.sign[1]);
  f[AR_FIELD_C_sign] = static_cast<uint32_t>(a.sign[2]);
  f[AR_FIELD_A_short_str] = static_cast<uint32_t>(a.layout[kLA]);
  f[AR_FIELD_B_short_str] = static_cast<uint32_t>(a.layout[kLB]);
  f[AR_FIELD_R_short_str] = static_cast<uint32_t>(a.layout[kLR]);
  // Holds the rounding mode for ternary, with_round and convert, iter - 1 for the divide, and 0
  // for the other encoders.
  f[AR_FIELD_round_mode] = static_cast<uint32_t>(a.round_field);
  f[AR_FIELD_N] = static_cast<uint32_t>(a.shape[0]);
  f[AR_FIELD_C] = static_cast<uint32_t>(a.shape[1]);
  f[AR_FIELD_H] = static_cast<uint32_t>(a.shape[2]);
  f[AR_FIELD_W] = static_cast<uint32_t>(a.shape[3]);
  f[AR_FIELD_A_addr] = a.addr[kA];
  f[AR_FIELD_B_addr] = a.addr[kB];
  f[AR_FIELD_C_addr] = a.addr[kC];
  f[AR_FIELD_R_addr] = a.addr[kR];
  // Rows follow the layout slots A, B, R and columns the order N, C, H, W of the stride arrays;
  // the loop below depends on both.
  static const AR_FIELD kStrideFields[3][4] = {
      {AR_FIELD_A_n_stride_lo, AR_FIELD_A_c_stride_lo, AR_FIELD_A_h_stride, AR_FIELD_A_w_stride},
      {AR_FIELD_B_n_stride_lo, AR_FIELD_B_c_stride_lo, AR_FIELD_B_h_stride, AR_FIELD_B_w_stride},
      {AR_FIELD_R_n_stride_lo, AR_FIELD_R_c_stride_lo, AR_FIELD_R_h_stride, AR_FIELD_R_w_stride}};
  for (int l = 0; l < 3; ++l) {
    // The one-operand encoders leave B's stride pointer null, so B must be passed over before it
    // is read.
    if (l == kLB && !d.has_b) continue;
    if (a.layout[l] < 2) continue;
    const int* s = a.stride[l];
    // Strides go into the command in packed form. The estimator further down is given the packed H
    // and W fields, so this loop has to run before it.
    const ar_stride_fields p =
        ar_pack_strides(static_cast<uint32_t>(s[0]), static_cast<uint32_t>(s[1]),
                        static_cast<uint32_t>(s[2]), static_cast<uint32_t>(s[3]));
    f[kStrideFields[l][0]] = p.n_lo;
    f[kStrideFields[l][1]] = p.c_lo;
    f[kStrideFields[l][2]] = p.h_field;
    f[kStrideFields[l][3]] = p.w_field;
  }

  // A constant operand has no address: -1 never matches the result's.
  const bool ac = a.is_const[kA] != 0, bc = d.has_b && a.is_const[kB] != 0;
  // Without a B operand the estimator gets layout 0, address 0 and A's precision in B's place. A
  // constant A or B also reports layout 0, whatever layout the caller passed, while the command
  // itself keeps the passed one.
  const atomic_profile_t profile = atomic_ar_get_profile(
      a.shape[0], a.shape[1], a.shape[2], a.shape[3], static_cast<int>(f[AR_FIELD_R_h_stride]),
      static_cast<int>(f[AR_FIELD_R_w_stride]), a.layout[kLR],
      static_cast<int>(f[AR_FIELD_A_h_stride]), static_cast<int>(f[AR_FIELD_A_w_stride]),
      ac ? 0 : a.layout[kLA], static_cast<int>(f[AR_FIELD_B_h_stride]),
      static_cast<int>(f[AR_FIELD_B_w_stride]), d.has_b && !bc ? a.layout[kLB] : 0,
      ac ? 0xFFFFFFFFu : a.addr[kA],
      !d.has_b ? 0u
      : bc     ? 0xFFFFFFFFu
               : a.addr[kB],
      a.addr[kR], a.prec[kA], d.has_b ? a.prec[kB] : a.prec[kA], a.prec[kR], a.iter, a.op);
  std::memcpy(&node->profile, &profile, sizeof(profile));
  // The cycle count is also kept on its own in the node, beside the copied profile, so the two
  // have to be set together.
  node->cur_cmd_cycle = profile.cycles;
  // Clears the whole name first, so a reused node keeps no tail of a longer earlier name after the
  // two letters.
  std::memset(node->op_name, 0, sizeof(node->op_name));
  std::strcpy(node->op_name, "AR");

  gen_cmd_t* g = bd_gen_cmd();
  // This call owns the buffer until the free near the end; the store and the C model read it
  // before that.
  g->cmd = g->cmd_buf();
  uint32_t ids[2] = {0, 0};
  // Must come before the header is assembled, since the header takes its two ids from the node.
  g->cmd_id_proc(ids, node);

  // Built locally from zero because or_bits can set bits but not clear them.
  uint32_t words[AR_SHORT_CMD_WORDS] = {};
  or_bits(words, 0, 1);  // short form
  // The first id has bits 1 to 20 and the second bits 21 to 40, so each must stay below 2^20: an
  // id of 2^20 placed at bit 1 would set bit 21, the lowest bit of its neighbour.
  or_bits(words, 1, node->bd_cmd_id);
  or_bits(words, 21, node->gdma_cmd_id);
  or_bits(words, 41, AR_TASK_TYPE);
  or_bits(words, 55, 1);  // wait enable
  // kArFields is read by AR_FIELD value, so its rows must keep the order of that enumeration.
  for (int i = 0; i < AR_FIELD_NUM; ++i) or_bits(words, kArFields[i].short_bit, f[i]);
  // The command buffer is written only once every field is merged, because a field may straddle
  // two words.
  for (int i = 0; i < AR_SHORT_CMD_WORDS; ++i) g->cmd_write(g->cmd, i, words[i]);

  // Storing and running the C model are independent; with both off, the command is still built,
  // and the node still gets its ids and cost.
  if (get_store_cmd_enable()) store_cmd(g->cmd, ENGINE_BD);
  engine_order_label(node->id_prefix);
  if (get_atomic_cmodel_enable()) cmodel_call_atomic(get_cur_nodechip_idx(), g->cmd, ENGINE_BD);
  std::free(g->cmd);
  // Leaves no pointer to the freed buffer in the descriptor.
  g->cmd = nullptr;
  return profile_time_begin_set_node(node, ENGINE_BD);
}

// Common path of all eight encoders. check_computable comes second because it judges only what the
// argument rules of check_operands let through.
void* encode(ar_kind kind, const ar_args& a, cmd_id_node* node) {
  const ar_encoder_desc& d = desc_of(kind);
  check_operands(d, a);
  check_computable(d, a);
  return emit(d, a, node);
}

// Fills the operands common to the encoders with A and R.
ar_args one_operand_args(uint32_t A_addr, uint32_t R_addr, int N, int C, int H, int W,
                         const int* sa, const int* sr, int A_is_const, const int* Short_str) {
  // Members not set here keep their defaults: signs, rounding and iterations 0, and B and C not
  // constant. Precision and op are left for the encoder to fill in.
  ar_args a;
  a.addr[kA] = A_addr;
  a.addr[kR] = R_addr;
  a.shape[0] = N;
  a.shape[1] = C;
  a.shape[2] = H;
  a.shape[3] = W;
  a.stride[kLA] = sa;
  a.stride[kLR] = sr;
  a.is_const[kA] = A_is_const;
  // Expects exactly two layouts, A's and then R's; a list that also holds B's has to be reduced
  // first, as two_operand_args does.
  a.layout[kLA] = Short_str[0];
  a.layout[kLR] = Short_str[1];
  a.opd_num = 1;
  return a;
}

// The same with B, whose layout sits between A's and R's in Short_str.
ar_args two_operand_args(uint32_t A_addr, uint32_t B_addr, uint32_t R_addr, int N, int C, int H,
                         int W, const int* sa, const int* sb, const int* sr, int A_is_const,
                         int B_is_const, const int* Short_str) {
  // Drops the middle entry: from {0, 3, 0}, A and R get 0 and B gets the 3 further down. The local
  // array may go out of scope afterwards, since one_operand_args copies its values.
  const int a_r_layouts[2] = {Short_str[0], Short_str[2]};
  ar_args a = one_operand_args(A_addr, R_addr, N, C, H, W, sa, sr, A_is_const, a_r_layouts);
  a.addr[kB] = B_addr;
  a.stride[kLB] = sb;
  a.is_const[kB] = B_is_const;
  a.layout[kLB] = Short_str[1];
  // Replaces the count of 1 set by one_operand_args; encoders with a third operand raise it again.
  a.opd_num = 2;
  return a;
}

// Records the signs both as passed, for the checks, and as written to the command for A and B. C's
// sign stays 0. The convert encoder fills its signs itself, because its second entry is not B's.
void set_signs(ar_args* a, const int* Sign) {
  a->sign_arg[0] = Sign[0];
  a->sign_arg[1] = Sign[1];
  a->sign[0] = Sign[0];
  a->sign[1] = Sign[1];
}

}  // namespace

// Takes three entries each from Short_str and Prec, in the order A, B, R, and two from Sign for A
// and B. There is no rounding argument, so that field is sent as 0.
extern "C" void* atomic_tensor_arithmetic_gen_cmd(
    uint32_t A_addr, uint32_t B_addr, uint32_t R_addr, int N, int C, int H, int W,
    const int* tensor_A_stride, const int* tensor_B_stride, const int* tensor_R_stride,
    int A_is_const, int B_is_const, const int* Short_str, const int* Sign, const int* Prec, int op,
    cmd_id_node* node) {
  ar_args a = two_operand_args(A_addr, B_addr, R_addr, N, C, H, W, tensor_A_stride, tensor_B_stride,
                               tensor_R_stride, A_is_const, B_is_const, Short_str);
  set_signs(&a, Sign);
  a.prec[kA] = Prec[0];
  a.prec[kB] = Prec[1];
  a.prec[kR] = Prec[2];
  a.op = op;
  return encode(ar_kind::two, a, node);
}

extern "C" void* atomic_tensor_arithmetic_div_gen_cmd(
    uint32_t A_addr, uint32_t B_addr, uint32_t R_addr, int N, int C, int H, int W,
    const int* tensor_A_stride, const int* tensor_B_stride, const int* tensor_R_stride,
    int A_is_const, int B_is_const, const int* Short_str, int iter, cmd_id_node* node) {
  ar_args a = two_operand_args(A_addr, B_addr, R_addr, N, C, H, W, tensor_A_stride, tensor_B_stride,
                               tensor_R_stride, A_is_const, B_is_const, Short_str);
  // The divide works in FP32 only, so precision is not an argument and no sign is asked for.
  a.prec[kA] = a.prec[kB] = a.prec[kR] = FP32;
  a.op = AR_DIV;
  // The plain count goes to the checks and the estimator; the command gets one less, so iter 3 is
  // written as 2.
  a.iter = iter;
  a.round_field = iter - 1;
  return encode(ar_kind::div, a, node);
}

// Prec has four entries in the order A, B, C, R, but Short_str only three, since C comes without
// layout or strides.
extern "C" void* atomic_tensor_arithmetic_ternary_gen_cmd(
    uint32_t A_addr, uint32_t B_addr, uint32_t C_addr, uint32_t R_addr, int N, int C, int H, int W,
    const int* tensor_A_stride, const int* tensor_B_stride, const int* tensor_R_stride,
    int A_is_const, int B_is_const, int C_is_const, const int* Short_str, const int* Sign,
    const int* Prec, int op, int round_mode, cmd_id_node* node) {
  ar_args a = two_operand_args(A_addr, B_addr, R_addr, N, C, H, W, tensor_A_stride, tensor_B_stride,
                               tensor_R_stride, A_is_const, B_is_const, Short_str);
  set_signs(&a, Sign);
  a.addr[kC] = C_addr;
  a.is_const[kC] = C_is_const;
  a.prec[kA] = Prec[0];
  a.prec[kB] = Prec[1];
  a.prec[kC] = Prec[2];
  a.prec[kR] = Prec[3];
  a.op = op;
  // The count matters beyond the command field: check_computable treats C as a tensor only when it
  // is above 2.
  a.opd_num = 3;
  a.round_field = round_mode;
  return encode(ar_kind::ternary, a, node);
}

extern "C" void* atomic_tensor_arithmetic_select_gen_cmd(
    uint32_t A_addr, uint32_t B_addr, uint32_t select_val, uint32_t R_addr, int N, int C, int H,
    int W, const int* tensor_A_stride, const int* tensor_B_stride, const int* tensor_R_stride,
    int A_is_const, int B_is_const, const int* Short_str, const int* Sign, const int* Prec, int op,
    cmd_id_node* node) {
  ar_args a = two_operand_args(A_addr, B_addr, R_addr, N, C, H, W, tensor_A_stride, tensor_B_stride,
                               tensor_R_stride, A_is_const, B_is_const, Short_str);
  set_signs(&a, Sign);
  // The value to select travels in C's address field, and the constant flag marks it as a value
  // and not an address.
  a.addr[kC] = select_val;
  a.is_const[kC] = 1;
  // Prec has two entries: the compared operands share the first, and the selected value shares the
  // second with the result. With {FP32, INT16}, A and B are FP32 while C and R are INT16.
  a.prec[kA] = a.prec[kB] = Prec[0];
  a.prec[kC] = a.prec[kR] = Prec[1];
  a.op = op;
  a.opd_num = 3;
  return encode(ar_kind::select, a, node);
}

// Differs from the plain two-operand encoder in passing a rounding mode and in having no list of
// refused ops in check_operands; check_computable still tests the op against A's precision.
extern "C" void* atomic_tensor_arithmetic_with_round_gen_cmd(
    uint32_t A_addr, uint32_t B_addr, uint32_t R_addr, int N, int C, int H, int W,
    const int* tensor_A_stride, const int* tensor_B_stride, const int* tensor_R_stride,
    int A_is_const, int B_is_const, const int* Short_str, const int* Sign, const int* Prec, int op,
    int round_mode, cmd_id_node* node) {
  ar_args a = two_operand_args(A_addr, B_addr, R_addr, N, C, H, W, tensor_A_stride, tensor_B_stride,
                               tensor_R_stride, A_is_const, B_is_const, Short_str);
  set_signs(&a, Sign);
  a.prec[kA] = Prec[0];
  a.prec[kB] = Prec[1];
  a.prec[kR] = Prec[2];
  a.op = op;
  a.round_field = round_mode;
  return encode(ar_kind::with_round, a, node);
}

extern "C" void* atomic_tensor_arithmetic_dtype_convert_gen_cmd(
    uint32_t A_addr, uint32_t R_addr, int N, int C, int H, int W, const int* tensor_A_stride,
    const int* tensor_R_stride, int A_is_const, const int* Short_str, const int* Sign,
    const int* Prec, int round_mode, cmd_id_node* node) {
  ar_args a = one_operand_args(A_addr, R_addr, N, C, H, W, tensor_A_stride, tensor_R_stride,
                               A_is_const, Short_str);
  // Both signs are recorded for the 0 or 1 check, which runs for this encoder too.
  a.sign_arg[0] = Sign[0];
  a.sign_arg[1] = Sign[1];
  a.sign[0] = Sign[0];
  a.sign[2] = Sign[1];  // R's signedness travels as C_sign
  a.prec[kA] = Prec[0];
  a.prec[kR] = Prec[1];
  // The op is fixed, and it also ends check_computable early, so A and R may have different
  // widths.
  a.op = AR_DATA_CONVERT;
  a.round_field = round_mode;
  return encode(ar_kind::convert, a, node);
}

// Sign and Prec are plain values here, as A and R share one precision.
extern "C" void* atomic_tensor_arithmetic_single_opd_gen_cmd(
    uint32_t A_addr, uint32_t R_addr, int N, int C, int H, int W, const int* tensor_A_stride,
    const int* tensor_R_stride, int A_is_const, const int* Short_str, int Sign, int Prec, int op,
    cmd_id_node* node) {
  ar_args a = one_operand_args(A_addr, R_addr, N, C, H, W, tensor_A_stride, tensor_R_stride,
                               A_is_const, Short_str);
  // Only the written sign is set: check_sign is off in this encoder's row, so sign_arg is not
  // looked at.
  a.sign[0] = Sign;
  a.prec[kA] = a.prec[kR] = Prec;
  a.op = op;
  return encode(ar_kind::single, a, node);
}

// Takes no signs, so the sign fields stay 0. It is the one encoder that refuses a zero stride, and
// it needs integer A and R with R no wider than A.
extern "C" void* atomic_tensor_arithmetic_get_first_gen_cmd(
    uint32_t A_addr, uint32_t R_addr, int N, int C, int H, int W, const int* tensor_A_stride,
    const int* tensor_R_stride, int A_is_const, const int* Short_str, const int* Prec, int op,
    cmd_id_node* node) {
  ar_args a = one_operand_args(A_addr, R_addr, N, C, H, W, tensor_A_stride, tensor_R_stride,
                               A_is_const, Short_str);
  a.prec[kA] = Prec[0];
  a.prec[kR] = Prec[1];
  a.op = op;
  return encode(ar_kind::get_first, a, node);
}
