// Tensor-engine matrix-multiply wrappers of the kernel interface: the MM
// command (FP32, integer with a result shift, quantised int8; matrices cut
// into W-wide pieces over the lanes) and the MM2 command (FP16/BFP16 and
// 8-bit with a zero point; one row per lane, optional transposes and
// constant operands). The MM2 families are tables of rows over one routine.
#include <cstdint>
#include <cstring>
#include <string>

// Failures report the kernel interface's one source.
#define QY_ASSERT_SOURCE "VUV7106/firmware_core/src/atomic/tpu_kernel.cpp"

#include "atomic_mm_gen_cmd.h"
#include "backend_7104x_api.h"
#include "backend_assert.h"
#include "tpu_kernel.h"

namespace {

// Encodes matrix products, one tensor-engine command per call. The entry points pack their
// arguments into a small shape or form struct and hand it to a routine shared by their family.
// That routine checks the types where there is a choice, derives the command's rows, columns and
// flags, calls the encoder and then runs check_bdc_overflow. A constant operand travels as its 32
// bits in the slot that otherwise holds an address, and a flag tells the two apart. The public
// function's name, and where needed its argument names, are passed down as text for the check
// messages.
#define KERNEL_CHECK QY_API_ASSERT_AS

// Precision codes are type codes without their lowest bit, so one comparison accepts the signed
// and the unsigned type of that width.
constexpr int kPrecInt8 = DT_INT8 >> 1;
constexpr int kPrecInt16 = DT_INT16 >> 1;

// Piece widths of the constant left operands.
constexpr int kFp32ConstW = 16;
// int8_mm accepts only 8-bit left operands, so one width serves; the int_mm constants can have
// other precisions and get their width from tpu_eu_num.
constexpr int kInt8ConstW = 64;

// Bit 0 of a type code is its sign and the bits above are its precision: a code of 5 would give
// sign 1 and precision 2.
inline int sign_of(data_type_t t) { return static_cast<int>(t) & 1; }
inline int prec_of(data_type_t t) { return static_cast<int>(t) >> 1; }
inline cmd_id_node* bdc_node() { return get_bdc_cmd_id_node(); }

// Pieces of `width` that hold `cols` columns; 0 columns give 0 pieces, which
// the encoder refuses. A zero width is the encoder's to refuse as well.
int pieces(int cols, int width) { return cols <= 0 || width <= 0 ? 0 : (cols - 1) / width + 1; }

// A check whose condition text names the caller's own argument.
void check_named(const char* func, const char* before, const char* name, const char* after,
                 bool ok) {
  // Returning first means the message is joined only for a failing check.
  if (ok) return;
  // With the name C_dtype between "PRECISION(" and ") == INT8" the message reads
  // PRECISION(C_dtype) == INT8. The string has to stay a named local, because the check receives a
  // bare pointer into it.
  const std::string text = std::string(before) + name + after;
  KERNEL_CHECK(func, text.c_str(), false);
}

// The MM command's shape: L as stored (rows x cols in pieces of L_W), R and Y
// in pieces of R_W. A transposed L is stored K x M; the command wants M, K.
struct MmShape {
  // Filled by position in the entry points. These five fields are all ints, so swapping two of
  // them there would still compile and send wrong sizes.
  int L_row_num, L_col_num, R_col_num, L_W, R_W;
  bool L_trans;
  // For a transposed L stored as 3 x 5 the command gets 5 rows and 3 columns; without
  // transposition it gets 3 and 5.
  int cmd_rows() const { return L_trans ? L_col_num : L_row_num; }
  int cmd_cols() const { return L_trans ? L_row_num : L_col_num; }
  // Pieces follow the stored columns, not cmd_cols(), so the transpose flag does not change them:
  // 100 columns at L_W 16 give 99 / 16 + 1 = 7 pieces, and 96 columns give exactly 6.
  int L_C() const { return pieces(L_col_num, L_W); }
  // Serves R and Y together: both have R_col_num columns cut at R_W, and the command carries one
  // width and one count for the pair.
  int R_C() const { return pieces(R_col_num, R_W); }
};

// Copies the bit pattern instead of converting the value: 1.0f becomes 0x3F800000, where a cast
// would give 1.
uint32_t float_bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof(b));
  return b;
}

