// The element rule of the result check, one table for the compiler's check
// of static compiles (qycompiler/src/check/result_compare.cpp) and the
// dynamic run's output hooks (firmware_core/.../dynamic_layer_check_hook.cpp).
// Element types are numbered as DATA_TYPE_T and the firmware's dtype codes
// alike (0 FP32, 1 FP16, 2..7 the integers, 8 BF16); layer kinds are listed
// by the name the compiler's kinds (QYNET_<name>) and the firmware's
// (FW_QYNET_<name>) share. docs/check.md is the contract.
#ifndef RESULT_CMP_RULE_H_
#define RESULT_CMP_RULE_H_

#include <stdint.h>

#include <algorithm>
#include <cmath>

// Layer kinds whose arithmetic is looser than one rounding per element.
enum result_cmp_class { RESULT_CMP_PLAIN = 0, RESULT_CMP_SUM = 1, RESULT_CMP_SFU = 2 };

// clang-format off
// Transcendental functions (exp, log, reciprocal square root, sigmoid,
// tanh, power) computed on the special-function unit by table and series;
// the second list has kinds the firmware does not run.
#define RESULT_CMP_SFU_KINDS(X) \
  X(LRN) X(NORMALIZE) X(SOFTMAX) X(ACTIVE) X(LSTM) X(GRU) X(PYTORCH_LSTM) X(YOLO) X(GROUP_NORM) \
  X(BATCHNORM)
#define RESULT_CMP_SFU_KINDS_STATIC_ONLY(X) X(LSTM_UNIT) X(GLU) X(MULTIREGION)
// Sums of many products or terms, accumulated in another order than the
// framework's (per lane, per slice, per kernel tile).
#define RESULT_CMP_SUM_KINDS(X)                                                             \
  X(CONV) X(FC) X(DECONV) X(CONV3D) X(BATCH_MATMUL) X(POOL) X(POOLTF) X(POOL3D)             \
  X(ADAPTIVEPOOLING) X(REDUCE) X(REDUCE_FULL) X(CUMSUM) X(EMBEDDING_BAG) X(INTERP)
#define RESULT_CMP_SUM_KINDS_STATIC_ONLY(X) \
  X(DECONV3D) X(DEFORM_CONV) X(REDUCTION) X(CONV3D_ADD) X(ROIALIGN) X(GRID_SAMPLE)
// Integer results that are the rounding of a float value: one unit (the
// chip's float differs from the framework's within the float bound, so a
// value near a rounding boundary may round to the neighbour). A conversion
// gets it only from a float input. Every other integer result is exact.
//   ACTIVE: 8/16-bit activations evaluate the function in float, then round.
//   LRN: the normalisation power is computed in float, then rounded.
#define RESULT_CMP_ONE_UNIT_KINDS(X) X(ACTIVE) X(LRN)
// clang-format on

// |got - exp| <= R * (atol + atol_k * sqrt(k)) + rtol * M(exp), R the
// tensor's range, k the producer's reduction length; M(exp) is |exp|, or for
// the rows marked `binade` the power of two at or below |exp| (so that rtol
// counts units in the last place of the element's own magnitude). Measured
// over the checked compiles of the test suites (docs/check.md).
struct result_cmp_float_row {
  int dtype;
  int kind_class;
  double rtol, atol, atol_k;
  bool binade;
};
static const result_cmp_float_row kResultCmpFloatRows[] = {
    // FP32: the chip rounds each operation as IEEE single precision;
    // largest measured |got - exp| / range 4.7e-6 (a convolution).
    {0, RESULT_CMP_PLAIN, 1e-5, 1e-5, 0, false},
    {0, RESULT_CMP_SUM, 1e-5, 1e-5, 1e-6, false},
    {0, RESULT_CMP_SFU, 3e-5, 1e-5, 0, false},
    // FP16 (11-bit significand): results are rounded once to the narrow
    // type, the reference too: the neighbour value is 2^-10 relative away.
    {1, RESULT_CMP_PLAIN, 2e-3, 1e-3, 0, false},
    {1, RESULT_CMP_SUM, 2e-3, 1e-3, 1e-4, false},
    {1, RESULT_CMP_SFU, 4e-3, 1e-3, 0, false},
    // BF16 (8-bit significand): one unit in the last place of the element's
    // own binade (2^-7 of it: the chip computes in single precision and
    // rounds once, as the reference does; the sums' and functions' single
    // precision errors stay far below one unit) and an absolute floor of
    // 2^-9 of the range for elements near zero. A relative 2^-7 of |exp|
    // plus 4e-3 of the range (the earlier row) let a whole tensor scaled by
    // 1.01 pass: 1 % is 1.3 to 2.6 units of BF16.
    {8, RESULT_CMP_PLAIN, 0.0078125, 0.001953125, 0, true},
    {8, RESULT_CMP_SUM, 0.0078125, 0.001953125, 1e-6, true},
    {8, RESULT_CMP_SFU, 0.0078125, 0.001953125, 0, true},
};

// rtol and atol (relative to the range) of a float result of `dtype` made
// by a kind of `kind_class` summing `reduction` terms, and whether rtol is
// taken of the element's binade; false for another element type.
inline bool result_cmp_float_rule(int dtype, int kind_class, int64_t reduction, double* rtol,
                                  double* atol, bool* binade = nullptr) {
  for (const result_cmp_float_row& r : kResultCmpFloatRows) {
    if (r.dtype != dtype || r.kind_class != kind_class) continue;
    // Rounding errors of a sum of k terms grow like sqrt(k) of the terms'
    // size; the tensor's range stands for that size.
    const double k = reduction > 1 ? static_cast<double>(reduction) : 1.0;
    *rtol = r.rtol;
    *atol = r.atol + r.atol_k * std::sqrt(k);
    if (binade != nullptr) *binade = r.binade;
    return true;
  }
  return false;
}

