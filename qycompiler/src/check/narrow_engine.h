// The 16-bit arithmetic of the chip's window (depthwise) and element-wise
// units, repeated on the host so that the result check can hold a 16-bit
// result to it exactly: every step is one FP32 operation rounded to FP16
// (nearest even) or BF16 (nearest even from the FP32 value, except that a
// binary32 denormal whose exact value rounds up to the smallest normal
// becomes it). Header only, so that the C model's own tests can compare it
// with the simulators.
#ifndef QYCOMPILER_NARROW_ENGINE_H_
#define QYCOMPILER_NARROW_ENGINE_H_

#include <fp16.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "half_lanes.h"

namespace qycompiler {
namespace narrow_engine {

// `v` (the step in FP32) rounded to the type and widened again; `exact` is
// the step in binary64.
inline float round_to(float v, double exact, bool bf16) {
  uint32_t a;
  std::memcpy(&a, &v, 4);
  const uint32_t e = (a >> 23) & 0xffu;
  if (!bf16) {
    if (e == 0xffu && (a & 0x7fffffu) != 0) return std::nanf("");
    const uint16_t h = fp16_ieee_from_fp32_value(v);
    if ((h & 0x7fffu) == 0) return (h & 0x8000u) != 0 ? -0.0f : 0.0f;
    return fp16_ieee_to_fp32_value(h);
  }
  uint32_t r;
  if (e == 0xffu) {
    if ((a & 0x7fffffu) != 0) return std::nanf("");
    r = a & 0xffff0000u;
  } else if (e == 0) {
    const double m = std::fabs(exact);
    r = (a & 0x80000000u) |
        (m >= std::ldexp(511.0, -135) && m < std::ldexp(1.0, -126) ? 0x00800000u : 0u);
  } else {
    // Ties to even; a carry out of the fraction rounds up into the exponent.
    r = ((a + 0x7fffu + ((a >> 16) & 1u)) >> 16) << 16;
  }
  float f;
  std::memcpy(&f, &r, 4);
  return f;
}

// One output of the depthwise engine: the kernel's K positions (padded ones
// too, in row order) dealt in turn to two accumulators, the first starting
// at `bias` (already of the type), each product and each addition rounded,
// the two accumulators added at the end. `x(j)` and `w(j)` give the j-th
// input and weight values (of the type).
template <class X, class W>
float depthwise_sum(float bias, int64_t K, const X& x, const W& w, bool bf16) {
  float acc[2] = {bias, 0.0f};
  for (int64_t j = 0; j < K; ++j) {
    const float a = static_cast<float>(x(j)), k = static_cast<float>(w(j));
    const float p = round_to(a * k, static_cast<double>(a) * k, bf16);
    float& s = acc[(j + 1) & 1];
    s = round_to(s + p, static_cast<double>(s) + p, bf16);
  }
  return round_to(acc[0] + acc[1], static_cast<double>(acc[0]) + acc[1], bf16);
}

// round_to on four or eight steps at once; `exact(l)` gives lane l's step
// in binary64 (a BF16 binary32 denormal rounds by it). A NaN for a NaN, of
// any payload.
template <class F, class Exact>
HALF_LANES_INLINE F round_lanes(const F& v, const Exact& exact, bool bf16) {
  using namespace half_number;
  if (!bf16) return fp16_round_lanes(v);
  typename lanes_of<F>::i denormal;
  const F r = float_of(bf16_round_lanes(v, &denormal));
  if (!any_lane(denormal)) return r;
  F out = r;
  for (int l = 0; l < lanes_of<F>::count; ++l)
    if (denormal[l] != 0) out[l] = round_to(v[l], exact(l), true);
  return out;
}

// depthwise_sum for as many outputs at once as F has lanes (four or
// eight), one a lane: output i's inputs at x[i * K + j], the weights w[j]
// shared, the results into y[i]. Every lane takes depthwise_sum's steps in
// its order, so its bits (a NaN of any payload where that gives a NaN). The
// inputs are first laid out tap after tap as FP32 values, each tap's lanes
// one load.
template <class F>
HALF_LANES_INLINE void depthwise_sum_lanes(float bias, int64_t K, const double* x,
                                           const double* w, bool bf16, float* y) {
  constexpr int L = half_number::lanes_of<F>::count;
  constexpr int64_t kNear = 64;
  float near[kNear * L];
  std::vector<float> far;
  float* taps = near;
  if (K > kNear) {
    far.resize(static_cast<size_t>(K * L));
    taps = far.data();
  }
  for (int l = 0; l < L; ++l)
    for (int64_t j = 0; j < K; ++j) taps[j * L + l] = static_cast<float>(x[l * K + j]);
  F acc[2] = {half_number::splat_lanes<F>(bias), F{}};
  for (int64_t j = 0; j < K; ++j) {
    F a;
    std::memcpy(&a, taps + j * L, sizeof a);
    const float k = static_cast<float>(w[j]);
    const F kv = half_number::splat_lanes<F>(k);
    const F p = round_lanes(
        a * kv, [&](int l) { return static_cast<double>(a[l]) * k; }, bf16);
    F& s = acc[(j + 1) & 1];
    const F s0 = s;
    s = round_lanes(
        s0 + p, [&](int l) { return static_cast<double>(s0[l]) + p[l]; }, bf16);
  }
  const F r = round_lanes(
      acc[0] + acc[1], [&](int l) { return static_cast<double>(acc[0][l]) + acc[1][l]; }, bf16);
  for (int i = 0; i < L; ++i) y[i] = r[i];
}

inline void depthwise_sum_by_four(float bias, int64_t K, const double* x, const double* w,
                                  bool bf16, float* y) {
  depthwise_sum_lanes<half_number::f32x4>(bias, K, x, w, bf16, y);
}

#if defined(__x86_64__) && defined(__GNUC__)
// depthwise_sum_lanes of eight lanes built for AVX2: one register a value.
__attribute__((target("avx2"))) inline void depthwise_sum_avx2(float bias, int64_t K,
                                                              const double* x, const double* w,
                                                              bool bf16, float* y) {
  depthwise_sum_lanes<half_number::f32x8>(bias, K, x, w, bf16, y);
}
inline bool cpu_has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

// depthwise_sum_by_four for eight outputs (inputs at x[i * K + j], i < 8):
// eight lanes at once where the CPU has AVX2, else four and four. Each
// lane's steps are its own, so the bits are the same either way.
inline void depthwise_sum_by_eight(float bias, int64_t K, const double* x, const double* w,
                                   bool bf16, float* y) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (cpu_has_avx2()) {
    depthwise_sum_avx2(bias, K, x, w, bf16, y);
    return;
  }
#endif
  depthwise_sum_by_four(bias, K, x, w, bf16, y);
  depthwise_sum_by_four(bias, K, x + 4 * K, w, bf16, y + 4);
}

// A batch norm's (x + m) * f and a scale's x * s + b, each step rounded.
inline float add_then_multiply(float x, float m, float f, bool bf16) {
  const float t = round_to(x + m, static_cast<double>(x) + m, bf16);
  return round_to(t * f, static_cast<double>(t) * f, bf16);
}
inline float multiply_then_add(float x, float s, float b, bool bf16) {
  const float t = round_to(x * s, static_cast<double>(x) * s, bf16);
  return round_to(t + b, static_cast<double>(t) + b, bf16);
}

}  // namespace narrow_engine
}  // namespace qycompiler

#endif  // QYCOMPILER_NARROW_ENGINE_H_