// L is an address, or the constant's bits when L_const is set. There is no type argument to check,
// since this command form is FP32 throughout.
void fp32_mm(uint32_t Y, uint32_t L, bool L_const, uint32_t R, uint32_t bias_addr, const MmShape& s,
             bool has_bias, bool add_result) {
  // The encoder's bias flag is inverted, 1 standing for no bias. Without a bias the address is
  // forced to 0, so whatever the caller left in bias_addr does not reach the command.
  atomic_mm_gen_cmd(L, R, Y, has_bias ? bias_addr : 0, s.L_W, s.L_C(), s.R_W, s.R_C(), s.cmd_rows(),
                    s.cmd_cols(), s.L_trans ? 1 : 0, L_const ? 1 : 0, has_bias ? 0 : 1,
                    add_result ? 1 : 0, bdc_node());
  check_bdc_overflow();
}

// Only the precisions must match, not the signs: INT8 with UINT8 passes, INT8 with INT16 does not.
void int_mm_checks(const char* func, const char* left_name, data_type_t left_dtype,
                   data_type_t right_dtype) {
  // left_name is C_dtype in the constant forms and left_dtype in the others, so the message
  // matches the caller's own signature.
  check_named(func, "tpu_is_data_type_int(", left_name, ")", tpu_is_data_type_int(left_dtype));
  KERNEL_CHECK(func, "tpu_is_data_type_int(right_dtype)", tpu_is_data_type_int(right_dtype));
  check_named(func, "PRECISION(", left_name, ") == PRECISION(right_dtype)",
              prec_of(left_dtype) == prec_of(right_dtype));
}

// shift: the constant count's byte, or the per-channel tensor's address.
void int_mm(const char* func, const char* left_name, uint32_t Y, uint32_t L, bool L_const,
            uint32_t R, uint32_t shift, bool shift_const, const MmShape& s, data_type_t left_dtype,
            data_type_t right_dtype, ROUND_MODE round_mode) {
  // The check has to precede the encoder call, which sends a single precision, the left one, on
  // behalf of both operands.
  int_mm_checks(func, left_name, left_dtype, right_dtype);
  // shift uses one slot for both of its meanings and shift_const tells the encoder which one
  // applies, so value and flag must be changed together. The two signs are sent separately because
  // they may differ.
  atomic_mm_int_gen_cmd(L, R, Y, shift, s.L_W, s.L_C(), s.R_W, s.R_C(), s.cmd_rows(), s.cmd_cols(),
                        s.L_trans ? 1 : 0, L_const ? 1 : 0, shift_const ? 1 : 0,
                        sign_of(left_dtype), sign_of(right_dtype), prec_of(left_dtype),
                        static_cast<int>(round_mode), bdc_node());
  check_bdc_overflow();
}

// Filled by position as well. Neighbours of the same type, such as lshift and rshift or the three
// bools, could be exchanged in a caller without a compile error.
struct QuantArgs {
  data_type_t output_dtype, left_dtype, right_dtype, bias_dtype;
  uint8_t lshift, rshift;
  bool has_bias, add_result, do_relu;
};

