// Element-wise, activation, reduction, cast, softmax and arg operators of
// the language: their enumerations, parameter records and op functions.
// Each function builds its operator's builder on the stack and runs it.
#ifndef QYLANG_OPS_ELEMENTWISE_H_
#define QYLANG_OPS_ELEMENTWISE_H_

#include <vector>

#include "qylang_export.h"
#include "rounding.h"
#include "tensor.h"

namespace qylang {

enum ActiveType : int32_t {
  ACTIVE_TANH = 0,
  ACTIVE_SIGMOID = 1,
  ACTIVE_RELU = 2,
  ACTIVE_EXP = 3,
  ACTIVE_ELU = 4,
  ACTIVE_SQRT = 5,
  ACTIVE_SQUARE = 6,
  ACTIVE_RSQRT = 7,
  ACTIVE_ABSVAL = 8,
  ACTIVE_LN = 9,
  ACTIVE_ROUND = 10,
  ACTIVE_CEIL = 11,
  ACTIVE_FLOOR = 12,
  ACTIVE_SIN = 13,
  ACTIVE_COS = 14,
  ACTIVE_IS_FINITE = 15,
  ACTIVE_MISH = 16,
  ACTIVE_SWISH = 17,
  ACTIVE_HSWISH = 18,
  ACTIVE_SILU = 19,
  ACTIVE_ARCSIN = 20,
  ACTIVE_ARCCOS = 21,
  ACTIVE_ARCSINH = 22,
  ACTIVE_ARCCOSH = 23,
  ACTIVE_ARCTANH = 24,
  ACTIVE_SINH = 25,
  ACTIVE_COSH = 26,
  ACTIVE_TAN = 27,
  ACTIVE_SIGN = 28,
  ACTIVE_GELU = 29,
  ACTIVE_ERF = 30,
  ACTIVE_HSIGMOID = 31,
  ACTIVE_LOG_SIGMOID = 32,
  ACTIVE_SOFT_PLUS = 33,
  ACTIVE_SOFT_SIGN = 34,
  ACTIVE_LEAKY_RELU = 35,
  UNKNOWN_ACTIVE_TYPE = 36
};

enum BinaryOpType : int32_t {
  BINARY_ADD = 0,
  BINARY_SUB = 1,
  BINARY_MUL = 2,
  BINARY_DIV = 3,
  BINARY_MAX = 4,
  BINARY_MIN = 10000,
  BINARY_GT = 10001,
  BINARY_GE = 10002,
  BINARY_LT = 10003,
  BINARY_LE = 10004,
  BINARY_EQ = 10005,
  BINARY_NE = 10006,
  BINARY_SQUARED_DIFF = 10007,
  BINARY_AXPY = 11000
};

enum ElementwiseShiftType : int32_t { ARITH_LSHIFT = 0, ARITH_RSHIFT = 1, ROUND_RSHIFT = 2 };

enum StrideCalcType : int32_t {
  STRIDE_ADD = 0,
  STRIDE_SUB = 1,
  STRIDE_MUL = 2,
  STRIDE_DIV = 3,
  STRIDE_MAX = 4,
  STRIDE_CPY = 5,
  STRIDE_MIN = 10000
};

enum ReduceMethodType : int32_t {
  REDUCE_MEAN = 0,
  REDUCE_SUM = 1,
  REDUCE_MAX = 2,
  REDUCE_MIN = 3,
  REDUCE_PROD = 4,
  REDUCE_ALL = 5,
  REDUCE_ANY = 6,
  REDUCE_L2 = 7
};

struct ArgOp {
  int axis = 0;
  int method = 0;  // 0: position of the maximum, anything else: of the minimum
  bool keep_dims = true;
};
typedef ArgOp ArgParam;

struct ReduceOp {
  ReduceMethodType method = REDUCE_MEAN;
  int axis_list[8];
  int axis_num;
  bool keep_dims = true;
};
typedef ReduceOp ReduceParam;

struct SoftmaxIntParam {
  float table[256];
  float scale;
  int zero_point;
};

struct RequantInt32Param {
  bool is_mul_shift_pc = false;
  int multiplier_val = 0;
  int8 shift_val = 0;
  std::vector<int> multiplier_vec;
  std::vector<int> shift_vec;
  bool is_offset_pc = false;
  int offset_val = 0;
  std::vector<int> offset_vec;
  int lshift = 0;
  RoundingMode round_mode = ROUNDING_HALF_UP;
};
typedef RequantInt32Param DequantIntParam;

struct RequantFp32toIntParam {
  bool is_scale_pc = false;
  float scale_val = 0.f;
  std::vector<float> scale_vec;
  bool is_offset_pc = false;
  int offset_val = 0;
  std::vector<int> offset_vec;
  float offset_fp_val = 0.f;
  std::vector<float> offset_fp_vec;
  int mode = 0;
  RoundingMode round_mode = ROUNDING_HALF_AWAY_FROM_ZERO;
};
typedef RequantFp32toIntParam DequantInttoFp32Param;

struct ReluIntParam {
  int input_zero_point = 0;
  int output_zero_point = 0;
  int relu_min = 0;
  int relu_max = 0;
  bool has_slope = false;
  int slope_multipler = 0;
  int slope_shift = 0;
  int mode = 0;
};

struct PreluIntParam {
  int input_zero_point = 0;
  int slope_zerp_point = 0;
  int output_zero_point = 0;
  int output_multipler1 = 0;
  int output_shift1 = 0;
  int output_multipler2 = 0;
  int output_shift2 = 0;
};

// The name of a data type, for messages.
QYLANG_API const char* dtype_name(DataType dtype);

QYLANG_API void active(const Tensor& tensor_i, Tensor& tensor_o, ActiveType active_type);
QYLANG_API void active_param(const Tensor& tensor_i, Tensor& tensor_o, ActiveType active_type,
                             std::vector<float> params);
QYLANG_API void sin(const Tensor& tensor_i, Tensor& tensor_o);
QYLANG_API void cos(const Tensor& tensor_i, Tensor& tensor_o);
QYLANG_API void ceil(const Tensor& tensor_i, Tensor& tensor_o);
QYLANG_API void floor(const Tensor& tensor_i, Tensor& tensor_o);
QYLANG_API void round(const Tensor& tensor_i, Tensor& tensor_o, RoundingMode round_mode);

QYLANG_API void add(const Tensor& tensor_i0, const Tensor& tensor_i1, Tensor& tensor_o);
QYLANG_API void sub(const Tensor& tensor_i0, const Tensor& tensor_i1, Tensor& tensor_o);
QYLANG_API void mul(const Tensor& tensor_i0, const Tensor& tensor_i1, Tensor& tensor_o);
QYLANG_API void div(const Tensor& tensor_i0, const Tensor& tensor_i1, Tensor& tensor_o);
QYLANG_API void max(const Tensor& tensor_i0, const Tensor& tensor_i1, Tensor& tensor_o);
QYLANG_API void min(const Tensor& tensor_i0, const Tensor& tensor_i1, Tensor& tensor_o);
QYLANG_API void gt(const Tensor& tensor_i0, const Tensor& tensor_i1, Tensor& tensor_o);
QYLANG_API void ge(const Tensor& tensor_i0, const Tensor& tensor_i1, Tensor& tensor_o);
QYLANG_API void lt(const Tensor& tensor_i0, const Tensor& tensor_i1, Tensor& tensor_o);
QYLANG_API void le(const Tensor& tensor_i0, const Tensor& tensor_i1, Tensor& tensor_o);
QYLANG_API void eq(const Tensor& tensor_i0, const Tensor& tensor_i1, Tensor& tensor_o);
QYLANG_API void ne(const Tensor& tensor_i0, const Tensor& tensor_i1, Tensor& tensor_o);

QYLANG_API void axpy(const Tensor& tensor_i, const Scalar& scalar, Tensor& tensor_o);
QYLANG_API void adds(const Tensor& tensor_i, const Scalar& scalar, Tensor& tensor_o);
QYLANG_API void subs(const Tensor& tensor_i, const Scalar& scalar, Tensor& tensor_o);
QYLANG_API void muls(const Tensor& tensor_i, const Scalar& scalar, Tensor& tensor_o);
QYLANG_API void divs(const Tensor& tensor_i, const Scalar& scalar, Tensor& tensor_o);
QYLANG_API void maxs(const Tensor& tensor_i, const Scalar& scalar, Tensor& tensor_o);
QYLANG_API void mins(const Tensor& tensor_i, const Scalar& scalar, Tensor& tensor_o);
QYLANG_API void rsubs(const Scalar& scalar, const Tensor& tensor_i, Tensor& tensor_o);
QYLANG_API void rdivs(const Scalar& scalar, const Tensor& tensor_i, Tensor& tensor_o);
QYLANG_API void eqs(const Tensor& tensor_i0, const Scalar& scalar_i1, Tensor& tensor_o);
QYLANG_API void nes(const Tensor& tensor_i0, const Scalar& scalar_i1, Tensor& tensor_o);
QYLANG_API void ges(const Tensor& tensor_i0, const Scalar& scalar_i1, Tensor& tensor_o);
QYLANG_API void gts(const Tensor& tensor_i0, const Scalar& scalar_i1, Tensor& tensor_o);
QYLANG_API void les(const Tensor& tensor_i0, const Scalar& scalar_i1, Tensor& tensor_o);
QYLANG_API void lts(const Tensor& tensor_i0, const Scalar& scalar_i1, Tensor& tensor_o);

QYLANG_API void cast(const Tensor& tensor_i, Tensor& tensor_o, RoundingMode round_mode);
QYLANG_API void requant_int32(const Tensor& tensor_i, Tensor& tensor_o,
                              const RequantInt32Param& param, int mode);
QYLANG_API void dequant_int(const Tensor& tensor_i, Tensor& tensor_o, const DequantIntParam& param,
                            int mode);
QYLANG_API void requant_fp32_to_int(const Tensor& tensor_i, Tensor& tensor_o,
                                    const RequantFp32toIntParam& param);
QYLANG_API void dequant_int_to_fp32(const Tensor& tensor_i, Tensor& tensor_o,
                                    const DequantInttoFp32Param& param);
QYLANG_API void add_shift(const Tensor& tensor_i0, const Tensor& tensor_i1, int shift,
                          Tensor& tensor_o, RoundingMode round_mode, bool is_saturate);
QYLANG_API void sub_shift(const Tensor& tensor_i0, const Tensor& tensor_i1, int shift,
                          Tensor& tensor_o, RoundingMode round_mode, bool is_saturate);
QYLANG_API void mul_shift(const Tensor& tensor_i0, const Tensor& tensor_i1, int shift,
                          Tensor& tensor_o, RoundingMode round_mode, bool is_saturate);
QYLANG_API void min_shift(const Tensor& tensor_i0, const Tensor& tensor_i1, int shift,
                          Tensor& tensor_o, RoundingMode round_mode);
QYLANG_API void max_shift(const Tensor& tensor_i0, const Tensor& tensor_i1, int shift,
                          Tensor& tensor_o, RoundingMode round_mode);
QYLANG_API void adds_shift(const Tensor& tensor_i, const Scalar& scalar, int shift,
                           Tensor& tensor_o, RoundingMode round_mode, bool is_saturate);
QYLANG_API void subs_shift(const Tensor& tensor_i, const Scalar& scalar, int shift,
                           Tensor& tensor_o, RoundingMode round_mode, bool is_saturate);
QYLANG_API void muls_shift(const Tensor& tensor_i, const Scalar& scalar, int shift,
                           Tensor& tensor_o, RoundingMode round_mode, bool is_saturate);
QYLANG_API void rsubs_shift(const Scalar& scalar, const Tensor& tensor_i, int shift,
                            Tensor& tensor_o, RoundingMode round_mode, bool is_saturate);
QYLANG_API void mins_shift(const Tensor& tensor_i, const Scalar& scalar, int shift,
                           Tensor& tensor_o, RoundingMode round_mode);
QYLANG_API void maxs_shift(const Tensor& tensor_i, const Scalar& scalar, int shift,
                           Tensor& tensor_o, RoundingMode round_mode);
QYLANG_API void arith_lshift(const Tensor& tensor_i, const Tensor& tensor_num, Tensor& tensor_o);
QYLANG_API void arith_rshift(const Tensor& tensor_i, const Tensor& tensor_num, Tensor& tensor_o);
QYLANG_API void round_rshift(const Tensor& tensor_i, const Tensor& tensor_num, Tensor& tensor_o);
QYLANG_API void arith_lshifts(const Tensor& tensor_i, const Scalar& tensor_num, Tensor& tensor_o);
QYLANG_API void arith_rshifts(const Tensor& tensor_i, const Scalar& tensor_num, Tensor& tensor_o);
QYLANG_API void round_rshifts(const Tensor& tensor_i, const Scalar& tensor_num, Tensor& tensor_o);
QYLANG_API void stride_cpy(const Tensor& tensor_i, Tensor& tensor_o, std::vector<int> stride);
QYLANG_API void stride_cpy_offset(const Tensor& tensor_i, Tensor& tensor_o, std::vector<int> stride,
                                  std::vector<int> offset);
QYLANG_API void stride_add(const Tensor& tensor_i0, const Tensor& tensor_i1, Tensor& tensor_o,
                           std::vector<int> stride);
QYLANG_API void stride_add_offset(const Tensor& tensor_i0, const Tensor& tensor_i1,
                                  Tensor& tensor_o, std::vector<int> stride,
                                  std::vector<int> offset);
QYLANG_API void stride_add_v2(const Tensor& tensor_i0, const Tensor& tensor_i1, Tensor& tensor_o,
                              std::vector<int> stride0, std::vector<int> stride1);
QYLANG_API void stride_sub(const Tensor& tensor_i0, const Tensor& tensor_i1, Tensor& tensor_o,
                           std::vector<int> stride);
QYLANG_API void stride_sub_offset(const Tensor& tensor_i0, const Tensor& tensor_i1,
                                  Tensor& tensor_o, std::vector<int> stride,
                                  std::vector<int> offset);
QYLANG_API void stride_sub_v2(const Tensor& tensor_i0, const Tensor& tensor_i1, Tensor& tensor_o,
                              std::vector<int> stride0, std::vector<int> stride1);
QYLANG_API void stride_mul(const Tensor& tensor_i0, const Tensor& tensor_i1, Tensor& tensor_o,
                           std::vector<int> stride);
QYLANG_API void stride_mul_offset(const Tensor& tensor_i0, const Tensor& tensor_i1,
                                  Tensor& tensor_o, std::vector<int> stride,
                                  std::vector<int> offset);
QYLANG_API void stride_mul_v2(const Tensor& tensor_i0, const Tensor& tensor_i1, Tensor& tensor_o,
                              std::vector<int> stride0, std::vector<int> stride1);
QYLANG_API void stride_div(const Tensor& tensor_i0, const Tensor& tensor_i1, Tensor& tensor_o,
                           std::vector<int> stride);
QYLANG_API void stride_div_offset(const Tensor& tensor_i0, const Tensor& tensor_i1,
                                  Tensor& tensor_o, std::vector<int> stride,
                                  std::vector<int> offset);
QYLANG_API void stride_div_v2(const Tensor& tensor_i0, const Tensor& tensor_i1, Tensor& tensor_o,
                              std::vector<int> stride0, std::vector<int> stride1);
QYLANG_API void stride_max(const Tensor& tensor_i0, const Tensor& tensor_i1, Tensor& tensor_o,
                           std::vector<int> stride);
QYLANG_API void stride_max_offset(const Tensor& tensor_i0, const Tensor& tensor_i1,
                                  Tensor& tensor_o, std::vector<int> stride,
                                  std::vector<int> offset);
QYLANG_API void stride_max_v2(const Tensor& tensor_i0, const Tensor& tensor_i1, Tensor& tensor_o,
                              std::vector<int> stride0, std::vector<int> stride1);
QYLANG_API void stride_min(const Tensor& tensor_i0, const Tensor& tensor_i1, Tensor& tensor_o,
                           std::vector<int> stride);
QYLANG_API void stride_min_offset(const Tensor& tensor_i0, const Tensor& tensor_i1,
                                  Tensor& tensor_o, std::vector<int> stride,
                                  std::vector<int> offset);
QYLANG_API void stride_min_v2(const Tensor& tensor_i0, const Tensor& tensor_i1, Tensor& tensor_o,
                              std::vector<int> stride0, std::vector<int> stride1);
QYLANG_API void arithmetic_shift(const Tensor& tensor_i, int shift, RoundingMode rounding_mode,
                                 Tensor& tensor_o);
QYLANG_API void logical_shift(const Tensor& tensor_i, int shift, RoundingMode rounding_mode,
                              Tensor& tensor_o);
QYLANG_API void arithmetic_pc_shift(const Tensor& tensor_i, const Tensor& tensor_shift,
                                    RoundingMode rounding_mode, Tensor& tensor_o);
// arithmetic_pc_shift of data whose values take at most `value_bits` bits
// (sign included): left counts up to 32 - value_bits cannot pass 32 bits, so
// they compile for the chip, whose shift keeps the low 32 bits; without the
// bound every left count of 32-bit data is refused.
QYLANG_API void arithmetic_pc_shift_within(const Tensor& tensor_i, const Tensor& tensor_shift,
                                           RoundingMode rounding_mode, Tensor& tensor_o,
                                           int value_bits);
QYLANG_API void logical_pc_shift(const Tensor& tensor_i, const Tensor& tensor_shift,
                                 RoundingMode rounding_mode, Tensor& tensor_o);
QYLANG_API void hw_avg(const Tensor& tensor_i, const Tensor& tensor_hw, Tensor& tensor_o, int mode);
QYLANG_API void hw_mul(const Tensor& tensor_hw, const Scalar& scale, Tensor& tensor_o);
// Host references only: in a compile mode they stop.
QYLANG_API void relu_int(const Tensor& tensor_i, Tensor& tensor_o, const ReluIntParam& param);
QYLANG_API void prelu_int(const std::vector<Tensor*>& inputs, Tensor& output,
                          const PreluIntParam& param);
QYLANG_API void reduce(const Tensor& tensor_i, Tensor& tensor_o, const ReduceParam reduce_param);
QYLANG_API void softmax(const Tensor& tensor_i, Tensor& tensor_o, int axis);
QYLANG_API void softmax_int(const Tensor& input, Tensor& output, const SoftmaxIntParam& param);
QYLANG_API void arg(const Tensor& tensor_i, Tensor& tensor_o, ArgParam arg_param);
QYLANG_API void arg_v2(const Tensor& tensor_i, Tensor& tensor_o_val, Tensor& tensor_o_idx,
                       ArgParam arg_param);

}  // namespace qylang

#endif  // QYLANG_OPS_ELEMENTWISE_H_
