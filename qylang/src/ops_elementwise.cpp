/*
 * Defines the operator functions for activations, binary and scalar arithmetic, shifts, strided
 * operations, quantisation, reductions and more. Each one gathers its tensors into input and
 * output lists, constructs a builder on the stack and calls build() once, directly or through a
 * small run_ helper. What sets the operators of a family apart is mostly the op code, the flags
 * and the argument order they hand over, so those positional arguments are the part to change with
 * care. The assertions at the top tie the op codes to the core compiler's at compile time, and no
 * state is kept between calls.
 */
#include "ops_elementwise.h"

#include "active_builder.h"
#include "arg_builder.h"
#include "binary_builder.h"
#include "binary_scalar_builder.h"
#include "binary_shift_builder.h"
#include "cast_builder.h"
#include "dequant_fp_builder.h"
#include "dequant_int_builder.h"
#include "elementwise_shift_builder.h"
#include "hw_avg_builder.h"
#include "hw_mul_builder.h"
#include "prelu_int_builder.h"
#include "qycompiler_utils.h"
#include "reduce_builder.h"
#include "relu_int_builder.h"
#include "requant_fp_builder.h"
#include "requant_int_builder.h"
#include "shift_int_builder.h"
#include "softmax_builder.h"
#include "softmax_int_builder.h"
#include "stride_calculate_builder.h"
#include "stridecalc_v2_builder.h"