// Unlike int_mm, this family has an output type argument, and its legal sign follows from the
// inputs and flags. Widths are fixed: 8 bits for left and right, 16 for a bias, 8 or 16 for the
// output.
void int8_mm(const char* func, const char* left_name, uint32_t Y, uint32_t L, bool L_const,
             uint32_t R, uint32_t bias_addr, const MmShape& s, const QuantArgs& q) {
  KERNEL_CHECK(func, "PRECISION(output_dtype) == INT8 || PRECISION(output_dtype) == INT16",
               prec_of(q.output_dtype) == kPrecInt8 || prec_of(q.output_dtype) == kPrecInt16);
  // One signed input is enough to make the product signed: UINT8 with INT8 gives 0 | 1 = 1.
  const int lr_sign = sign_of(q.left_dtype) | sign_of(q.right_dtype);
  // do_relu takes precedence over the bias rule: the output must then be unsigned whatever the
  // input signs, as a ReLU result is never negative. Otherwise the output sign must equal the OR
  // of the input signs, with the bias included if there is one. UINT8 by UINT8 thus needs an
  // unsigned output, but adding an INT16 bias makes that a signed one. The chain has no braces, so
  // KERNEL_CHECK must expand to a single statement or the else would lose its if.
  if (q.do_relu)
    KERNEL_CHECK(func, "!SIGN(output_dtype)", sign_of(q.output_dtype) == 0);
  else if (q.has_bias)
    check_named(func, "SIGN(output_dtype) == (SIGN(", left_name,
                ") | SIGN(right_dtype) | SIGN(bias_dtype))",
                sign_of(q.output_dtype) == (lr_sign | sign_of(q.bias_dtype)));
  else
    check_named(func, "SIGN(output_dtype) == (SIGN(", left_name, ") | SIGN(right_dtype))",
                sign_of(q.output_dtype) == lr_sign);
  // The width tests come after the sign tests, so a left type that is wrong in both respects meets
  // the sign message first.
  check_named(func, "PRECISION(", left_name, ") == INT8", prec_of(q.left_dtype) == kPrecInt8);
  KERNEL_CHECK(func, "PRECISION(right_dtype) == INT8", prec_of(q.right_dtype) == kPrecInt8);
  // Without a bias, bias_dtype is not checked at all. Its sign bit still goes to the encoder
  // below, next to the flag that says there is no bias.
  if (q.has_bias)
    KERNEL_CHECK(func, "PRECISION(bias_dtype) == INT16", prec_of(q.bias_dtype) == kPrecInt16);
  // The operand precisions are not sent, because the checks above have fixed them at 8 bits; the
  // output's precision is, as it may be either of two.
  atomic_mm_quant_gen_cmd(L, R, Y, q.has_bias ? bias_addr : 0, s.L_W, s.L_C(), s.R_W, s.R_C(),
                          s.cmd_rows(), s.cmd_cols(), s.L_trans ? 1 : 0, L_const ? 1 : 0,
                          sign_of(q.left_dtype), sign_of(q.right_dtype), sign_of(q.bias_dtype),
                          q.has_bias ? 0 : 1, q.lshift, q.rshift, q.add_result ? 1 : 0,
                          q.do_relu ? 1 : 0, prec_of(q.output_dtype), bdc_node());
  check_bdc_overflow();
}

// ---- MM2 ----

enum Mm2Mode { NN, NT, TT };

// One MM2 row: its mode and which operand (if any) is a constant.
struct Mm2Form {
  // NN sends the transpose flags 0 and 0, NT sends 0 and 1, TT sends 1 and 1. There is no mode for
  // transposing L alone.
  Mm2Mode mode;
  // Both false means two tensors. The constant rows set exactly one of them, so two constants
  // never meet in one command.
  bool L_const, R_const;
};

// The command's L sizes: the TT forms describe L as stored (K x M).
void mm2_sizes(Mm2Mode mode, int L_row_num, int L_col_num, int* rows, int* cols) {
  *rows = mode == TT ? L_col_num : L_row_num;
  *cols = mode == TT ? L_row_num : L_col_num;
}

// L and R each hold an address or a constant's bits, as f says. One type, lr_dtype, covers both
// operands, and dtype_name is the caller's name for it.
void fp_mm2(const char* func, const char* dtype_name, const Mm2Form& f, uint32_t Y, uint32_t L,
            uint32_t R, int L_row_num, int L_col_num, int R_col_num, data_type_t output_dtype,
            data_type_t lr_dtype, bool add_result) {
  // Tested before the input type itself. Together the two checks let FP16 inputs give FP16 or FP32
  // and BFP16 inputs give BFP16 or FP32, but never turn one 16-bit format into the other.
  check_named(func, "output_dtype == DT_FP32 || output_dtype == ", dtype_name, "",
              output_dtype == DT_FP32 || output_dtype == lr_dtype);
  const std::string n(dtype_name);
  // The joined text is a temporary that lives until the end of this statement, long enough for
  // check_named to copy it. It is put together on each call, whether the check passes or not.
  check_named(func, "", dtype_name, (" == DT_FP16 || " + n + " == DT_BFP16").c_str(),
              lr_dtype == DT_FP16 || lr_dtype == DT_BFP16);
  int rows, cols;
  // In TT mode an L given as 3 x 5 yields rows 5 and cols 3, while NN and NT pass 3 and 5 through.
  // R_col_num goes to the encoder as given in all modes.
  mm2_sizes(f.mode, L_row_num, L_col_num, &rows, &cols);
  // The second transpose flag tests for anything other than NN, so a mode added to the enum would
  // count as having R transposed unless this line is changed too.
  atomic_mm2_gen_cmd(L, R, Y, rows, cols, R_col_num, f.mode == TT ? 1 : 0, f.mode != NN ? 1 : 0,
                     f.L_const ? 1 : 0, f.R_const ? 1 : 0, add_result ? 1 : 0, prec_of(lr_dtype),
                     prec_of(output_dtype), bdc_node());
  check_bdc_overflow();
}

