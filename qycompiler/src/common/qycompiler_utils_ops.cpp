// Activation, binary and reduction codes: display names and host evaluation.
#include <cmath>
#include <cstdint>

#include "qycompiler_utils.h"
#include "qycompiler_utils_internal.h"

namespace qycompiler {

namespace {

struct CodeName {
  int code;
  const char* name;
};

constexpr CodeName kActiveNames[] = {
    {ACTIVE_TANH, "(TANH)"},
    {ACTIVE_SIGMOID, "(SIGMOID)"},
    {ACTIVE_RELU, "(RELU)"},
    {ACTIVE_EXP, "(EXP)"},
    {ACTIVE_ELU, "(ELU)"},
    {ACTIVE_SQRT, "(SQRT)"},
    {ACTIVE_SQUARE, "(SQUARE)"},
    {ACTIVE_RSQRT, "(RSQRT)"},
    {ACTIVE_ABSVAL, "(ABS)"},
    {ACTIVE_LN, "(LN)"},
    {ACTIVE_ROUND, "(ROUND)"},
    {ACTIVE_CEIL, "(CEIL)"},
    {ACTIVE_FLOOR, "(FLOOR)"},
    {ACTIVE_SIN, "(SIN)"},
    {ACTIVE_COS, "(COS)"},
    {ACTIVE_IS_FINITE, "(IS_FINITE)"},
    {ACTIVE_MISH, "(MISH)"},
    {ACTIVE_SWISH, "(SWISH)"},
    {ACTIVE_HSWISH, "(HSWISH)"},
    {ACTIVE_SILU, "(SILU)"},
    {ACTIVE_ARCSIN, "(ARCSIN)"},
    {ACTIVE_ARCCOS, "(ARCCOS)"},
    {ACTIVE_ARCSINH, "(ARCSINH)"},
    {ACTIVE_ARCCOSH, "(ARCCOSH)"},
    {ACTIVE_ARCTANH, "(ARCTANH)"},
    {ACTIVE_SINH, "(SINH)"},
    {ACTIVE_COSH, "(COSH)"},
    {ACTIVE_TAN, "(TAN)"},
    {ACTIVE_SIGN, "(SIGN)"},
    {ACTIVE_GELU, "(GELU)"},
    {ACTIVE_ERF, "(ERF)"},
    {ACTIVE_HSIGMOID, "(HSIGMOID)"},
    {ACTIVE_LOG_SIGMOID, "(LOG_SIGMOID)"},
    {ACTIVE_SOFT_PLUS, "(SOFT_PLUS)"},
    {ACTIVE_SOFT_SIGN, "(SOFT_SIGN)"},
};

constexpr CodeName kBinaryNames[] = {
    {BINARY_ADD, "(ADD)"},
    {BINARY_SUB, "(SUB)"},
    {BINARY_MUL, "(MUL)"},
    {BINARY_DIV, "(DIV)"},
    {BINARY_MAX, "(MAX)"},
    {BINARY_MIN, "(MIN)"},
    {BINARY_GT, "(GT)"},
    {BINARY_GE, "(GE)"},
    {BINARY_LT, "(LT)"},
    {BINARY_LE, "(LE)"},
    {BINARY_EQ, "(EQ)"},
    {BINARY_NE, "(NE)"},
    {BINARY_SQUARED_DIFF, "(SQUARED_DIFF)"},
    {BINARY_FLOOR_MOD, "(FLOOR_MOD)"},
    {BINARY_FLOOR_DIV, "(FLOOR_DIV)"},
};

constexpr CodeName kReduceNames[] = {
    {REDUCE_MEAN, "(MEAN)"}, {REDUCE_SUM, "(SUM)"}, {REDUCE_MAX, "(MAX)"}, {REDUCE_MIN, "(MIN)"},
    {REDUCE_PROD, "(PROD)"}, {REDUCE_ALL, "(ALL)"}, {REDUCE_ANY, "(ANY)"}, {REDUCE_L2, "(L2)"},
};

template <size_t N>
std::string lookup_name(const CodeName (&table)[N], int code) {
  for (const CodeName& row : table) {
    if (row.code == code) return row.name;
  }
  return "(UNKNOWN)";
}

// max(0, s) and min(m, hi) as the chip orders the comparisons: NaN gives 0.
inline float clip_low0(float s) { return 0.0f < s ? s : 0.0f; }
inline float clip_high(float m, float hi) { return hi < m ? hi : m; }

}  // namespace

std::string get_active_op_string(int active_type) { return lookup_name(kActiveNames, active_type); }
std::string get_binary_op_string(int binary_op) { return lookup_name(kBinaryNames, binary_op); }
std::string get_reduce_op_string(int reduce_method) {
  return lookup_name(kReduceNames, reduce_method);
}

float active_core(float x, int active_type, const float* coeffs) {
  const double d = x;
  switch (active_type) {
    case ACTIVE_TANH:
      return static_cast<float>(tanh(d));
    case ACTIVE_SIGMOID:
      return static_cast<float>(1.0 / (1.0 + exp(static_cast<double>(-x))));
    case ACTIVE_RELU:
      return x >= 0.0f ? x : 0.0f;
    case ACTIVE_EXP:
      return static_cast<float>(exp(d));
    case ACTIVE_ELU:
      return x >= 0.0f ? x : static_cast<float>((exp(d) - 1.0) * coeffs[0]);
    case ACTIVE_SQRT:
      return static_cast<float>(sqrt(d));
    case ACTIVE_SQUARE:
      return x * x;
    case ACTIVE_RSQRT:
      return static_cast<float>(1.0 / sqrt(d));
    case ACTIVE_ABSVAL:
      return x > 0.0f ? x : -x;
    case ACTIVE_LN:
      return static_cast<float>(log(d));
    case ACTIVE_ROUND:
      return static_cast<float>(round(d));
    case ACTIVE_CEIL:
      return static_cast<float>(ceil(d));
    case ACTIVE_FLOOR:
      return static_cast<float>(floor(d));
    case ACTIVE_SIN:
      return static_cast<float>(sin(d));
    case ACTIVE_COS:
      return static_cast<float>(cos(d));
    case ACTIVE_IS_FINITE:
      return std::isfinite(x) ? 1.0f : 0.0f;
    case ACTIVE_MISH: {
      if (x > 8.0f) return x;
      double t = 1.0 + exp(d);
      return static_cast<float>(d * (1.0 - 2.0 / (1.0 + t * t)));
    }
    case ACTIVE_SWISH:
    case ACTIVE_SILU:
      return static_cast<float>(d / (1.0 + exp(static_cast<double>(-x))));
    case ACTIVE_HSWISH: {
      float m = clip_high(clip_low0(x + coeffs[0]), coeffs[2]);
      return m * x / coeffs[1];
    }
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
    case ACTIVE_TAN:
      return tanf(x);
    case ACTIVE_SIGN:
      return x > 0.0f ? 1.0f : (x < 0.0f ? -1.0f : 0.0f);
    case ACTIVE_GELU:
      return static_cast<float>((d * 0.5) * (1.0 + erf(d / 1.4142135623730951)));
    case ACTIVE_ERF:
      return static_cast<float>(erf(d));
    case ACTIVE_HSIGMOID:
      return clip_high(clip_low0(x * coeffs[1] + coeffs[0]), 1.0f);
    case ACTIVE_LOG_SIGMOID: {
      float l = static_cast<float>(log(1.0 + exp(static_cast<double>(-x))));
      return -l;
    }
    case ACTIVE_SOFT_PLUS: {
      if (x * coeffs[0] > coeffs[1]) return x;
      float scaled = coeffs[0] * x;
      return static_cast<float>(log(1.0 + exp(static_cast<double>(scaled))) / coeffs[0]);
    }
    case ACTIVE_SOFT_SIGN:
      return x / (1.0f + fabsf(x));
    default:
      QY_ASSERT(0, "not known active_type=%d", active_type);
  }
  return 0.0f;
}

void host_active(const float* input, int len, int active_type, const float* coeffs, float* output) {
  for (int i = 0; i < len; ++i) output[i] = active_core(input[i], active_type, coeffs);
}

int32_t float_to_int32_trunc(float f) {
  if (std::isnan(f)) return 0;
  if (f <= -2147483648.0f) return INT32_MIN;
  if (f >= 2147483648.0f) return INT32_MAX;
  return static_cast<int32_t>(f);
}

namespace {

// Shape values may be run-time placeholders, so integer arithmetic must not
// trap: +, -, x wrap; a zero divisor gives 0; INT_MIN / -1 gives INT_MIN.
inline int wrap_add(int a, int b) {
  return static_cast<int>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int wrap_sub(int a, int b) {
  return static_cast<int>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int wrap_mul(int a, int b) {
  return static_cast<int>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline float wrap_add(float a, float b) { return a + b; }
inline float wrap_sub(float a, float b) { return a - b; }
inline float wrap_mul(float a, float b) { return a * b; }
inline int trunc_div(int a, int b) {
  if (b == 0) return 0;
  if (b == -1) return wrap_sub(0, a);
  return a / b;
}
inline int trunc_mod(int a, int b) { return (b == 0 || b == -1) ? 0 : a % b; }
// FLOOR_DIV and FLOOR_MOD round the quotient toward minus infinity, as
// Python, PyTorch and TensorFlow do; the remainder takes the divisor's sign.
inline int floor_div(int a, int b) {
  const int q = trunc_div(a, b);
  return (b != 0 && b != -1 && a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
inline int floor_mod(int a, int b) {
  const int r = trunc_mod(a, b);
  return (r != 0 && ((r < 0) != (b < 0))) ? r + b : r;
}
// Floats as numpy's float32 divmod: a zero divisor gives an infinity or NaN,
// the quotient is made exact from the remainder.
inline float floor_mod(float a, float b) {
  float mod = std::fmod(a, b);
  if (b == 0.0f) return mod;
  if (mod != 0.0f) {
    if ((b < 0.0f) != (mod < 0.0f)) mod += b;
  } else {
    mod = std::copysign(0.0f, b);
  }
  return mod;
}
inline float floor_div(float a, float b) {
  if (b == 0.0f) return a / b;
  const float mod = std::fmod(a, b);
  float div = (a - mod) / b;
  if (mod != 0.0f && (b < 0.0f) != (mod < 0.0f)) div -= 1.0f;
  if (div == 0.0f) return std::copysign(0.0f, a / b);
  float floordiv = std::floor(div);
  if (div - floordiv > 0.5f) floordiv += 1.0f;
  return floordiv;
}
inline int plain_div(int a, int b) { return trunc_div(a, b); }
inline float plain_div(float a, float b) { return a / b; }

}  // namespace

template <typename T>
T shape_binary_func(T a, T b, int binary_op) {
  switch (binary_op) {
    case BINARY_ADD:
      return wrap_add(a, b);
    case BINARY_SUB:
      return wrap_sub(a, b);
    case BINARY_MUL:
      return wrap_mul(a, b);
    case BINARY_DIV:
      return plain_div(a, b);
    case BINARY_MAX:
      return a > b ? a : b;
    case BINARY_MIN:
      return a < b ? a : b;
    case BINARY_GT:
      return a > b ? T(1) : T(0);
    case BINARY_GE:
      return a >= b ? T(1) : T(0);
    case BINARY_LT:
      return a < b ? T(1) : T(0);
    case BINARY_LE:
      return a <= b ? T(1) : T(0);
    case BINARY_EQ:
      return a == b ? T(1) : T(0);
    case BINARY_NE:
      return a != b ? T(1) : T(0);
    case BINARY_SQUARED_DIFF:
      return wrap_mul(wrap_sub(a, b), wrap_sub(a, b));
    case BINARY_FLOOR_MOD:
      return floor_mod(a, b);
    case BINARY_FLOOR_DIV:
      return floor_div(a, b);
    default:
      QY_FATAL_NO_TRACE("invalid binary_op=%d", binary_op);
  }
}

template int shape_binary_func<int>(int, int, int);
template float shape_binary_func<float>(float, float, int);

bool is_supported_binary_op_on_tpu(int binary_op) {
  return binary_op != BINARY_FLOOR_MOD && binary_op != BINARY_FLOOR_DIV;
}

bool is_logical_binary_op(int binary_op) {
  return binary_op >= BINARY_GT && binary_op <= BINARY_NE;
}

}  // namespace qycompiler
