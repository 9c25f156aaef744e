/*
 * Applies one elementwise function, chosen by an integer code, to a single tensor, either by
 * computing it on the host or by adding a layer to the compiler's network. pre_build has to run
 * first: it checks the types and completes params_, whose first element the later steps read
 * without a size check. The host path picks a typed loop by the input's type and calls apply on
 * each element; integer types other than INT32 are widened to int32 and narrowed again afterwards.
 * The float, 16-bit and integer versions each have their own switch, so a new function code needs
 * a case in all three.
 */
#include "active_builder.h"

#include <cmath>
#include <limits>

#include "data_cast.h"
#include "data_info.h"
#include "half_types.h"
#include "qycompiler_if_unified_datatype.h"
#include "qylog.h"

namespace qylang {

namespace {

// These are the types computed directly in their own format, with no cast between input and
// output.
bool is_float_type(DataType t) { return t == FLOAT32 || t == FLOAT16 || t == BF16; }

// A floating result of the integer path: toward zero, NaN as 0, beyond the
// int32 range its limits (the language's float-to-integer rule).
int to_int(double v) {
  // NaN has to be caught first: it fails both limit comparisons below and would reach the cast,
  // which is undefined for it.
  if (std::isnan(v)) return 0;
  const double t = std::trunc(v);
  // Both int limits are exact in double, so the comparisons are exact too. For example -2.7 gives
  // -2, an infinite 1/sqrt(0) gives 2147483647, and log(0) gives -2147483648.
  if (t <= static_cast<double>(std::numeric_limits<int>::min())) {
    return std::numeric_limits<int>::min();
  }
  if (t >= static_cast<double>(std::numeric_limits<int>::max())) {
    return std::numeric_limits<int>::max();
  }
  return static_cast<int>(t);
}

// The codes 20 to 27: float functions, which every path takes on a float
// argument.
bool is_float_function(int type) { return type >= ACTIVE_ARCSIN && type <= ACTIVE_TAN; }

float float_function(int type, float x) {
  switch (type) {
    case ACTIVE_ARCSIN:
      return asinf(x);
    case ACTIVE_ARCCOS:
      return acosf(x);
    case ACTIVE_ARCSINH:
      return asinhf(x);
    case ACTIVE_ARCCOSH:
      return acoshf(x);
    case ACTIVE_ARCTANH:
      return atanhf(x);
    case ACTIVE_SINH:
      return sinhf(x);
    case ACTIVE_COSH:
      return coshf(x);
    // ACTIVE_TAN is reached by elimination, so callers must test is_float_function first; any
    // other code would also be computed as a tangent.
    default:
      return tanf(x);
  }
}

// Being noreturn, it can end the default branch of a switch in a function that must return a
// value.
[[noreturn]] void unsupported_type() { QYLANG_FATAL_LOG("Unsupport active type!"); }

}  // namespace

// params may still be empty or incomplete at this point; pre_build fills in the defaults.
ActiveBuilder::ActiveBuilder(const std::vector<const Tensor*>& inputs,
                             std::vector<Tensor*>& outputs, int active_type,
                             std::vector<float> params)
    : IRBuilder(inputs, outputs), active_type_(active_type), params_(std::move(params)) {}

void ActiveBuilder::pre_build() {
  QYLANG_CHECK_EQ(static_cast<int>(inputs_.size()), 1);
  QYLANG_CHECK_EQ(static_cast<int>(outputs_.size()), 1);
  QYLANG_CHECK(inputs_[0]->get_tensor_type() != COEFF_TENSOR);
  // A preset shape is only logged, since reshape() replaces it with the input's shape.
  if (!outputs_[0]->shape().empty()) {
    QYLOG_TAG("QYLang", 3) << "No need to specify output tensor shape.";
  }
  const DataType in_dtype = inputs_[0]->get_dtype();
  const DataType out_dtype = outputs_[0]->get_dtype();
  // The floating paths write the input's type into the output's buffer.
  if (is_float_type(in_dtype) && out_dtype != in_dtype) {
    QYLANG_FATAL("active: a %s input needs a %s output, not %s\n", dtype_name(in_dtype),
                 dtype_name(in_dtype), dtype_name(out_dtype));
  }
  switch (active_type_) {
    case ACTIVE_CEIL:
    case ACTIVE_FLOOR:
    case ACTIVE_SIN:
    case ACTIVE_COS:
      // apply<int> has no case for these four codes, so integer inputs have to be stopped here;
      // BF16 is turned away as well.
      QYLANG_CHECK(in_dtype == FLOAT32 || in_dtype == FLOAT16);
      break;
    case ACTIVE_EXP:
    case ACTIVE_LN:
    case ACTIVE_SQUARE:
      // The message is logged for every input type and stops nothing. In fp16, whose largest
      // finite value is 65504, the square of 256 is already out of range.
      QYLOG_TAG("QYLang", 2) << "This op is numerically dangerous while using fp16.";
      break;
    case ACTIVE_LEAKY_RELU:
      QYLANG_CHECK_LE(static_cast<int>(params_.size()), 1);
      // A missing slope becomes 0, which turns negative inputs into zero as RELU does. The element
      // has to exist because apply and build_for_npu both read params_[0].
      if (params_.empty()) params_.push_back(0.0f);
      break;
    case ACTIVE_SWISH:
      QYLANG_CHECK_LE(static_cast<int>(params_.size()), 1);
      // With the default of 1 the formula is the same as that of SILU.
      if (params_.empty()) {
        params_.push_back(1.0f);
        QYLOG_TAG("QYLang", 3) << "params_[0]=" << params_[0];
      }
      // The active layer carries no beta: the chip computes beta 1.
      if (is_compile_en() && params_[0] != 1.0f) {
        QYLANG_FATAL("active: SWISH with beta %g has no chip form; only beta 1 compiles\n",
                     static_cast<double>(params_[0]));
      }
      break;
    case ACTIVE_ROUND: {
      if (params_.size() != 1) {
        QYLANG_FATAL("active: ROUND takes its rounding mode as the one parameter, not %d\n",
                     static_cast<int>(params_.size()));
      }
      // The mode arrives as a float and is cut to an integer, so 1.9 would be read as 1. The apply
      // functions repeat this conversion without a check and rely on the range test below.
      const int mode = static_cast<int>(params_[0]);
      if (mode < ROUNDING_HALF_TO_EVEN || mode > ROUNDING_HALF_DOWN) {
        QYLANG_FATAL("active: ROUND with the unknown rounding mode %d\n", mode);
      }
      // The active layer carries no mode: the chip rounds half away from zero.
      if (is_compile_en() && mode != ROUNDING_HALF_AWAY_FROM_ZERO) {
        QYLANG_FATAL("active: ROUND by mode %d has no chip form; only mode %d compiles\n", mode,
                     static_cast<int>(ROUNDING_HALF_AWAY_FROM_ZERO));
      }
      break;
    }
    // The remaining codes get no check here; on the host an unknown one ends in unsupported_type()
    // at the first element.
    default:
      break;
  }
}

void ActiveBuilder::reshape() { outputs_[0]->reshape(inputs_[0]->shape()); }

// The specializations of apply have to stand before the compute instantiations further down, which
// would otherwise instantiate the general template first.
template <>
float ActiveBuilder::apply<float>(float x) const {
  if (is_float_function(active_type_)) return float_function(active_type_, x);
  switch (active_type_) {
    case ACTIVE_TANH:
      return tanhf(x);
    case ACTIVE_SIGMOID:
      return 1.0f / (1.0f + expf(-x));
    case ACTIVE_RELU:
      // A NaN fails the comparison and comes out as 0; SIGN below treats it the same way, while
      // LEAKY_RELU passes it on through the product.
      return x > 0 ? x : 0.0f;
    case ACTIVE_EXP:
      return expf(x);
    case ACTIVE_ELU:
      return x > 0 ? x : expf(x) - 1.0f;
    case ACTIVE_SQRT:
      return sqrtf(x);
    case ACTIVE_SQUARE:
      return x * x;
    case ACTIVE_RSQRT:
      return 1.0f / sqrtf(x);
    case ACTIVE_ABSVAL:
      return fabsf(x);
    case ACTIVE_LN:
      return logf(x);
    case ACTIVE_ROUND:
      return Round(x, static_cast<RoundingMode>(static_cast<int>(params_[0])));
    case ACTIVE_CEIL:
      return ceilf(x);
    case ACTIVE_FLOOR:
      return floorf(x);
    case ACTIVE_SIN:
      return sinf(x);
    case ACTIVE_COS:
      return cosf(x);
    case ACTIVE_IS_FINITE:
      return std::isfinite(x) ? 1.0f : 0.0f;
    case ACTIVE_MISH:
      // Large inputs survive the overflow of expf: at x = 100 the exponential is infinite, its
      // logarithm too, tanh gives 1 and the result is 100.
      return x * tanhf(logf(1.0f + expf(x)));
    case ACTIVE_SWISH:
      return x / (1.0f + expf(params_[0] * (-x)));
    case ACTIVE_HSWISH:
      // The outer branches meet the middle formula at the ends: it gives 0 at -3 and 6 * 3 / 6 = 3
      // at 3. In between, x = 1 gives 4 / 6, about 0.667.
      if (x <= -3.0f) return 0.0f;
      if (x >= 3.0f) return x;
      return (x + 3.0f) * x / 6.0f;
    case ACTIVE_SILU:
      return x / (1.0f + expf(-x));
    case ACTIVE_SIGN:
      return x > 0 ? 1.0f : (x < 0 ? -1.0f : 0.0f);
    case ACTIVE_GELU:
      // The product and the error function are evaluated in double and narrowed once at the end.
      // The divisor is the square root of 2; x = 1 gives 0.5 * (1 + 0.6827), about 0.841.
      return static_cast<float>(static_cast<double>(0.5f * x) *
                                (1.0 + std::erf(static_cast<double>(x) / 1.4142135623730951)));
    case ACTIVE_ERF:
      return static_cast<float>(std::erf(static_cast<double>(x)));
    case ACTIVE_HSIGMOID: {
      // A line clamped to 0..1: x = 1.5 gives 0.75 and x = 3 reaches 1. The order of the operands
      // in the first comparison makes a NaN come out as 0.
      const float m = x / 6.0f + 0.5f;
      const float v = 0.0f < m ? m : 0.0f;
      return v < 1.0f ? v : 1.0f;
    }
    case ACTIVE_LOG_SIGMOID:
      return -logf(1.0f + expf(-x));
    case ACTIVE_LEAKY_RELU:
      return x > 0 ? x : params_[0] * x;
    default:
      unsupported_type();
  }
}

// fp16 and bf16: every operator and function rounds to the 16-bit type.
template <typename H>
H half_apply(int type, const std::vector<float>& params, H x) {
  // These functions are evaluated in 32-bit float and rounded to H once, unlike the formulas
  // below, which round after each step.
  if (is_float_function(type)) return H(float_function(type, static_cast<float>(x)));
  // The constants are held as H so that the arithmetic stays in the 16-bit type and is not
  // promoted to float.
  const H zero(0), one(1);
  switch (type) {
    case ACTIVE_TANH:
      return tanh(x);
    case ACTIVE_SIGMOID:
      return one / (one + exp(zero - x));
    case ACTIVE_RELU:
      return x > zero ? x : zero;
    case ACTIVE_EXP:
      return exp(x);
    case ACTIVE_ELU:
      return x > zero ? x : exp(x) - one;
    case ACTIVE_SQRT:
      return sqrt(x);
    case ACTIVE_SQUARE:
      return x * x;
    case ACTIVE_RSQRT:
      return one / sqrt(x);
    case ACTIVE_ABSVAL:
      return fabs(x);
    case ACTIVE_LN:
      return log(x);
    case ACTIVE_ROUND:
      // Round works on a float; widening a 16-bit value to float is exact, so only its result is
      // converted back.
      return H(
          Round(static_cast<float>(x), static_cast<RoundingMode>(static_cast<int>(params[0]))));
    case ACTIVE_CEIL:
      return ceil(x);
    case ACTIVE_FLOOR:
      return floor(x);
    case ACTIVE_SIN:
      return sin(x);
    case ACTIVE_COS:
      return cos(x);
    case ACTIVE_IS_FINITE:
      return isfinite(x) ? one : zero;
    case ACTIVE_MISH:
      return x * tanh(log(one + exp(x)));
    case ACTIVE_SWISH:
      // x is negated before it is multiplied by the rounded beta. With rounding at each step,
      // regrouping the terms can change the last bits of the result.
      return x / (one + exp((zero - x) * H(params[0])));
    case ACTIVE_HSWISH:
      if (x <= H(-3)) return zero;
      if (x >= H(3)) return x;
      return ((x + H(3)) * x) / H(6);
    case ACTIVE_SILU:
      return x / (one + exp(zero - x));
    case ACTIVE_SIGN:
      return x > zero ? one : (x < zero ? H(-1) : zero);
    case ACTIVE_GELU: {
      // The quotient is rounded to H before erf sees it, whereas the float version keeps it in
      // double, so the two can differ by more than the final rounding.
      const H q = x / H(std::sqrt(2.0));
      return (x * H(0.5)) * (one + H(std::erf(static_cast<double>(q))));
    }
    case ACTIVE_ERF:
      return H(std::erf(static_cast<double>(x)));
    case ACTIVE_HSIGMOID: {
      const H m = x / H(6) + H(0.5);
      const H v = zero < m ? m : zero;
      return v < one ? v : one;
    }
    case ACTIVE_LOG_SIGMOID:
      return zero - log(one + exp(zero - x));
    case ACTIVE_LEAKY_RELU:
      return x > zero ? x : H(params[0]) * x;
    default:
      unsupported_type();
  }
}

template <>
fp16 ActiveBuilder::apply<fp16>(fp16 x) const {
  // H is deduced from x, so fp16 and bf16 share one set of formulas.
  return half_apply(active_type_, params_, x);
}

template <>
bf16 ActiveBuilder::apply<bf16>(bf16 x) const {
  return half_apply(active_type_, params_, x);
}

template <>
int ActiveBuilder::apply<int>(int x) const {
  if (is_float_function(active_type_)) {
    // The fraction is dropped: cosh(2) = 3.76 gives 3. Outside a function's domain the NaN becomes
    // 0, as for the arcsine of 2.
    return to_int(float_function(active_type_, static_cast<float>(x)));
  }
  // Double holds each int32 value exactly; the cases below that go through float keep only 24
  // significant bits.
  const double d = static_cast<double>(x);
  switch (active_type_) {
    case ACTIVE_TANH:
      // Truncation leaves 0 for most inputs: tanh(1) = 0.76 gives 0, and 1 appears only once the
      // double itself rounds to 1.0, as at x = 20.
      return to_int(std::tanh(d));
    case ACTIVE_SIGMOID:
      return to_int(1.0 / (1.0 + std::exp(-d)));
    case ACTIVE_RELU:
      return x >= 0 ? x : 0;
    case ACTIVE_EXP:
      return to_int(std::exp(d));
    case ACTIVE_ELU:
      return x > 0 ? x : to_int(std::exp(d) - 1.0);
    case ACTIVE_SQRT:
      return to_int(std::sqrt(d));
    case ACTIVE_SQUARE:
      // Multiplying as unsigned makes an overflow wrap modulo 2^32, where a signed product would
      // be undefined: 65536 squared gives 0.
      return static_cast<int>(static_cast<uint32_t>(x) * static_cast<uint32_t>(x));
    case ACTIVE_RSQRT:
      return to_int(1.0 / std::sqrt(d));
    case ACTIVE_ABSVAL:
      // Going through double also covers the smallest int, whose magnitude does not fit:
      // -2147483648 comes out as 2147483647.
      return to_int(std::fabs(d));
    case ACTIVE_LN:
      return to_int(std::log(d));
    case ACTIVE_ROUND:
      return to_int(
          Round(static_cast<float>(x), static_cast<RoundingMode>(static_cast<int>(params_[0]))));
    case ACTIVE_IS_FINITE:
      return 1;
    case ACTIVE_MISH:
      return to_int(std::tanh(std::log(1.0 + std::exp(d))) * d);
    case ACTIVE_SWISH:
      return to_int(static_cast<float>(x) / (1.0f + expf(params_[0] * -static_cast<float>(x))));
    case ACTIVE_HSWISH: {
      // For integers these bounds equal the float version's -3 and 3. The integer division then
      // truncates toward zero: x = 2 gives 10 / 6 = 1, while -2 to 1 all give 0.
      if (x < -2) return 0;
      if (x > 2) return x;
      return (x + 3) * x / 6;
    }
    case ACTIVE_SILU:
      return to_int(d / (1.0 + std::exp(-d)));
    case ACTIVE_SIGN:
      return x > 0 ? 1 : (x < 0 ? -1 : 0);
    case ACTIVE_GELU:
      return to_int(0.5 * d * (1.0 + std::erf(d / 1.4142135623730951)));
    case ACTIVE_ERF:
      return to_int(std::erf(d));
    case ACTIVE_HSIGMOID: {
      const int m = x / 6;
      const int v = 0 < m ? m : 0;
      return v < 1 ? v : 1;
    }
    case ACTIVE_LOG_SIGMOID:
      return to_int(-std::log(1.0 + std::exp(-d)));
    case ACTIVE_LEAKY_RELU:
      // Positive values pass through float as well, so 16777217 comes out as 16777216.
      return x > 0 ? to_int(static_cast<float>(x)) : to_int(static_cast<float>(x) * params_[0]);
    default:
      unsupported_type();
  }
}

template <typename T>
void ActiveBuilder::compute(const T* input, T* output, int64 count) {
  // Each element is read before the same index is written, so input and output may be the same
  // buffer; the int32 scratch path depends on this.
  for (int64 i = 0; i < count; ++i) output[i] = apply<T>(input[i]);
}

// The template is defined in this source file, so these instantiations provide the code for the
// four element types that compute() dispatches to.
template void ActiveBuilder::compute<float>(const float*, float*, int64);
template void ActiveBuilder::compute<fp16>(const fp16*, fp16*, int64);
template void ActiveBuilder::compute<bf16>(const bf16*, bf16*, int64);
template void ActiveBuilder::compute<int>(const int*, int*, int64);

void ActiveBuilder::compute() {
  const Tensor& in = *inputs_[0];
  Tensor& out = *outputs_[0];
  const int64 count = in.count();
  void* src = in.get_memdata()->data();
  void* dst = out.get_memdata()->data();
  switch (in.get_dtype()) {
    case FLOAT32:
      compute<float>(static_cast<const float*>(src), static_cast<float*>(dst), count);
      return;
    case FLOAT16:
      compute<fp16>(static_cast<const fp16*>(src), static_cast<fp16*>(dst), count);
      return;
    case BF16:
      compute<bf16>(static_cast<const bf16*>(src), static_cast<bf16*>(dst), count);
      return;
    default:
      break;
  }
  // Only when both sides are INT32 can the buffers be used directly; an INT32 input with a
  // narrower output still takes the scratch path.
  if (in.get_dtype() == INT32 && out.get_dtype() == INT32) {
    compute<int>(static_cast<const int*>(src), static_cast<int*>(dst), count);
    return;
  }
  // Any other integer combination is widened into a temporary int32 buffer, computed in place
  // there, and converted to the output's type by cast_from_int32.
  std::vector<int32> scratch(static_cast<size_t>(count));
  cast_to_int32(in, scratch.data());
  compute<int>(scratch.data(), scratch.data(), count);
  cast_from_int32(out, scratch.data());
}

void ActiveBuilder::build_for_npu() {
  const qycompiler::DataInfo in = describe_tensor(*inputs_[0]);
  const qycompiler::DataInfo out = describe_tensor(*outputs_[0]);
  // The slope travels with the relu layer. The general active layer receives only the function
  // code, which is why pre_build refuses SWISH and ROUND parameters that the code alone cannot
  // express.
  if (active_type_ == ACTIVE_LEAKY_RELU) {
    add_relu_layer_unified(p_qycompiler, params_[0], 0.0f, in, out);
  } else {
    add_active_layer_unified(p_qycompiler, active_type_, in, out);
  }
}

}  // namespace qylang