// zp holds the zero point's bits or the address of a tensor, as zp_const says. There is no output
// type argument, and the argument names for the messages are worked out here instead of being
// passed in.
void zp_mm2(const char* func, const Mm2Form& f, uint32_t Y, uint32_t L, uint32_t R, uint32_t zp,
            bool zp_const, int L_row_num, int L_col_num, int R_col_num, data_type_t left_dtype,
            data_type_t right_dtype, bool add_result) {
  // With L constant the messages speak of C_dtype and right_zp_dtype, with R constant of
  // left_dtype and C_zp_dtype, and with two tensors of left_dtype and right_zp_dtype. Renaming a
  // type argument in the tables below means changing it here as well.
  const char* left_name = f.L_const ? "C_dtype" : "left_dtype";
  const char* right_name = f.R_const ? "C_zp_dtype" : "right_zp_dtype";
  const std::string l(left_name), r(right_name);
  check_named(func, "", left_name, (" == DT_INT8 || " + l + " == DT_UINT8").c_str(),
              left_dtype == DT_INT8 || left_dtype == DT_UINT8);
  check_named(func, "", right_name, (" == DT_INT8 || " + r + " == DT_UINT8").c_str(),
              right_dtype == DT_INT8 || right_dtype == DT_UINT8);
  int rows, cols;
  mm2_sizes(f.mode, L_row_num, L_col_num, &rows, &cols);
  // Only two signs are sent, left and right; the zero point gets none of its own.
  atomic_mm2_fix8b_gen_cmd(L, R, Y, zp, rows, cols, R_col_num, f.mode == TT ? 1 : 0,
                           f.mode != NN ? 1 : 0, f.L_const ? 1 : 0, f.R_const ? 1 : 0,
                           zp_const ? 1 : 0, sign_of(left_dtype), sign_of(right_dtype),
                           add_result ? 1 : 0, bdc_node());
  check_bdc_overflow();
}

}  // namespace

