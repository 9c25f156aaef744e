/*
 * Evaluates activation functions on floats and turns them into 256-entry tables for 8-bit inputs.
 * active_params copies a kind's settings into a small array, and active_host_value reads them back
 * by position, so the two must agree on the slots and the array must be filled first.
 * populate_active_table converts each input code to a real value, passes it through
 * active_host_value, and rounds and clamps the result to an output code. The float and the 8-bit
 * forward of Active layers therefore share one definition of each function.
 */
#include "jfw/active_table.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "jfw/common.hpp"

namespace jfw {

namespace {

// Indexed directly by the kind's number, so inserting or reordering a name changes the text of
// every kind after it.
const char* const kNames[] = {"TANH",    "SIGMOID", "RELU",   "EXP",       "ELU",     "SQRT",
                              "SQUARE",  "RSQRT",   "ABSVAL", "LN",        "ROUND",   "CEIL",
                              "FLOOR",   "SIN",     "COS",    "IS_FINITE", "MISH",    "SWISH",
                              "HSWISH",  "SILU",    "ARCSIN", "ARCCOS",    "ARCSINH", "ARCCOSH",
                              "ARCTANH", "SINH",    "COSH",   "TAN",       "SIGN"};

}  // namespace

// A negative kind, or one past the end of the list, gives its decimal number: the list covers 0 to
// 28, so 29 gives "29".
std::string active_type_name(int kind) {
  if (kind >= 0 && kind < static_cast<int>(sizeof(kNames) / sizeof(kNames[0]))) return kNames[kind];
  return std::to_string(kind);
}

// Inputs outside a function's domain are not filtered: the square root of a negative number gives
// NaN and the logarithm of zero gives minus infinity. populate_active_table relies on its own
// clamping for these.
float active_host_value(float x, int kind, const float* p) {
  switch (kind) {
    case ActiveParameter_ActiveType_TANH:
      return tanhf(x);
    case ActiveParameter_ActiveType_SIGMOID:
      return 1.0f / (1.0f + expf(-x));
    case ActiveParameter_ActiveType_RELU:
      return x >= 0.0f ? x : 0.0f;
    case ActiveParameter_ActiveType_EXP:
      return expf(x);
    case ActiveParameter_ActiveType_ELU:
      return x >= 0.0f ? x : (expf(x) - 1.0f) * p[0];
    case ActiveParameter_ActiveType_SQRT:
      return sqrtf(x);
    case ActiveParameter_ActiveType_SQUARE:
      return x * x;
    case ActiveParameter_ActiveType_RSQRT:
      return 1.0f / sqrtf(x);
    case ActiveParameter_ActiveType_ABSVAL:
      return x > 0.0f ? x : -x;
    case ActiveParameter_ActiveType_LN:
      return logf(x);
    case ActiveParameter_ActiveType_ROUND:
      // Ties go away from zero: 2.5 gives 3 and -2.5 gives -3.
      return roundf(x);
    case ActiveParameter_ActiveType_CEIL:
      return ceilf(x);
    case ActiveParameter_ActiveType_FLOOR:
      return floorf(x);
    case ActiveParameter_ActiveType_SIN:
      return sinf(x);
    case ActiveParameter_ActiveType_COS:
      return cosf(x);
    case ActiveParameter_ActiveType_IS_FINITE:
      return std::isfinite(x) ? 1.0f : 0.0f;
    case ActiveParameter_ActiveType_MISH: {
      // Beyond 8 the factor computed below differs from 1 by less than 3e-7, so x itself is
      // returned.
      if (x > 8.0f) return x;
      const double e1 = static_cast<double>(expf(x)) + 1.0;
      // Uses tanh(ln(u)) = 1 - 2 / (1 + u * u) with u = 1 + e^x, which needs neither a logarithm
      // nor a tanh. At x = 0, u is 2 and the factor is 0.6.
      return static_cast<float>(static_cast<double>(x) * (1.0 - 2.0 / (1.0 + e1 * e1)));
    }
    case ActiveParameter_ActiveType_SWISH:
      // The same formula as SILU, but added and divided in double and rounded to float once, so
      // the last bit may differ.
      return static_cast<float>(static_cast<double>(x) / (static_cast<double>(expf(-x)) + 1.0));
    // With offset 3, threshold 6 and scale 6, x = 1 gives min(4, 6) * 1 / 6, about 0.667; the
    // scale is a divisor.
    case ActiveParameter_ActiveType_HSWISH:
      // 0 first: a NaN sum gives 0.
      return (std::min(std::max(0.0f, x + p[0]), p[2]) * x) / p[1];
    case ActiveParameter_ActiveType_SILU:
      return x / (1.0f + expf(-x));
    case ActiveParameter_ActiveType_ARCSIN:
      return asinf(x);
    case ActiveParameter_ActiveType_ARCCOS:
      return acosf(x);
    case ActiveParameter_ActiveType_ARCSINH:
      return asinhf(x);
    case ActiveParameter_ActiveType_ARCCOSH:
      return acoshf(x);
    case ActiveParameter_ActiveType_ARCTANH:
      return atanhf(x);
    case ActiveParameter_ActiveType_SINH:
      return sinhf(x);
    case ActiveParameter_ActiveType_COSH:
      return coshf(x);
    case ActiveParameter_ActiveType_TAN:
      return tanf(x);
    case ActiveParameter_ActiveType_SIGN:
      return x > 0.0f ? 1.0f : (x < 0.0f ? -1.0f : 0.0f);
    case ActiveParameter_ActiveType_GELU: {
      const double d = x;
      return static_cast<float>((0.5 * d) * (1.0 + std::erf(d / 1.4142135623730951)));
    }
    case ActiveParameter_ActiveType_ERF:
      return erff(x);
    case ActiveParameter_ActiveType_HSIGMOID:
      // With slope 0.2 and offset 0.5, x = 1 gives 0.7 and x = 3 gives 1.1, cut to 1.
      return std::min(std::max(0.0f, x * p[1] + p[0]), 1.0f);
    case ActiveParameter_ActiveType_LOG_SIGMOID:
      return -logf(1.0f + expf(-x));
    case ActiveParameter_ActiveType_SOFT_PLUS:
      // Past the threshold the curve is close to x itself; returning x also keeps a large exponent
      // from overflowing expf to infinity.
      return x * p[0] > p[1] ? x : logf(1.0f + expf(p[0] * x)) / p[0];
    case ActiveParameter_ActiveType_SOFT_SIGN: {
      const double d = x;
      return static_cast<float>(d / (std::fabs(d) + 1.0));
    }
    default:
      JFW_CHECK(0) << "unknown active_type";
      return 0.0f;
  }
}

// Needs room for three floats. Returns false and leaves p untouched for a kind without parameters.
bool active_params(const ActiveParameter& ap, float* p) {
  switch (ap.type()) {
    case ActiveParameter_ActiveType_ELU:
      p[0] = ap.elu_param().alpha();
      return true;
    case ActiveParameter_ActiveType_HSWISH:
      p[0] = ap.hswish_param().offset();
      p[1] = ap.hswish_param().scale();
      p[2] = ap.hswish_param().threshold();
      return true;
    case ActiveParameter_ActiveType_HSIGMOID:
      p[0] = ap.hsigmoid_param().offset();
      p[1] = ap.hsigmoid_param().slope();
      return true;
    case ActiveParameter_ActiveType_SOFT_PLUS:
      p[0] = ap.softplus_param().beta();
      p[1] = ap.softplus_param().threshold();
      return true;
    default:
      return false;
  }
}

// For a RELU with signed input, unsigned output, s_in 0.5, s_out 0.125 and both zero points 0,
// code 10 is 5.0 and becomes 40; code 100 is 50.0, reaches 400 and is clamped to 255; code -3
// becomes 0 and is stored at index 253.
void populate_active_table(bool in_signed, bool out_signed, float s_in, int z_in, float s_out,
                           int z_out, int kind, const float* p, int* table) {
  const int in_lo = in_signed ? -128 : 0, lo = out_signed ? -128 : 0;
  const int hi = out_signed ? 127 : 255;
  const float k = 1.0f / s_out;
  for (int i = in_lo; i < in_lo + 256; ++i) {
    // 64 bits: a zero point from the model may lie anywhere in int32.
    float x = static_cast<float>(static_cast<int64_t>(i) - z_in) * s_in;
    // The reciprocal square root of zero is never evaluated.
    if (kind == ActiveParameter_ActiveType_RSQRT && i == z_in) x = s_in;
    const float y = active_host_value(x, kind, p);
    // The zero point is added before rounding, which matters for ties: -2.5 with zero point 10
    // rounds 7.5 to 8, while rounding first would give 7.
    const float v = roundf(static_cast<float>(z_out) + y * k);
    int q;
    // The limits are tested while the value is still a float, because converting NaN or an
    // out-of-range float to int is undefined. NaN takes the lowest code.
    if (std::isnan(v) || v < static_cast<float>(lo)) {
      q = lo;
    } else if (v > static_cast<float>(hi)) {
      q = hi;
    } else {
      q = static_cast<int>(v);
    }
    // The index is the code's byte pattern: -128 goes to 128 and -1 to 255, while 0 to 127 stay in
    // place.
    table[i & 0xff] = q;
  }
}

}  // namespace jfw