// The builders hand these codes to the core compiler unchanged: each must
// be the core's code of the same name.
#define QYLANG_CORE_CODE(scope, name) \
  static_assert(static_cast<int>(qylang::name) == static_cast<int>(scope::name), #name);
// The activation codes are compared with those in namespace qycompiler. The binary and reduce
// codes pass an empty scope, which turns scope::name into ::name, the global enum. A mismatch
// stops the build with the code's name as the message.
QYLANG_CORE_CODE(qycompiler, ACTIVE_TANH)
QYLANG_CORE_CODE(qycompiler, ACTIVE_SIGMOID)
QYLANG_CORE_CODE(qycompiler, ACTIVE_RELU)
QYLANG_CORE_CODE(qycompiler, ACTIVE_EXP)
QYLANG_CORE_CODE(qycompiler, ACTIVE_ELU)
QYLANG_CORE_CODE(qycompiler, ACTIVE_SQRT)
QYLANG_CORE_CODE(qycompiler, ACTIVE_SQUARE)
QYLANG_CORE_CODE(qycompiler, ACTIVE_RSQRT)
QYLANG_CORE_CODE(qycompiler, ACTIVE_ABSVAL)
QYLANG_CORE_CODE(qycompiler, ACTIVE_LN)
QYLANG_CORE_CODE(qycompiler, ACTIVE_ROUND)
QYLANG_CORE_CODE(qycompiler, ACTIVE_CEIL)
QYLANG_CORE_CODE(qycompiler, ACTIVE_FLOOR)
QYLANG_CORE_CODE(qycompiler, ACTIVE_SIN)
QYLANG_CORE_CODE(qycompiler, ACTIVE_COS)
QYLANG_CORE_CODE(qycompiler, ACTIVE_IS_FINITE)
QYLANG_CORE_CODE(qycompiler, ACTIVE_MISH)
QYLANG_CORE_CODE(qycompiler, ACTIVE_SWISH)
QYLANG_CORE_CODE(qycompiler, ACTIVE_HSWISH)
QYLANG_CORE_CODE(qycompiler, ACTIVE_SILU)
QYLANG_CORE_CODE(qycompiler, ACTIVE_ARCSIN)
QYLANG_CORE_CODE(qycompiler, ACTIVE_ARCCOS)
QYLANG_CORE_CODE(qycompiler, ACTIVE_ARCSINH)
QYLANG_CORE_CODE(qycompiler, ACTIVE_ARCCOSH)
QYLANG_CORE_CODE(qycompiler, ACTIVE_ARCTANH)
QYLANG_CORE_CODE(qycompiler, ACTIVE_SINH)
QYLANG_CORE_CODE(qycompiler, ACTIVE_COSH)
QYLANG_CORE_CODE(qycompiler, ACTIVE_TAN)
QYLANG_CORE_CODE(qycompiler, ACTIVE_SIGN)
QYLANG_CORE_CODE(qycompiler, ACTIVE_GELU)
QYLANG_CORE_CODE(qycompiler, ACTIVE_ERF)
QYLANG_CORE_CODE(qycompiler, ACTIVE_HSIGMOID)
QYLANG_CORE_CODE(qycompiler, ACTIVE_LOG_SIGMOID)
QYLANG_CORE_CODE(qycompiler, ACTIVE_SOFT_PLUS)
QYLANG_CORE_CODE(qycompiler, ACTIVE_SOFT_SIGN)
QYLANG_CORE_CODE(qycompiler, ACTIVE_LEAKY_RELU)
QYLANG_CORE_CODE(, BINARY_ADD)
QYLANG_CORE_CODE(, BINARY_SUB)
QYLANG_CORE_CODE(, BINARY_MUL)
QYLANG_CORE_CODE(, BINARY_DIV)
QYLANG_CORE_CODE(, BINARY_MAX)
QYLANG_CORE_CODE(, BINARY_MIN)
QYLANG_CORE_CODE(, BINARY_GT)
QYLANG_CORE_CODE(, BINARY_GE)
QYLANG_CORE_CODE(, BINARY_LT)
QYLANG_CORE_CODE(, BINARY_LE)
QYLANG_CORE_CODE(, BINARY_EQ)
QYLANG_CORE_CODE(, BINARY_NE)
QYLANG_CORE_CODE(, BINARY_SQUARED_DIFF)
QYLANG_CORE_CODE(, REDUCE_MEAN)
QYLANG_CORE_CODE(, REDUCE_SUM)
QYLANG_CORE_CODE(, REDUCE_MAX)
QYLANG_CORE_CODE(, REDUCE_MIN)
QYLANG_CORE_CODE(, REDUCE_PROD)
QYLANG_CORE_CODE(, REDUCE_ALL)
QYLANG_CORE_CODE(, REDUCE_ANY)
QYLANG_CORE_CODE(, REDUCE_L2)
#undef QYLANG_CORE_CODE

namespace qylang {

// The table is indexed by the enum's number, so its order must follow DataType, with UNKNOW_TYPE
// as the last entry. The returned strings are static and must not be freed.
const char* dtype_name(DataType dtype) {
  static const char* const names[] = {"FLOAT32", "FLOAT16", "INT8",       "UINT8",
                                      "INT16",   "UINT16",  "INT32",      "UINT32",
                                      "BF16",    "DOUBLE",  "UNKNOW_TYPE"};
  const int i = static_cast<int>(dtype);
  // A number outside the enum, negative ones included, gets the unknown name instead of reading
  // past the table.
  return i >= 0 && i <= UNKNOW_TYPE ? names[i] : "UNKNOW_TYPE";
}

namespace {

// One builder over one input and one output, run once.
template <typename Builder, typename... Args>
void run_unary(const Tensor& tensor_i, Tensor& tensor_o, Args&&... args) {
  // The lists are declared before the builder and so are destroyed after it, which keeps them
  // valid for its whole life even if it holds references to them.
  std::vector<const Tensor*> inputs{&tensor_i};
  std::vector<Tensor*> outputs{&tensor_o};
  // Extra arguments follow the two lists in the order given and keep their value category, so a
  // moved vector reaches the constructor as an rvalue.
  Builder builder(inputs, outputs, std::forward<Args>(args)...);
  builder.build();
}

// Operand order is kept, a then b, which matters for subtraction, division and the ordered
// comparisons.
void run_binary(const Tensor& a, const Tensor& b, Tensor& o, BinaryOpType type) {
  std::vector<const Tensor*> inputs{&a, &b};
  std::vector<Tensor*> outputs{&o};
  BinaryBuilder builder(inputs, outputs, type);
  builder.build();
}

// The tensor is the single input whichever side the scalar stands on; reverse tells the builder
// about the side. It is 0 for the operators generated by QYLANG_SCALAR_OP and 1 for rsubs() and
// rdivs().
void run_scalar(const Tensor& t, const Scalar& s, Tensor& o, BinaryOpType type, int reverse) {
  run_unary<BinaryScalarBuilder>(t, o, s, type, reverse);
}

}  // namespace

// For activations without parameters: the builder still expects a parameter list, so it gets an
// empty one.
void active(const Tensor& tensor_i, Tensor& tensor_o, ActiveType active_type) {
  run_unary<ActiveBuilder>(tensor_i, tensor_o, static_cast<int>(active_type), std::vector<float>());
}
// Takes the list by value, so a caller may pass a temporary, and moves it on to the builder.
void active_param(const Tensor& tensor_i, Tensor& tensor_o, ActiveType active_type,
                  std::vector<float> params) {
  run_unary<ActiveBuilder>(tensor_i, tensor_o, static_cast<int>(active_type), std::move(params));
}
// These four need no parameters and differ only in the code they pass to active().
void sin(const Tensor& tensor_i, Tensor& tensor_o) { active(tensor_i, tensor_o, ACTIVE_SIN); }
void cos(const Tensor& tensor_i, Tensor& tensor_o) { active(tensor_i, tensor_o, ACTIVE_COS); }
void ceil(const Tensor& tensor_i, Tensor& tensor_o) { active(tensor_i, tensor_o, ACTIVE_CEIL); }
void floor(const Tensor& tensor_i, Tensor& tensor_o) { active(tensor_i, tensor_o, ACTIVE_FLOOR); }
// The rounding mode has no argument of its own in the activation builder, so it travels as the one
// entry of the float parameter list.
void round(const Tensor& tensor_i, Tensor& tensor_o, RoundingMode round_mode) {
  active_param(tensor_i, tensor_o, ACTIVE_ROUND, {static_cast<float>(round_mode)});
}

// Expands to a complete function definition, so the uses below take no semicolon. A new two-tensor
// operator needs one line here, plus an assertion above if its code must match the core's.
#define QYLANG_BINARY_OP(name, code)                                              \
  void name(const Tensor& tensor_i0, const Tensor& tensor_i1, Tensor& tensor_o) { \
    run_binary(tensor_i0, tensor_i1, tensor_o, code);                             \
  }
QYLANG_BINARY_OP(add, BINARY_ADD)
QYLANG_BINARY_OP(sub, BINARY_SUB)
QYLANG_BINARY_OP(mul, BINARY_MUL)
QYLANG_BINARY_OP(div, BINARY_DIV)
QYLANG_BINARY_OP(max, BINARY_MAX)
QYLANG_BINARY_OP(min, BINARY_MIN)
QYLANG_BINARY_OP(gt, BINARY_GT)
QYLANG_BINARY_OP(ge, BINARY_GE)
QYLANG_BINARY_OP(lt, BINARY_LT)
QYLANG_BINARY_OP(le, BINARY_LE)
QYLANG_BINARY_OP(eq, BINARY_EQ)
QYLANG_BINARY_OP(ne, BINARY_NE)
#undef QYLANG_BINARY_OP

#define QYLANG_SCALAR_OP(name, code)                                          \
  void name(const Tensor& tensor_i, const Scalar& scalar, Tensor& tensor_o) { \
    run_scalar(tensor_i, scalar, tensor_o, code, 0);                          \
  }
QYLANG_SCALAR_OP(axpy, BINARY_AXPY)
QYLANG_SCALAR_OP(adds, BINARY_ADD)
QYLANG_SCALAR_OP(subs, BINARY_SUB)
QYLANG_SCALAR_OP(muls, BINARY_MUL)
QYLANG_SCALAR_OP(divs, BINARY_DIV)
QYLANG_SCALAR_OP(maxs, BINARY_MAX)
QYLANG_SCALAR_OP(mins, BINARY_MIN)
QYLANG_SCALAR_OP(eqs, BINARY_EQ)
QYLANG_SCALAR_OP(nes, BINARY_NE)
QYLANG_SCALAR_OP(ges, BINARY_GE)
QYLANG_SCALAR_OP(gts, BINARY_GT)
QYLANG_SCALAR_OP(les, BINARY_LE)
QYLANG_SCALAR_OP(lts, BINARY_LT)
#undef QYLANG_SCALAR_OP

void rsubs(const Scalar& scalar, const Tensor& tensor_i, Tensor& tensor_o) {
  // The scalar comes first in the signature, but the tensor is still the builder's input; the
  // final 1 marks the operands as reversed. Passing 0 would make this the same call as subs().
  run_scalar(tensor_i, scalar, tensor_o, BINARY_SUB, 1);
}
void rdivs(const Scalar& scalar, const Tensor& tensor_i, Tensor& tensor_o) {
  // Division is not symmetric either, so this differs from divs() by the same flag.
  run_scalar(tensor_i, scalar, tensor_o, BINARY_DIV, 1);
}

void cast(const Tensor& tensor_i, Tensor& tensor_o, RoundingMode round_mode) {
  run_unary<CastBuilder>(tensor_i, tensor_o, round_mode);
}
void requant_int32(const Tensor& tensor_i, Tensor& tensor_o, const RequantInt32Param& param,
                   int mode) {
  // The struct is unpacked into positional arguments, several of which convert silently into one
  // another, so their order must follow the constructor. Both the single values and the vectors
  // are passed, each group preceded by its pc flag. The mode comes from the function's argument,
  // while the rounding mode comes from the struct.
  run_unary<RequantInt32Builder>(tensor_i, tensor_o, param.is_mul_shift_pc, param.multiplier_val,
                                 param.shift_val, param.multiplier_vec, param.shift_vec,
                                 param.is_offset_pc, param.offset_val, param.offset_vec, mode,
                                 param.round_mode);
}
void dequant_int(const Tensor& tensor_i, Tensor& tensor_o, const DequantIntParam& param, int mode) {
  // Unlike requant_int32(), lshift goes in front of the multiplier group, and the single shift is
  // converted to a signed 32-bit value. The rest follows the same order.
  run_unary<DequantIntBuilder>(tensor_i, tensor_o, param.lshift, param.is_mul_shift_pc,
                               param.multiplier_val, static_cast<int32>(param.shift_val),
                               param.multiplier_vec, param.shift_vec, param.is_offset_pc,
                               param.offset_val, param.offset_vec, mode, param.round_mode);
}
void requant_fp32_to_int(const Tensor& tensor_i, Tensor& tensor_o,
                         const RequantFp32toIntParam& param) {
  // Here mode is read from the struct, not from an argument as in the two functions above. The
  // integer and the floating-point offsets are both handed over, single value before vector in
  // each pair.
  run_unary<RequantFp32toIntBuilder>(tensor_i, tensor_o, param.is_scale_pc, param.scale_val,
                                     param.scale_vec, param.is_offset_pc, param.offset_val,
                                     param.offset_vec, param.offset_fp_val, param.offset_fp_vec,
                                     param.mode, param.round_mode);
}
void dequant_int_to_fp32(const Tensor& tensor_i, Tensor& tensor_o,
                         const DequantInttoFp32Param& param) {
  // The scale group and the offset group are all this direction passes: it takes neither a mode
  // nor a rounding mode.
  run_unary<DequantInttoFp32Builder>(tensor_i, tensor_o, param.is_scale_pc, param.scale_val,
                                     param.scale_vec, param.is_offset_pc, param.offset_val,
                                     param.offset_vec);
}
namespace {

// Shared by the operators that combine two operands and then shift. With b_is_const at 0 the list
// holds two tensors and the scalar is a default one; with 1 it holds one tensor and the scalar is
// the second operand. Callers pass the list as a braced temporary, which lives until this call
// returns and so covers build().
void run_binary_shift(const std::vector<const Tensor*>& in, Tensor& o, const Scalar& scalar,
                      int shift, RoundingMode round_mode, BinaryOpType op, int b_is_const,
                      int inversed, bool is_saturate) {
  std::vector<Tensor*> outputs{&o};
  BinaryShiftBuilder builder(in, outputs, scalar, shift, round_mode, op, b_is_const, inversed,
                             is_saturate);
  builder.build();
}

// With two tensors in the list the second holds the shift counts and callers pass 0 for num; with
// one tensor, num is the count for all elements.
void run_shift(const std::vector<const Tensor*>& in, Tensor& o, ElementwiseShiftType type,
               uint32 num) {
  std::vector<Tensor*> outputs{&o};
  ElementwiseShiftBuilder builder(in, outputs, type, num);
  builder.build();
}

// The low 32 bits of an INT32 scalar.
uint32 shift_count(const Scalar& s) {
  // The type is checked before the read because the 32-bit member is taken as it stands, with no
  // conversion from another type.
  QYLANG_CHECK_EQ(s.get_dtype(), INT32);
  // A negative count comes out as a large unsigned one: -1 is read as 4294967295.
  return s.get_value().uint32_val;
}

}  // namespace

// Both operands are tensors, so the scalar is a default-constructed filler and b_is_const is 0.
// The same pattern holds for the four functions that follow.
void add_shift(const Tensor& tensor_i0, const Tensor& tensor_i1, int shift, Tensor& tensor_o,
               RoundingMode round_mode, bool is_saturate) {
  run_binary_shift({&tensor_i0, &tensor_i1}, tensor_o, Scalar(), shift, round_mode, BINARY_ADD, 0,
                   0, is_saturate);
}
// The first tensor is the one subtracted from, so the list order must stay as it is.
void sub_shift(const Tensor& tensor_i0, const Tensor& tensor_i1, int shift, Tensor& tensor_o,
               RoundingMode round_mode, bool is_saturate) {
  run_binary_shift({&tensor_i0, &tensor_i1}, tensor_o, Scalar(), shift, round_mode, BINARY_SUB, 0,
                   0, is_saturate);
}
void mul_shift(const Tensor& tensor_i0, const Tensor& tensor_i1, int shift, Tensor& tensor_o,
               RoundingMode round_mode, bool is_saturate) {
  run_binary_shift({&tensor_i0, &tensor_i1}, tensor_o, Scalar(), shift, round_mode, BINARY_MUL, 0,
                   0, is_saturate);
}
// The minimum takes no saturation choice from the caller: the flag is fixed at false, here and in
// max_shift().
void min_shift(const Tensor& tensor_i0, const Tensor& tensor_i1, int shift, Tensor& tensor_o,
               RoundingMode round_mode) {
  run_binary_shift({&tensor_i0, &tensor_i1}, tensor_o, Scalar(), shift, round_mode, BINARY_MIN, 0,
                   0, false);
}
void max_shift(const Tensor& tensor_i0, const Tensor& tensor_i1, int shift, Tensor& tensor_o,
               RoundingMode round_mode) {
  run_binary_shift({&tensor_i0, &tensor_i1}, tensor_o, Scalar(), shift, round_mode, BINARY_MAX, 0,
                   0, false);
}
// The scalar is the second operand: the list has one tensor and b_is_const is 1.
void adds_shift(const Tensor& tensor_i, const Scalar& scalar, int shift, Tensor& tensor_o,
                RoundingMode round_mode, bool is_saturate) {
  run_binary_shift({&tensor_i}, tensor_o, scalar, shift, round_mode, BINARY_ADD, 1, 0, is_saturate);
}
// With inversed at 0 the tensor stays on the left of the subtraction.
void subs_shift(const Tensor& tensor_i, const Scalar& scalar, int shift, Tensor& tensor_o,
                RoundingMode round_mode, bool is_saturate) {
  run_binary_shift({&tensor_i}, tensor_o, scalar, shift, round_mode, BINARY_SUB, 1, 0, is_saturate);
}
void muls_shift(const Tensor& tensor_i, const Scalar& scalar, int shift, Tensor& tensor_o,
                RoundingMode round_mode, bool is_saturate) {
  run_binary_shift({&tensor_i}, tensor_o, scalar, shift, round_mode, BINARY_MUL, 1, 0, is_saturate);
}
// Differs from subs_shift() only in inversed being 1, which puts the scalar on the left. Both
// flags are plain ints next to each other, so swapping them would still compile.
void rsubs_shift(const Scalar& scalar, const Tensor& tensor_i, int shift, Tensor& tensor_o,
                 RoundingMode round_mode, bool is_saturate) {
  run_binary_shift({&tensor_i}, tensor_o, scalar, shift, round_mode, BINARY_SUB, 1, 1, is_saturate);
}
// Passes inversed as 1, unlike adds_shift(). A minimum or maximum has the same value whichever
// operand comes first. Saturation is fixed at false, as in min_shift().
void mins_shift(const Tensor& tensor_i, const Scalar& scalar, int shift, Tensor& tensor_o,
                RoundingMode round_mode) {
  run_binary_shift({&tensor_i}, tensor_o, scalar, shift, round_mode, BINARY_MIN, 1, 1, false);
}
void maxs_shift(const Tensor& tensor_i, const Scalar& scalar, int shift, Tensor& tensor_o,
                RoundingMode round_mode) {
  run_binary_shift({&tensor_i}, tensor_o, scalar, shift, round_mode, BINARY_MAX, 1, 1, false);
}
// The counts come from tensor_num, so the trailing 0 is only a filler.
void arith_lshift(const Tensor& tensor_i, const Tensor& tensor_num, Tensor& tensor_o) {
  run_shift({&tensor_i, &tensor_num}, tensor_o, ARITH_LSHIFT, 0);
}
void arith_rshift(const Tensor& tensor_i, const Tensor& tensor_num, Tensor& tensor_o) {
  run_shift({&tensor_i, &tensor_num}, tensor_o, ARITH_RSHIFT, 0);
}
// Takes the same inputs as arith_rshift(); the type code alone selects the rounding variant.
void round_rshift(const Tensor& tensor_i, const Tensor& tensor_num, Tensor& tensor_o) {
  run_shift({&tensor_i, &tensor_num}, tensor_o, ROUND_RSHIFT, 0);
}
// Despite its name, tensor_num is a scalar here. It must be INT32, which shift_count() checks
// before the builder is constructed.
void arith_lshifts(const Tensor& tensor_i, const Scalar& tensor_num, Tensor& tensor_o) {
  run_shift({&tensor_i}, tensor_o, ARITH_LSHIFT, shift_count(tensor_num));
}
void arith_rshifts(const Tensor& tensor_i, const Scalar& tensor_num, Tensor& tensor_o) {
  run_shift({&tensor_i}, tensor_o, ARITH_RSHIFT, shift_count(tensor_num));
}
// Takes the same path as arith_rshifts(), including the INT32 check, with the rounding code.
void round_rshifts(const Tensor& tensor_i, const Scalar& tensor_num, Tensor& tensor_o) {
  run_shift({&tensor_i}, tensor_o, ROUND_RSHIFT, shift_count(tensor_num));
}
namespace {

// The offset and step lists are read into arrays of eight.
void check_list(const std::vector<int>& v) { QYLANG_CHECK_LE(static_cast<int>(v.size()), 8); }

// Takes the stride before the offset, but the builder's constructor wants the offset first. Both
// are int vectors, so exchanging them would compile and silently give the wrong geometry.
void run_stride(const std::vector<const Tensor*>& in, Tensor& o, StrideCalcType op,
                const std::vector<int>& stride, const std::vector<int>& offset) {
  // Lists of up to eight entries pass, an empty one included; a ninth entry fails the check before
  // the builder is constructed. The two lengths are not compared with each other.
  check_list(stride);
  check_list(offset);
  std::vector<Tensor*> outputs{&o};
  StrideCalculateBuilder builder(in, outputs, op, 0, offset, stride);
  builder.build();
}

// Gives each input a stride list of its own and takes no offsets. The stride lists go to the
// builder in the same order as the tensors, so the pairs must be kept together when editing.
void run_stride_v2(const Tensor& a, const Tensor& b, Tensor& o, StrideCalcType op,
                   const std::vector<int>& stride0, const std::vector<int>& stride1) {
  check_list(stride0);
  check_list(stride1);
  std::vector<const Tensor*> in{&a, &b};
  std::vector<Tensor*> outputs{&o};
  StrideCalculateV2Builder builder(in, outputs, op, 0, stride0, stride1);
  builder.build();
}

}  // namespace

// Without an offset from the caller, a zero list as long as the stride is made: a stride of {1, 1,
// 2, 2} goes with {0, 0, 0, 0}.
void stride_cpy(const Tensor& tensor_i, Tensor& tensor_o, std::vector<int> stride) {
  run_stride({&tensor_i}, tensor_o, STRIDE_CPY, stride, std::vector<int>(stride.size(), 0));
}
// The caller's offset is passed on as given; only its length is checked, in run_stride().
void stride_cpy_offset(const Tensor& tensor_i, Tensor& tensor_o, std::vector<int> stride,
                       std::vector<int> offset) {
  run_stride({&tensor_i}, tensor_o, STRIDE_CPY, stride, offset);
}
// Both inputs share this one stride list, with offsets of zero. Use stride_add_v2() when the
// inputs need different strides.
void stride_add(const Tensor& tensor_i0, const Tensor& tensor_i1, Tensor& tensor_o,
                std::vector<int> stride) {
  run_stride({&tensor_i0, &tensor_i1}, tensor_o, STRIDE_ADD, stride,
             std::vector<int>(stride.size(), 0));
}
void stride_add_offset(const Tensor& tensor_i0, const Tensor& tensor_i1, Tensor& tensor_o,
                       std::vector<int> stride, std::vector<int> offset) {
  run_stride({&tensor_i0, &tensor_i1}, tensor_o, STRIDE_ADD, stride, offset);
}
// stride0 belongs to tensor_i0 and stride1 to tensor_i1. The sub, mul, div, max and min families
// below repeat this trio of plain, offset and v2 forms, changing only the op code.
void stride_add_v2(const Tensor& tensor_i0, const Tensor& tensor_i1, Tensor& tensor_o,
                   std::vector<int> stride0, std::vector<int> stride1) {
  run_stride_v2(tensor_i0, tensor_i1, tensor_o, STRIDE_ADD, stride0, stride1);
}
// tensor_i0 is the left operand; unlike stride_add(), swapping the inputs would change the result.
void stride_sub(const Tensor& tensor_i0, const Tensor& tensor_i1, Tensor& tensor_o,
                std::vector<int> stride) {
  run_stride({&tensor_i0, &tensor_i1}, tensor_o, STRIDE_SUB, stride,
             std::vector<int>(stride.size(), 0));
}
void stride_sub_offset(const Tensor& tensor_i0, const Tensor& tensor_i1, Tensor& tensor_o,
                       std::vector<int> stride, std::vector<int> offset) {
  run_stride({&tensor_i0, &tensor_i1}, tensor_o, STRIDE_SUB, stride, offset);
}
void stride_sub_v2(const Tensor& tensor_i0, const Tensor& tensor_i1, Tensor& tensor_o,
                   std::vector<int> stride0, std::vector<int> stride1) {
  run_stride_v2(tensor_i0, tensor_i1, tensor_o, STRIDE_SUB, stride0, stride1);
}
void stride_mul(const Tensor& tensor_i0, const Tensor& tensor_i1, Tensor& tensor_o,
                std::vector<int> stride) {
  run_stride({&tensor_i0, &tensor_i1}, tensor_o, STRIDE_MUL, stride,
             std::vector<int>(stride.size(), 0));
}
void stride_mul_offset(const Tensor& tensor_i0, const Tensor& tensor_i1, Tensor& tensor_o,
                       std::vector<int> stride, std::vector<int> offset) {
  run_stride({&tensor_i0, &tensor_i1}, tensor_o, STRIDE_MUL, stride, offset);
}
void stride_mul_v2(const Tensor& tensor_i0, const Tensor& tensor_i1, Tensor& tensor_o,
                   std::vector<int> stride0, std::vector<int> stride1) {
  run_stride_v2(tensor_i0, tensor_i1, tensor_o, STRIDE_MUL, stride0, stride1);
}
// tensor_i0 is the dividend and tensor_i1 the divisor, so their order in the list matters.
void stride_div(const Tensor& tensor_i0, const Tensor& tensor_i1, Tensor& tensor_o,
                std::vector<int> stride) {
  run_stride({&tensor_i0, &tensor_i1}, tensor_o, STRIDE_DIV, stride,
             std::vector<int>(stride.size(), 0));
}
// The offset list is shared by the whole operation, just as the stride is; there is no separate
// offset for each input.
void stride_div_offset(const Tensor& tensor_i0, const Tensor& tensor_i1, Tensor& tensor_o,
                       std::vector<int> stride, std::vector<int> offset) {
  run_stride({&tensor_i0, &tensor_i1}, tensor_o, STRIDE_DIV, stride, offset);
}
void stride_div_v2(const Tensor& tensor_i0, const Tensor& tensor_i1, Tensor& tensor_o,
                   std::vector<int> stride0, std::vector<int> stride1) {
  run_stride_v2(tensor_i0, tensor_i1, tensor_o, STRIDE_DIV, stride0, stride1);
}
void stride_max(const Tensor& tensor_i0, const Tensor& tensor_i1, Tensor& tensor_o,
                std::vector<int> stride) {
  run_stride({&tensor_i0, &tensor_i1}, tensor_o, STRIDE_MAX, stride,
             std::vector<int>(stride.size(), 0));
}
void stride_max_offset(const Tensor& tensor_i0, const Tensor& tensor_i1, Tensor& tensor_o,
                       std::vector<int> stride, std::vector<int> offset) {
  run_stride({&tensor_i0, &tensor_i1}, tensor_o, STRIDE_MAX, stride, offset);
}
void stride_max_v2(const Tensor& tensor_i0, const Tensor& tensor_i1, Tensor& tensor_o,
                   std::vector<int> stride0, std::vector<int> stride1) {
  run_stride_v2(tensor_i0, tensor_i1, tensor_o, STRIDE_MAX, stride0, stride1);
}
void stride_min(const Tensor& tensor_i0, const Tensor& tensor_i1, Tensor& tensor_o,
                std::vector<int> stride) {
  run_stride({&tensor_i0, &tensor_i1}, tensor_o, STRIDE_MIN, stride,
             std::vector<int>(stride.size(), 0));
}
void stride_min_offset(const Tensor& tensor_i0, const Tensor& tensor_i1, Tensor& tensor_o,
                       std::vector<int> stride, std::vector<int> offset) {
  run_stride({&tensor_i0, &tensor_i1}, tensor_o, STRIDE_MIN, stride, offset);
}
// Follows the same path as stride_add_v2(), so both stride lists are held to eight entries.
void stride_min_v2(const Tensor& tensor_i0, const Tensor& tensor_i1, Tensor& tensor_o,
                   std::vector<int> stride0, std::vector<int> stride1) {
  run_stride_v2(tensor_i0, tensor_i1, tensor_o, STRIDE_MIN, stride0, stride1);
}
// The first flag, true, says that the single shift value applies; the last, false, selects the
// arithmetic form.
void arithmetic_shift(const Tensor& tensor_i, int shift, RoundingMode rounding_mode,
                      Tensor& tensor_o) {
  run_unary<ShiftIntBuilder>(tensor_i, tensor_o, true, shift, rounding_mode, false);
}
// Same call as arithmetic_shift() except for the last flag, which selects the logical form.
void logical_shift(const Tensor& tensor_i, int shift, RoundingMode rounding_mode,
                   Tensor& tensor_o) {
  run_unary<ShiftIntBuilder>(tensor_i, tensor_o, true, shift, rounding_mode, true);
}
// Takes the shift amounts from a second tensor, so the first flag is false and the 0 after it is
// only a filler. value_bits is a property of the builder, not a constructor argument.
void arithmetic_pc_shift_within(const Tensor& tensor_i, const Tensor& tensor_shift,
                                RoundingMode rounding_mode, Tensor& tensor_o, int value_bits) {
  std::vector<const Tensor*> inputs{&tensor_i, &tensor_shift};
  std::vector<Tensor*> outputs{&tensor_o};
  ShiftIntBuilder builder(inputs, outputs, false, 0, rounding_mode, false);
  // Must come before build(), which does all the work; set later, it would have no effect on this
  // run.
  builder.set_value_bits(value_bits);
  builder.build();
}
void arithmetic_pc_shift(const Tensor& tensor_i, const Tensor& tensor_shift,
                         RoundingMode rounding_mode, Tensor& tensor_o) {
  // The general entry point is the one above; this one fixes the width at 32 bits.
  arithmetic_pc_shift_within(tensor_i, tensor_shift, rounding_mode, tensor_o, 32);
}
// The logical counterpart with a shift tensor. It does not call set_value_bits(), so the builder
// keeps whatever width it starts with.
void logical_pc_shift(const Tensor& tensor_i, const Tensor& tensor_shift,
                      RoundingMode rounding_mode, Tensor& tensor_o) {
  std::vector<const Tensor*> inputs{&tensor_i, &tensor_shift};
  std::vector<Tensor*> outputs{&tensor_o};
  ShiftIntBuilder builder(inputs, outputs, false, 0, rounding_mode, true);
  builder.build();
}
// Has two inputs, so it builds its lists by hand instead of using run_unary().
void hw_avg(const Tensor& tensor_i, const Tensor& tensor_hw, Tensor& tensor_o, int mode) {
  std::vector<const Tensor*> inputs{&tensor_i, &tensor_hw};
  std::vector<Tensor*> outputs{&tensor_o};
  HWAvgBuilder builder(inputs, outputs, mode);
  builder.build();
}
void hw_mul(const Tensor& tensor_hw, const Scalar& scale, Tensor& tensor_o) {
  run_unary<HWMulBuilder>(tensor_hw, tensor_o, scale);
}
void relu_int(const Tensor& tensor_i, Tensor& tensor_o, const ReluIntParam& param) {
  // The zero points go input first, then output, followed by the two limits and the slope group.
  // Since the arguments are positional, a new field in the struct has no effect until it is added
  // here.
  run_unary<ReluIntBuilder>(tensor_i, tensor_o, param.input_zero_point, param.output_zero_point,
                            param.relu_min, param.relu_max, param.has_slope, param.slope_multipler,
                            param.slope_shift, param.mode);
}
void prelu_int(const std::vector<Tensor*>& inputs, Tensor& output, const PreluIntParam& param) {
  // A vector of Tensor* does not convert to a vector of const Tensor*, so the pointers are copied
  // one by one; the tensors themselves are not. The number of inputs is not checked at this point.
  std::vector<const Tensor*> in(inputs.begin(), inputs.end());
  std::vector<Tensor*> outputs{&output};
  // The slope's zero point sits between the input's and the output's. The two multiplier and shift
  // pairs then follow, each multiplier directly before its own shift.
  PreluIntBuilder builder(in, outputs, param.input_zero_point, param.slope_zerp_point,
                          param.output_zero_point, param.output_multipler1, param.output_shift1,
                          param.output_multipler2, param.output_shift2);
  builder.build();
}
void reduce(const Tensor& tensor_i, Tensor& tensor_o, const ReduceParam reduce_param) {
  run_unary<ReduceBuilder>(tensor_i, tensor_o, reduce_param);
}
void softmax(const Tensor& tensor_i, Tensor& tensor_o, int axis) {
  run_unary<SoftmaxBuilder>(tensor_i, tensor_o, axis);
}
void softmax_int(const Tensor& input, Tensor& output, const SoftmaxIntParam& param) {
  // Only these three fields are passed on. The parameter struct belongs to the caller and outlives
  // the builder, which is gone when this function returns.
  run_unary<SoftmaxIntBuilder>(input, output, param.table, param.scale, param.zero_point);
}
// Gives ArgBuilder a single output, whereas arg_v2() gives the same builder two.
void arg(const Tensor& tensor_i, Tensor& tensor_o, ArgParam arg_param) {
  run_unary<ArgBuilder>(tensor_i, tensor_o, arg_param);
}
void arg_v2(const Tensor& tensor_i, Tensor& tensor_o_val, Tensor& tensor_o_idx,
            ArgParam arg_param) {
  std::vector<const Tensor*> inputs{&tensor_i};
  // Values come first and indexes second; the builder can tell them apart only by position in this
  // list.
  std::vector<Tensor*> outputs{&tensor_o_val, &tensor_o_idx};
  ArgBuilder builder(inputs, outputs, arg_param);
  builder.build();
}

}  // namespace qylang