extern "C" {

// ===================== FP32 MM =====================

void tpu_bdc_fp32_mm(uint32_t Y_addr, uint32_t L_addr, uint32_t R_addr, uint32_t bias_addr,
                     int L_row_num, int L_col_num, int R_col_num, int L_tensor_W, int R_tensor_W,
                     bool has_bias, bool add_result) {
  // The closing false in the shape is L_trans, so rows and columns reach the command as given.
  fp32_mm(Y_addr, L_addr, false, R_addr, bias_addr,
          MmShape{L_row_num, L_col_num, R_col_num, L_tensor_W, R_tensor_W, false}, has_bias,
          add_result);
}

void tpu_bdc_fp32_mm_L_trans(uint32_t Y_addr, uint32_t L_addr, uint32_t R_addr, uint32_t bias_addr,
                             int L_row_num, int L_col_num, int R_col_num, int L_tensor_W,
                             int R_tensor_W, bool has_bias, bool add_result) {
  // Only L_trans differs from the plain form. L_row_num and L_col_num describe L as it lies in
  // memory and are swapped on the way into the command.
  fp32_mm(Y_addr, L_addr, false, R_addr, bias_addr,
          MmShape{L_row_num, L_col_num, R_col_num, L_tensor_W, R_tensor_W, true}, has_bias,
          add_result);
}

void tpu_bdc_fp32_mm_L_const(uint32_t Y_addr, uint32_t R_addr, uint32_t bias_addr, float C,
                             int L_row_num, int L_col_num, int R_col_num, int R_tensor_W,
                             bool has_bias, bool add_result) {
  // The bits of C take the L slot and the true after them marks them as a constant. A constant has
  // no stored width, so kFp32ConstW supplies one: 40 columns make 39 / 16 + 1 = 3 pieces.
  fp32_mm(Y_addr, float_bits(C), true, R_addr, bias_addr,
          MmShape{L_row_num, L_col_num, R_col_num, kFp32ConstW, R_tensor_W, false}, has_bias,
          add_result);
}

// ===================== Integer MM with a result shift =====================

void tpu_bdc_int_mm(uint32_t Y_addr, uint32_t L_addr, uint32_t R_addr, int L_row_num, int L_col_num,
                    int R_col_num, int L_tensor_W, int R_tensor_W, data_type_t left_dtype,
                    data_type_t right_dtype, int8_t shift, ROUND_MODE round_mode) {
  // The cast keeps a negative shift within one byte: -3 becomes 0xFD. Widened straight to uint32_t
  // it would be 0xFFFFFFFD and fill the upper bits of the slot as well.
  int_mm(__func__, "left_dtype", Y_addr, L_addr, false, R_addr, static_cast<uint8_t>(shift), true,
         MmShape{L_row_num, L_col_num, R_col_num, L_tensor_W, R_tensor_W, false}, left_dtype,
         right_dtype, round_mode);
}

void tpu_bdc_int_mm_L_trans(uint32_t Y_addr, uint32_t L_addr, uint32_t R_addr, int L_row_num,
                            int L_col_num, int R_col_num, int L_tensor_W, int R_tensor_W,
                            data_type_t left_dtype, data_type_t right_dtype, int8_t shift,
                            ROUND_MODE round_mode) {
  // The shift is cut to a byte as in tpu_bdc_int_mm; only the true that closes the shape is
  // different.
  int_mm(__func__, "left_dtype", Y_addr, L_addr, false, R_addr, static_cast<uint8_t>(shift), true,
         MmShape{L_row_num, L_col_num, R_col_num, L_tensor_W, R_tensor_W, true}, left_dtype,
         right_dtype, round_mode);
}

void tpu_bdc_int_mm_L_const(uint32_t Y_addr, uint32_t R_addr, scalar32_t C, int L_row_num,
                            int L_col_num, int R_col_num, int R_tensor_W, data_type_t C_dtype,
                            data_type_t right_dtype, int8_t shift, ROUND_MODE round_mode) {
  // C.u32 hands over all 32 bits whatever C_dtype is; the encoder learns the type from the sign
  // and precision sent along. The piece width depends on C_dtype too, so the same L_col_num can
  // give different piece counts for different types.
  int_mm(__func__, "C_dtype", Y_addr, C.u32, true, R_addr, static_cast<uint8_t>(shift), true,
         MmShape{L_row_num, L_col_num, R_col_num, tpu_eu_num(C_dtype), R_tensor_W, false}, C_dtype,
         right_dtype, round_mode);
}

void tpu_bdc_int_pcs_mm(uint32_t Y_addr, uint32_t L_addr, uint32_t R_addr, uint32_t shift_addr,
                        int L_row_num, int L_col_num, int R_col_num, int L_tensor_W, int R_tensor_W,
                        data_type_t left_dtype, data_type_t right_dtype, ROUND_MODE round_mode) {
  // shift_addr stays a full 32-bit address, so it must not get the byte cast of the constant
  // forms. The false after it marks it as a tensor.
  int_mm(__func__, "left_dtype", Y_addr, L_addr, false, R_addr, shift_addr, false,
         MmShape{L_row_num, L_col_num, R_col_num, L_tensor_W, R_tensor_W, false}, left_dtype,
         right_dtype, round_mode);
}

void tpu_bdc_int_pcs_mm_L_trans(uint32_t Y_addr, uint32_t L_addr, uint32_t R_addr,
                                uint32_t shift_addr, int L_row_num, int L_col_num, int R_col_num,
                                int L_tensor_W, int R_tensor_W, data_type_t left_dtype,
                                data_type_t right_dtype, ROUND_MODE round_mode) {
  // Combines the shift tensor with the swapped L sizes; int_mm treats the two as independent
  // flags.
  int_mm(__func__, "left_dtype", Y_addr, L_addr, false, R_addr, shift_addr, false,
         MmShape{L_row_num, L_col_num, R_col_num, L_tensor_W, R_tensor_W, true}, left_dtype,
         right_dtype, round_mode);
}

void tpu_bdc_int_pcs_mm_L_const(uint32_t Y_addr, uint32_t R_addr, uint32_t shift_addr, scalar32_t C,
                                int L_row_num, int L_col_num, int R_col_num, int R_tensor_W,
                                data_type_t C_dtype, data_type_t right_dtype,
                                ROUND_MODE round_mode) {
  // Two slots change their meaning at once: L holds constant bits, marked true, and shift holds an
  // address, marked false.
  int_mm(__func__, "C_dtype", Y_addr, C.u32, true, R_addr, shift_addr, false,
         MmShape{L_row_num, L_col_num, R_col_num, tpu_eu_num(C_dtype), R_tensor_W, false}, C_dtype,
         right_dtype, round_mode);
}

// ===================== Quantised int8 MM =====================

void tpu_bdc_int8_mm(uint32_t Y_addr, uint32_t L_addr, uint32_t R_addr, uint32_t bias_addr,
                     int L_row_num, int L_col_num, int R_col_num, int L_tensor_W, int R_tensor_W,
                     data_type_t output_dtype, data_type_t left_dtype, data_type_t right_dtype,
                     data_type_t bias_dtype, uint8_t lshift, uint8_t rshift, bool has_bias,
                     bool add_result, bool do_relu) {
  // The braced values follow the field order of QuantArgs, so a field added in the middle of the
  // struct has to be added at the same place in all three callers.
  int8_mm(__func__, "left_dtype", Y_addr, L_addr, false, R_addr, bias_addr,
          MmShape{L_row_num, L_col_num, R_col_num, L_tensor_W, R_tensor_W, false},
          QuantArgs{output_dtype, left_dtype, right_dtype, bias_dtype, lshift, rshift, has_bias,
                    add_result, do_relu});
}

void tpu_bdc_int8_mm_L_trans(uint32_t Y_addr, uint32_t L_addr, uint32_t R_addr, uint32_t bias_addr,
                             int L_row_num, int L_col_num, int R_col_num, int L_tensor_W,
                             int R_tensor_W, data_type_t output_dtype, data_type_t left_dtype,
                             data_type_t right_dtype, data_type_t bias_dtype, uint8_t lshift,
                             uint8_t rshift, bool has_bias, bool add_result, bool do_relu) {
  // Transposition touches only the shape; the type and sign rules are those of the plain form.
  int8_mm(__func__, "left_dtype", Y_addr, L_addr, false, R_addr, bias_addr,
          MmShape{L_row_num, L_col_num, R_col_num, L_tensor_W, R_tensor_W, true},
          QuantArgs{output_dtype, left_dtype, right_dtype, bias_dtype, lshift, rshift, has_bias,
                    add_result, do_relu});
}

void tpu_bdc_int8_mm_L_const(uint32_t Y_addr, uint32_t R_addr, uint32_t bias_addr, scalar32_t C,
                             int L_row_num, int L_col_num, int R_col_num, int R_tensor_W,
                             data_type_t output_dtype, data_type_t C_dtype, data_type_t right_dtype,
                             data_type_t bias_dtype, uint8_t lshift, uint8_t rshift, bool has_bias,
                             bool add_result, bool do_relu) {
  // C_dtype fills the left_dtype field, so the constant must be 8-bit and takes part in the sign
  // rule like a tensor would. At kInt8ConstW, 65 columns need 64 / 64 + 1 = 2 pieces.
  int8_mm(__func__, "C_dtype", Y_addr, C.u32, true, R_addr, bias_addr,
          MmShape{L_row_num, L_col_num, R_col_num, kInt8ConstW, R_tensor_W, false},
          QuantArgs{output_dtype, C_dtype, right_dtype, bias_dtype, lshift, rshift, has_bias,
                    add_result, do_relu});
}

// ===================== FP16/BFP16 MM2 =====================

// Rows: function, mode, and add_result or false (the NT forms have no
// add_result argument and always pass 0). The constant rows add whether the
// constant is L (else R) and the name of their type argument.
#define TPU_BDC_FP_MM_TENSOR_LIST(X)  \
  X(tpu_bdc_fp_mm, NN, add_result)    \
  X(tpu_bdc_fp_mm_R_trans, NT, false) \
  X(tpu_bdc_fp_mm_all_trans, TT, add_result)

// A constant in NT mode exists for L only, while NN and TT have a row for either side.
#define TPU_BDC_FP_MM_CONST_LIST(X)                                       \
  X(tpu_bdc_fp_mm_L_const, NN, true, right_C_dtype, add_result)           \
  X(tpu_bdc_fp_mm_R_const, NN, false, left_C_dtype, add_result)           \
  X(tpu_bdc_fp_mm_L_const_R_trans, NT, true, right_C_dtype, false)        \
  X(tpu_bdc_fp_mm_L_const_all_trans, TT, true, right_C_dtype, add_result) \
  X(tpu_bdc_fp_mm_R_const_all_trans, TT, false, left_C_dtype, add_result)

// The last column of a row is used twice: as an expression in the fp_mm2 call, and pasted onto
// TPU_MM_ADD_PARAM_ to shape the parameter list. So tpu_bdc_fp_mm_R_trans ends at left_right_dtype
// and passes the literal false.
#define TPU_BDC_DEFINE_FP_MM(name, mode, add)                                                \
  void name(uint32_t Y_addr, uint32_t L_addr, uint32_t R_addr, int L_row_num, int L_col_num, \
            int R_col_num, data_type_t output_dtype,                                         \
            data_type_t left_right_dtype TPU_MM_ADD_PARAM_##add) {                           \
    fp_mm2(#name, "left_right_dtype", Mm2Form{mode, false, false}, Y_addr, L_addr, R_addr,   \
           L_row_num, L_col_num, R_col_num, output_dtype, left_right_dtype, add);            \
  }

// The tensor operand comes second; the constant takes the other side.
#define TPU_BDC_DEFINE_FP_MM_CONST(name, mode, l_const, dtype_name, add)                           \
  void name(uint32_t Y_addr, uint32_t X_addr, scalar32_t C, int L_row_num, int L_col_num,          \
            int R_col_num, data_type_t output_dtype,                                               \
            data_type_t dtype_name TPU_MM_ADD_PARAM_##add) {                                       \
    fp_mm2(#name, #dtype_name, Mm2Form{mode, l_const, !l_const}, Y_addr, l_const ? C.u32 : X_addr, \
           l_const ? X_addr : C.u32, L_row_num, L_col_num, R_col_num, output_dtype, dtype_name,    \
           add);                                                                                   \
  }

// The comma belongs to the expansion, so the empty version still leaves a well-formed parameter
// list. Both macros must exist before the lists are expanded, not before the definitions that
// mention them, and they stay defined past this family because the 8-bit one pastes the same
// names.
#define TPU_MM_ADD_PARAM_add_result , bool add_result
#define TPU_MM_ADD_PARAM_false

// The functions come into being here, so a search for one of their names leads to the tables. As
// an example, tpu_bdc_fp_mm_R_const has false in its constant column: it builds Mm2Form{NN, false,
// true}, sends X_addr as L and C.u32 as R, and its type check speaks of left_C_dtype.
TPU_BDC_FP_MM_TENSOR_LIST(TPU_BDC_DEFINE_FP_MM)
TPU_BDC_FP_MM_CONST_LIST(TPU_BDC_DEFINE_FP_MM_CONST)
#undef TPU_BDC_DEFINE_FP_MM
#undef TPU_BDC_DEFINE_FP_MM_CONST

// ===================== 8-bit MM2 with a zero point =====================

// Rows as above; the constant rows name both type arguments. The zero
// point is a constant (zp_val) or, in the pc forms, a tensor at zp_addr.
#define TPU_BDC_ZP_MM_TENSOR_LIST(X)       \
  X(tpu_bdc_int8_zp_mm, NN, add_result)    \
  X(tpu_bdc_int8_zp_mm_R_trans, NT, false) \
  X(tpu_bdc_int8_zp_mm_all_trans, TT, add_result)

#define TPU_BDC_ZP_MM_CONST_LIST(X)                                                      \
  X(tpu_bdc_int8_zp_mm_L_const, NN, true, C_dtype, right_zp_dtype, add_result)           \
  X(tpu_bdc_int8_zp_mm_R_const, NN, false, left_dtype, C_zp_dtype, add_result)           \
  X(tpu_bdc_int8_zp_mm_L_const_R_trans, NT, true, C_dtype, right_zp_dtype, false)        \
  X(tpu_bdc_int8_zp_mm_L_const_all_trans, TT, true, C_dtype, right_zp_dtype, add_result) \
  X(tpu_bdc_int8_zp_mm_R_const_all_trans, TT, false, left_dtype, C_zp_dtype, add_result)

#define TPU_BDC_PC_ZP_MM_TENSOR_LIST(X)       \
  X(tpu_bdc_int8_pc_zp_mm, NN, add_result)    \
  X(tpu_bdc_int8_pc_zp_mm_R_trans, NT, false) \
  X(tpu_bdc_int8_pc_zp_mm_all_trans, TT, add_result)

#define TPU_BDC_PC_ZP_MM_CONST_LIST(X)                                                      \
  X(tpu_bdc_int8_pc_zp_mm_L_const, NN, true, C_dtype, right_zp_dtype, add_result)           \
  X(tpu_bdc_int8_pc_zp_mm_R_const, NN, false, left_dtype, C_zp_dtype, add_result)           \
  X(tpu_bdc_int8_pc_zp_mm_L_const_R_trans, NT, true, C_dtype, right_zp_dtype, false)        \
  X(tpu_bdc_int8_pc_zp_mm_L_const_all_trans, TT, true, C_dtype, right_zp_dtype, add_result) \
  X(tpu_bdc_int8_pc_zp_mm_R_const_all_trans, TT, false, left_dtype, C_zp_dtype, add_result)

#define TPU_BDC_DEFINE_ZP_MM(name, mode, add)                                                    \
  void name(uint32_t Y_addr, uint32_t L_addr, uint32_t R_addr, scalar32_t zp_val, int L_row_num, \
            int L_col_num, int R_col_num, data_type_t left_dtype,                                \
            data_type_t right_zp_dtype TPU_MM_ADD_PARAM_##add) {                                 \
    zp_mm2(#name, Mm2Form{mode, false, false}, Y_addr, L_addr, R_addr, zp_val.u32, true,         \
           L_row_num, L_col_num, R_col_num, left_dtype, right_zp_dtype, add);                    \
  }

#define TPU_BDC_DEFINE_ZP_MM_CONST(name, mode, l_const, left_name, right_name, add)                \
  void name(uint32_t Y_addr, uint32_t X_addr, scalar32_t C, scalar32_t zp_val, int L_row_num,      \
            int L_col_num, int R_col_num, data_type_t left_name,                                   \
            data_type_t right_name TPU_MM_ADD_PARAM_##add) {                                       \
    zp_mm2(#name, Mm2Form{mode, l_const, !l_const}, Y_addr, l_const ? C.u32 : X_addr,              \
           l_const ? X_addr : C.u32, zp_val.u32, true, L_row_num, L_col_num, R_col_num, left_name, \
           right_name, add);                                                                       \
  }

#define TPU_BDC_DEFINE_PC_ZP_MM(name, mode, add)                                                  \
  void name(uint32_t Y_addr, uint32_t L_addr, uint32_t R_addr, uint32_t zp_addr, int L_row_num,   \
            int L_col_num, int R_col_num, data_type_t left_dtype,                                 \
            data_type_t right_zp_dtype TPU_MM_ADD_PARAM_##add) {                                  \
    zp_mm2(#name, Mm2Form{mode, false, false}, Y_addr, L_addr, R_addr, zp_addr, false, L_row_num, \
           L_col_num, R_col_num, left_dtype, right_zp_dtype, add);                                \
  }

// The per-channel constant forms take (zp_addr, C), the other family (C, zp_val).
#define TPU_BDC_DEFINE_PC_ZP_MM_CONST(name, mode, l_const, left_name, right_name, add)           \
  void name(uint32_t Y_addr, uint32_t X_addr, uint32_t zp_addr, scalar32_t C, int L_row_num,     \
            int L_col_num, int R_col_num, data_type_t left_name,                                 \
            data_type_t right_name TPU_MM_ADD_PARAM_##add) {                                     \
    zp_mm2(#name, Mm2Form{mode, l_const, !l_const}, Y_addr, l_const ? C.u32 : X_addr,            \
           l_const ? X_addr : C.u32, zp_addr, false, L_row_num, L_col_num, R_col_num, left_name, \
           right_name, add);                                                                     \
  }

TPU_BDC_ZP_MM_TENSOR_LIST(TPU_BDC_DEFINE_ZP_MM)
TPU_BDC_ZP_MM_CONST_LIST(TPU_BDC_DEFINE_ZP_MM_CONST)
TPU_BDC_PC_ZP_MM_TENSOR_LIST(TPU_BDC_DEFINE_PC_ZP_MM)
TPU_BDC_PC_ZP_MM_CONST_LIST(TPU_BDC_DEFINE_PC_ZP_MM_CONST)
#undef TPU_BDC_DEFINE_ZP_MM
#undef TPU_BDC_DEFINE_ZP_MM_CONST
#undef TPU_BDC_DEFINE_PC_ZP_MM
#undef TPU_BDC_DEFINE_PC_ZP_MM_CONST
#undef TPU_MM_ADD_PARAM_add_result
#undef TPU_MM_ADD_PARAM_false

}  // extern "C"