// The absolute floor of a 16-bit result's rule. The reference is the
// framework's value rounded to the type and the chip rounds its result to
// it too; each rounding moves a value by at most half a step of the type at
// it. For normal values that is relative (held by rtol), but below the
// smallest normal the step is fixed (2^-24 in FP16, 2^-133 in BF16), so the
// two roundings part by up to one step whatever |exp| is (and the value may
// lie half a step above |exp|, where rtol reaches rtol steps more). 0 for
// FP32, whose rule stays as it is.
inline double result_cmp_rounding_floor(int dtype, double rtol) {
  const double step = dtype == 1 ? std::ldexp(1.0, -24) : dtype == 8 ? std::ldexp(1.0, -133) : 0.0;
  return step * (1 + rtol);
}

// Whether the rows of `dtype` take rtol of the element's binade.
inline bool result_cmp_binade(int dtype) {
  for (const result_cmp_float_row& r : kResultCmpFloatRows)
    if (r.dtype == dtype) return r.binade;
  return false;
}

// What rtol multiplies for an element `exp`: |exp|, or with `binade` the
// power of two at or below |exp| (0 for 0).
inline double result_cmp_rel_magnitude(double exp, bool binade) {
  const double a = std::fabs(exp);
  if (!binade || !(a > 0) || !std::isfinite(a)) return a;
  int e = 0;
  std::frexp(a, &e);
  return std::ldexp(1.0, e - 1);
}

// Whether a pair of finite or non-finite values passes: NaN only against
// NaN, an infinity only against itself, finite pairs within the bound.
inline bool result_cmp_float_ok(double exp, double got, double abs_tol, double rtol,
                                bool binade = false) {
  if (std::isfinite(exp) && std::isfinite(got))
    return std::fabs(got - exp) <= abs_tol + rtol * result_cmp_rel_magnitude(exp, binade);
  return (std::isnan(exp) && std::isnan(got)) || exp == got;
}

// The part of a softmax result's error that its input's error explains.
// The chip computes the softmax of its own input, x + d (x the reference's
// input, d the chip's difference to it); along one softmax row, with p the
// reference's output, that softmax is exactly
//   q_i = p_i e^(d_i - L),  L = log(sum_j p_j e^(d_j) / sum_j p_j),
// so |q_i - p_i| = min(p_i, q_i) (e^|d_i - L| - 1), and a log-softmax moves
// by |d_i - L|. Writes that for the `n` elements of the row, `stride` apart
// in `p`, `got`, `d` and `out`; `p` holds the reference's output and `got`
// the chip's (log-probabilities when `log`). Taking the smaller of the two
// keeps either side from widening its own bound: a probability that one
// side has and the other lacks gets none. The linear form
// p_i (|d_i| + sum_j p_j |d_j|) is no bound for a one-hot row of large
// logits: it grows with |d| where q_i - p_i is 0.
// `out` must not overlap the inputs: a log-softmax row keeps its
// probabilities there until the last pass overwrites them.
// With `eps` (same stride), d_i is known only within eps_i (the input's
// reference was rounded to a 16-bit type): every term of L moves by at most
// E = max_j eps_j, so |d_i - L| grows by at most eps_i + E.
template <bool Log>
inline void result_cmp_softmax_input_error_row(const double* p, const double* got, const double* d,
                                               int64_t n, int64_t stride, double* out,
                                               const double* eps = nullptr) {
  // A log-softmax's probabilities, each exp taken once for both passes
  // that read it.
  const double* prob = p;
  if (Log) {
    for (int64_t k = 0; k < n; ++k) out[k * stride] = std::exp(p[k * stride]);
    prob = out;
  }
  // No call in this pass: its maximum and sum stay in registers.
  double m = -HUGE_VAL, total = 0, most = 0;
  for (int64_t k = 0; k < n; ++k) {
    const double pk = prob[k * stride], dk = d[k * stride];
    if (pk > 0 && std::isfinite(pk) && std::isfinite(dk)) {
      m = std::max(m, dk);
      total += pk;
      if (eps != nullptr) most = std::max(most, eps[k * stride]);
    }
  }
  double s = 0;
  if (std::isfinite(m)) {
    for (int64_t k = 0; k < n; ++k) {
      const double pk = prob[k * stride], dk = d[k * stride];
      if (pk > 0 && std::isfinite(pk) && std::isfinite(dk)) s += pk / total * std::exp(dk - m);
    }
  }
  // No positive probability with a finite difference: nothing to explain.
  if (!(s > 0) || !std::isfinite(m)) {
    for (int64_t k = 0; k < n; ++k) out[k * stride] = 0;
    return;
  }
  const double L = m + std::log(s);
  for (int64_t k = 0; k < n; ++k) {
    const double dk = d[k * stride];
    double e = 0;
    if (std::isfinite(dk)) {
      const double a = std::fabs(dk - L) + (eps != nullptr ? eps[k * stride] + most : 0.0);
      if (Log) {
        e = a;
      } else {
        // A probability moves by at most 1.
        const double least = std::min(p[k * stride], got[k * stride]);
        e = least > 0 ? std::min(least * std::expm1(a), 1.0) : 0;
      }
    }
    out[k * stride] = e;
  }
}

inline void result_cmp_softmax_input_error(const double* p, const double* got, const double* d,
                                           int64_t n, int64_t stride, bool log, double* out,
                                           const double* eps = nullptr) {
  if (log)
    result_cmp_softmax_input_error_row<true>(p, got, d, n, stride, out, eps);
  else
    result_cmp_softmax_input_error_row<false>(p, got, d, n, stride, out, eps);
}

#endif  // RESULT_CMP_RULE_H_
