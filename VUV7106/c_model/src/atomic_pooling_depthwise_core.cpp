// Reductions of the pooling and depthwise unit. The float sums keep the
// chip's two accumulators and narrow every 16-bit step, so their order is
// part of the result.
#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include "atomic_pooling_depthwise.h"
#include "atomic_utils.h"
#include "backend_assert.h"
#include "bdc_cmd_fields.h"
#include "cmodel_common.h"
#include "cmodel_memory.h"
#include "half_lanes.h"

namespace {

fp32 F32(uint32_t b) {
  fp32 r;
  r.bits = b;
  return r;
}

// One float format, read at run time (the depthwise cores): widening, and
// the two arithmetic steps narrowed as the chip narrows each of them.
struct fmt_by_prec {
  PREC prec;
  fp32 widen(uint32_t b) const {
    if (prec == FP16) return fp16_to_fp32(fp16{static_cast<uint16_t>(b)});
    if (prec == BFP16) return bf16_to_fp32(bf16{static_cast<uint16_t>(b)});
    return F32(b);
  }
  uint32_t narrow(float x, double x64) const {
    fp32 v;
    v.fval = x;
    if (prec == FP16) return fp32_to_fp16(v).bits;
    if (prec == BFP16) return bf16_near_normal_round_up(v, x64).bits;
    return v.bits;
  }
  uint32_t mul(uint32_t a, uint32_t b) const {
    const float x = widen(a).fval, y = widen(b).fval;
    return narrow(x * y, static_cast<double>(x) * static_cast<double>(y));
  }
  uint32_t add(uint32_t a, uint32_t b) const {
    const float x = widen(a).fval, y = widen(b).fval;
    return narrow(x + y, static_cast<double>(x) + static_cast<double>(y));
  }
  uint32_t load(const void* p, int64_t i) const {
    if (prec == FP32) {
      uint32_t v;
      std::memcpy(&v, static_cast<const uint8_t*>(p) + 4 * i, 4);
      return v;
    }
    uint16_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(p) + 2 * i, 2);
    return v;
  }
  void store(void* p, int64_t i, uint32_t v) const {
    if (prec == FP32) {
      std::memcpy(static_cast<uint8_t*>(p) + 4 * i, &v, 4);
    } else {
      const uint16_t h = static_cast<uint16_t>(v);
      std::memcpy(static_cast<uint8_t*>(p) + 2 * i, &h, 2);
    }
  }
};

// x86 gives the first operand's NaN when both operands are NaN, and a
// compiler may put a commutative operation's operands either way: the order
// of the pooling steps is fixed here, so their NaN payloads are too.
inline float add_first(float first, float second) {
  asm("addss %1, %0" : "+x"(first) : "x"(second));
  return first;
}
inline float mul_first(float first, float second) {
  asm("mulss %1, %0" : "+x"(first) : "x"(second));
  return first;
}

// One float format of the pooling cores: widening, and the two arithmetic
// steps narrowed as the chip narrows each of them. The format is a
// compile-time constant so that no element decodes it; the NaN of `first`
// wins when both are NaN.
template <int P>
struct fmt {
  static constexpr PREC prec = static_cast<PREC>(P);
  static fp32 widen(uint32_t b) {
    if (prec == FP16) return fp16_to_fp32(fp16{static_cast<uint16_t>(b)});
    if (prec == BFP16) return bf16_to_fp32(bf16{static_cast<uint16_t>(b)});
    return F32(b);
  }
  static uint32_t narrow(float x, double x64) {
    fp32 v;
    v.fval = x;
    if (prec == FP16) return fp32_to_fp16(v).bits;
    if (prec == BFP16) return bf16_near_normal_round_up(v, x64).bits;
    return v.bits;
  }
  static uint32_t mul(uint32_t first, uint32_t second) {
    const float x = widen(first).fval, y = widen(second).fval;
    if (prec == FP32) return narrow(mul_first(x, y), 0.0);
    return narrow(mul_first(x, y), static_cast<double>(x) * static_cast<double>(y));
  }
  static uint32_t add(uint32_t first, uint32_t second) {
    const float x = widen(first).fval, y = widen(second).fval;
    if (prec == FP32) return narrow(add_first(x, y), 0.0);
    return narrow(add_first(x, y), static_cast<double>(x) + static_cast<double>(y));
  }
  static uint32_t load(const void* p, int64_t i) {
    if (prec == FP32) {
      uint32_t v;
      std::memcpy(&v, static_cast<const uint8_t*>(p) + 4 * i, 4);
      return v;
    }
    uint16_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(p) + 2 * i, 2);
    return v;
  }
  static void store(void* p, int64_t i, uint32_t v) {
    if (prec == FP32) {
      std::memcpy(static_cast<uint8_t*>(p) + 4 * i, &v, 4);
    } else {
      const uint16_t h = static_cast<uint16_t>(v);
      std::memcpy(static_cast<uint8_t*>(p) + 2 * i, &h, 2);
    }
  }
};

bool float_prec(PREC p) { return p == FP32 || p == FP16 || p == BFP16; }
bool int_out_prec(PREC p) { return p == INT8 || p == INT16 || p == INT32; }

void fail_precision(const char* func, int line) {
  if (get_atomic_cmodel_assert_enable())
    backend_assert_fail("ASSERT", __FILE__, func, line, "0", nullptr);
}

// Stores a 32-bit result by the output precision: `is_signed` selects the
// bounds; raw16 keeps the low 16 bits of an INT16 result.
void store_int(void* out, int64_t i, uint32_t g, PREC out_prec, bool is_signed, bool raw16) {
  const int32_t s = static_cast<int32_t>(g);
  uint8_t* o = static_cast<uint8_t*>(out);
  if (out_prec == INT8) {
    const uint8_t v = is_signed ? static_cast<uint8_t>(std::min(127, std::max(-128, s)))
                                : static_cast<uint8_t>(std::min<uint32_t>(g, 255));
    o[i] = v;
  } else if (out_prec == INT16) {
    uint16_t v;
    if (raw16)
      v = static_cast<uint16_t>(g);
    else if (is_signed)
      v = static_cast<uint16_t>(std::min(32767, std::max(-32768, s)));
    else
      v = static_cast<uint16_t>(std::min<uint32_t>(g, 65535));
    std::memcpy(o + 2 * i, &v, 2);
  } else {
    std::memcpy(o + 4 * i, &g, 4);
  }
}

// RightShiftRound of a 32-bit pattern read as signed or unsigned.
uint32_t shift_round(uint32_t g, int rshift, ROUND_MODE mode, bool as_signed) {
  const int64_t v =
      as_signed ? static_cast<int64_t>(static_cast<int32_t>(g)) : static_cast<int64_t>(g);
  return static_cast<uint32_t>(RightShiftRound(v, rshift, mode));
}

}  // namespace

namespace {

// One window after another: the order of every step is the chip's.
template <int P>
void pool_windows(const void* window, void* out, uint32_t kk, int64_t first, int64_t P_end,
                  int64_t K, bool is_avg) {
  using f = fmt<P>;
  const uint32_t lowest = P == FP32 ? 0xff7fffffu : P == FP16 ? 0xfbffu : 0xff7fu;
  const uint32_t minus_zero = P == FP32 ? 0x80000000u : 0x8000u;
  for (int64_t p = first; p < P_end; ++p) {
    const int64_t base = p * K;
    uint32_t r;
    if (!is_avg) {
      r = lowest;
      // NaN compares false either way, so it is taken and then replaced.
      for (int64_t j = 0; j < K; ++j) {
        const uint32_t e = f::load(window, base + j);
        if (!(f::widen(r).fval > f::widen(e).fval)) r = e;
      }
    } else {
      uint32_t acc[2] = {minus_zero, minus_zero};
      for (int64_t j = 0; j < K; ++j)
        acc[j & 1] = f::add(f::mul(kk, f::load(window, base + j)), acc[j & 1]);
      r = f::add(acc[0], acc[1]);
    }
    f::store(out, p, r);
  }
}

#if defined(__SSE2__)
// The steps of add_first and mul_first on four lanes.
inline __m128 add_first4(__m128 first, __m128 second) {
  asm("addps %1, %0" : "+x"(first) : "x"(second));
  return first;
}
inline __m128 mul_first4(__m128 first, __m128 second) {
  asm("mulps %1, %0" : "+x"(first) : "x"(second));
  return first;
}

// FP32 windows four at a time, one per lane: each lane takes the same steps
// in the same order as pool_windows, so only the latency is shared. Returns
// the first position it left.
int64_t pool_fp32_by_four(const float* w, uint32_t* out, uint32_t kk, int64_t P, int64_t K,
                          bool is_avg) {
  float k;
  std::memcpy(&k, &kk, 4);
  const __m128 kv = _mm_set1_ps(k);
  int64_t p = 0;
  for (; p + 4 <= P; p += 4) {
    const float* w0 = w + p * K;
    const float* w1 = w0 + K;
    const float* w2 = w1 + K;
    const float* w3 = w2 + K;
    __m128 r;
    if (!is_avg) {
      r = _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(0xff7fffffu)));
      // Where !(r > e), NaN included, e is taken, bit for bit.
      auto step = [&r](__m128 e) {
        const __m128 take = _mm_cmpngt_ps(r, e);
        r = _mm_or_ps(_mm_and_ps(take, e), _mm_andnot_ps(take, r));
      };
      int64_t j = 0;
      for (; j + 4 <= K; j += 4) {
        __m128 c0 = _mm_loadu_ps(w0 + j), c1 = _mm_loadu_ps(w1 + j);
        __m128 c2 = _mm_loadu_ps(w2 + j), c3 = _mm_loadu_ps(w3 + j);
        _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
        step(c0), step(c1), step(c2), step(c3);
      }
      for (; j < K; ++j) step(_mm_setr_ps(w0[j], w1[j], w2[j], w3[j]));
    } else {
      __m128 acc0 = _mm_castsi128_ps(_mm_set1_epi32(INT32_MIN));
      __m128 acc1 = acc0;
      int64_t j = 0;
      for (; j + 4 <= K; j += 4) {
        __m128 c0 = _mm_loadu_ps(w0 + j), c1 = _mm_loadu_ps(w1 + j);
        __m128 c2 = _mm_loadu_ps(w2 + j), c3 = _mm_loadu_ps(w3 + j);
        _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
        acc0 = add_first4(mul_first4(kv, c0), acc0);
        acc1 = add_first4(mul_first4(kv, c1), acc1);
        acc0 = add_first4(mul_first4(kv, c2), acc0);
        acc1 = add_first4(mul_first4(kv, c3), acc1);
      }
      for (; j < K; ++j) {
        const __m128 t = mul_first4(kv, _mm_setr_ps(w0[j], w1[j], w2[j], w3[j]));
        if (j & 1)
          acc1 = add_first4(t, acc1);
        else
          acc0 = add_first4(t, acc0);
      }
      r = add_first4(acc0, acc1);
    }
    _mm_storeu_ps(reinterpret_cast<float*>(out + p), r);
  }
  return p;
}
#endif

// A step of four or eight outputs, one a lane, rounded to the 16-bit
// format `prec` as fmt_by_prec::narrow rounds it; `exact` gives lane l's
// step in binary64 (a BF16 step whose binary32 result has a zero exponent
// rounds by it: a denormal, or the zero the chip's flush-to-zero mode made
// of one).
template <class F, class Exact>
HALF_LANES_INLINE F round_lanes(PREC prec, const F& v, const Exact& exact) {
  using namespace half_number;
  typedef typename lanes_of<F>::u U;
  typedef typename lanes_of<F>::i I;
  if (prec == FP16) return fp16_round_lanes(v);
  I denormal;
  U r = bf16_round_lanes(v, &denormal);
  const I low = ((bits_of(v) >> 23) & 0xFFu) == 0u;
  if (any_lane(low))
    for (int l = 0; l < lanes_of<F>::count; ++l)
      if (low[l] != 0) {
        fp32 x;
        x.fval = v[l];
        r[l] = static_cast<uint32_t>(bf16_near_normal_round_up(x, exact(l)).bits) << 16;
      }
  return float_of(r);
}

// The 16-bit windows p .. p + L - 1 (K codes each) laid out tap after tap:
// tap j's L codes at t_at + j * L, window p + l's in lane l.
template <int L>
HALF_LANES_INLINE void lay_out_taps(const uint8_t* window, int64_t p, int64_t K,
                                    uint32_t* t_at) {
  for (int l = 0; l < L; ++l) {
    const uint8_t* w = window + 2 * (p + l) * K;
    for (int64_t j = 0; j < K; ++j) {
      uint16_t v;
      std::memcpy(&v, w + 2 * j, 2);
      t_at[j * L + l] = v;
    }
  }
}

// 16-bit depthwise outputs [p0, P) in blocks of the lanes of F (four or
// eight), one output a lane, each with the scalar loop's chain of rounded
// steps (`kf` the kernel widened); returns the first output left over. A
// block's windows are first laid out tap after tap in `taps` (K lanes of
// codes), so that each tap's codes are one load.
template <class F>
HALF_LANES_INLINE int64_t depthwise_16bit_lanes(const uint8_t* window, const float* kf,
                                                uint8_t* out, bool has_bias, float b, int64_t p0,
                                                int64_t P, int64_t K, PREC prec,
                                                std::vector<uint32_t>* taps) {
  using namespace half_number;
  typedef typename lanes_of<F>::u U;
  constexpr int L = lanes_of<F>::count;
  const int first = has_bias ? 1 : 0;
  if (P - p0 >= L) taps->resize(static_cast<size_t>(K * L));
  uint32_t* const t_at = taps->data();
  int64_t p = p0;
  for (; p + L <= P; p += L) {
    lay_out_taps<L>(window, p, K, t_at);
    F acc[2] = {splat_lanes<F>(b), F{}};
    for (int64_t j = 0; j < K; ++j) {
      U codes;
      std::memcpy(&codes, t_at + j * L, sizeof codes);
      const float k = kf[j];
      const F kv = splat_lanes<F>(k);
      const F x = prec == FP16 ? fp16_widen_lanes(codes) : float_of(codes << 16);
      const F t = round_lanes(
          prec, x * kv, [&](int l) { return static_cast<double>(x[l]) * static_cast<double>(k); });
      F& a = acc[(j + first) & 1];
      const F s = a;
      a = round_lanes(prec, s + t,
                      [&](int l) { return static_cast<double>(s[l]) + static_cast<double>(t[l]); });
    }
    const F sum = acc[0] + acc[1];
    const F r = round_lanes(prec, sum, [&](int l) {
      return static_cast<double>(acc[0][l]) + static_cast<double>(acc[1][l]);
    });
    const U codes = prec == FP16 ? fp16_narrow_lanes(r) : bits_of(r) >> 16;
    for (int i = 0; i < L; ++i) {
      const uint16_t h = static_cast<uint16_t>(codes[i]);
      std::memcpy(out + 2 * (p + i), &h, 2);
    }
  }
  return p;
}

#if defined(__x86_64__) && defined(__GNUC__)
// depthwise_16bit_lanes of eight lanes built for AVX2: one register a value.
__attribute__((target("avx2"))) int64_t depthwise_16bit_avx2(const uint8_t* window,
                                                             const float* kf, uint8_t* out,
                                                             bool has_bias, float b, int64_t P,
                                                             int64_t K, PREC prec,
                                                             std::vector<uint32_t>* taps) {
  return depthwise_16bit_lanes<half_number::f32x8>(window, kf, out, has_bias, b, 0, P, K, prec,
                                                   taps);
}
bool cpu_has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

// 16-bit depthwise outputs [0, P) one a lane (the kernel widened once):
// eight at a time where the CPU has AVX2, then four at a time (SSE2);
// returns the first output left to the scalar loop.
int64_t depthwise_16bit_by_four(const void* window, const void* kernel, void* out, bool has_bias,
                                uint16_t bias, int64_t P, int64_t K, PREC prec) {
  const fmt_by_prec f{prec};
  std::vector<float> kf(static_cast<size_t>(K));
  for (int64_t j = 0; j < K; ++j) kf[static_cast<size_t>(j)] = f.widen(f.load(kernel, j)).fval;
  const float b = has_bias ? f.widen(bias).fval : 0.0f;
  const uint8_t* win = static_cast<const uint8_t*>(window);
  uint8_t* to = static_cast<uint8_t*>(out);
  std::vector<uint32_t> taps;
  int64_t p = 0;
#if defined(__x86_64__) && defined(__GNUC__)
  if (cpu_has_avx2())
    p = depthwise_16bit_avx2(win, kf.data(), to, has_bias, b, P, K, prec, &taps);
#endif
  return depthwise_16bit_lanes<half_number::f32x4>(win, kf.data(), to, has_bias, b, p, P, K, prec,
                                                   &taps);
}

// 16-bit pooling windows [p0, P) in blocks of the lanes of F (four or
// eight), one window a lane, each with pool_windows' steps in its order (a
// maximum's comparisons of widened codes keeping the code taken; an
// average's two accumulators of rounded steps); returns the first window
// left over. A block's windows are first laid out tap after tap in `taps`
// (K lanes of codes), so that each tap's codes are one load.
template <class F>
HALF_LANES_INLINE int64_t pool_16bit_lanes(const uint8_t* window, uint8_t* out, float k,
                                           int64_t p0, int64_t P, int64_t K, PREC prec,
                                           bool is_avg, std::vector<uint32_t>* taps) {
  using namespace half_number;
  typedef typename lanes_of<F>::u U;
  typedef typename lanes_of<F>::i I;
  constexpr int L = lanes_of<F>::count;
  const F kv = splat_lanes<F>(k);
  const uint32_t lowest = prec == FP16 ? 0xfbffu : 0xff7fu;
  const float minus_zero = fmt_by_prec{prec}.widen(0x8000u).fval;
  if (P - p0 >= L) taps->resize(static_cast<size_t>(K * L));
  uint32_t* const t_at = taps->data();
  int64_t p = p0;
  for (; p + L <= P; p += L) {
    lay_out_taps<L>(window, p, K, t_at);
    U r;
    if (!is_avg) {
      r = splat_lanes<U>(lowest);
      F rf = prec == FP16 ? fp16_widen_lanes(r) : float_of(r << 16);
      for (int64_t j = 0; j < K; ++j) {
        U codes;
        std::memcpy(&codes, t_at + j * L, sizeof codes);
        const F e = prec == FP16 ? fp16_widen_lanes(codes) : float_of(codes << 16);
        // Where !(r > e), NaN included, e is taken.
        const I take = ~(rf > e);
        r = select(take, codes, r);
        rf = float_of(select(take, bits_of(e), bits_of(rf)));
      }
    } else {
      F acc[2] = {splat_lanes<F>(minus_zero), splat_lanes<F>(minus_zero)};
      for (int64_t j = 0; j < K; ++j) {
        U codes;
        std::memcpy(&codes, t_at + j * L, sizeof codes);
        const F x = prec == FP16 ? fp16_widen_lanes(codes) : float_of(codes << 16);
        const F t = round_lanes(
            prec, kv * x, [&](int l) { return static_cast<double>(k) * static_cast<double>(x[l]); });
        F& a = acc[j & 1];
        const F s = a;
        a = round_lanes(prec, t + s,
                        [&](int l) { return static_cast<double>(t[l]) + static_cast<double>(s[l]); });
      }
      const F sum = acc[0] + acc[1];
      const F rounded = round_lanes(prec, sum, [&](int l) {
        return static_cast<double>(acc[0][l]) + static_cast<double>(acc[1][l]);
      });
      r = prec == FP16 ? fp16_narrow_lanes(rounded) : bits_of(rounded) >> 16;
    }
    for (int i = 0; i < L; ++i) {
      const uint16_t h = static_cast<uint16_t>(r[i]);
      std::memcpy(out + 2 * (p + i), &h, 2);
    }
  }
  return p;
}

#if defined(__x86_64__) && defined(__GNUC__)
// pool_16bit_lanes of eight lanes built for AVX2: one register a value.
__attribute__((target("avx2"))) int64_t pool_16bit_avx2(const uint8_t* window, uint8_t* out,
                                                        float k, int64_t P, int64_t K, PREC prec,
                                                        bool is_avg, std::vector<uint32_t>* taps) {
  return pool_16bit_lanes<half_number::f32x8>(window, out, k, 0, P, K, prec, is_avg, taps);
}
#endif

// 16-bit pooling windows [0, P) one a lane: eight at a time where the CPU
// has AVX2, then four at a time (SSE2); returns the first window left to
// pool_windows.
int64_t pool_16bit_by_four(const void* window, void* out, uint32_t kk, int64_t P, int64_t K,
                           PREC prec, bool is_avg) {
  const float k = fmt_by_prec{prec}.widen(kk).fval;
  const uint8_t* win = static_cast<const uint8_t*>(window);
  uint8_t* to = static_cast<uint8_t*>(out);
  std::vector<uint32_t> taps;
  int64_t p = 0;
#if defined(__x86_64__) && defined(__GNUC__)
  if (cpu_has_avx2()) p = pool_16bit_avx2(win, to, k, P, K, prec, is_avg, &taps);
#endif
  return pool_16bit_lanes<half_number::f32x4>(win, to, k, p, P, K, prec, is_avg, &taps);
}

}  // namespace

void pooling_core_float(const void* window, void* out, DataUnion k, int oh, int ow, int kh, int kw,
                        PREC prec, bool is_avg) {
  if (!float_prec(prec)) {
    fail_precision("pooling_core_float", 156);
    return;
  }
  const int64_t K = static_cast<int64_t>(kh) * kw, P = static_cast<int64_t>(oh) * ow;
  const uint32_t kk = prec == FP32 ? k.u32 : (k.u32 & 0xffffu);
  if (prec == FP32) {
    int64_t first = 0;
#if defined(__SSE2__)
    first = pool_fp32_by_four(static_cast<const float*>(window), static_cast<uint32_t*>(out), kk, P,
                              K, is_avg);
#endif
    pool_windows<FP32>(window, out, kk, first, P, K, is_avg);
  } else if (cmodel_scalar_cores()) {
    if (prec == FP16)
      pool_windows<FP16>(window, out, kk, 0, P, K, is_avg);
    else
      pool_windows<BFP16>(window, out, kk, 0, P, K, is_avg);
  } else {
    const int64_t first = pool_16bit_by_four(window, out, kk, P, K, prec, is_avg);
    if (prec == FP16)
      pool_windows<FP16>(window, out, kk, first, P, K, is_avg);
    else
      pool_windows<BFP16>(window, out, kk, first, P, K, is_avg);
  }
}

void depthwise_core_float(const void* window, const void* kernel, void* out, bool has_bias,
                          const void* bias, int oh, int ow, int kh, int kw, PREC prec) {
  if (!float_prec(prec)) {
    fail_precision("depthwise_core_float", 413);
    return;
  }
  const fmt_by_prec f{prec};
  const int64_t K = static_cast<int64_t>(kh) * kw, P = static_cast<int64_t>(oh) * ow;
  const uint32_t b = has_bias ? f.load(bias, 0) : 0u;
  int64_t p = 0;
  if (prec != FP32 && !cmodel_scalar_cores())
    p = depthwise_16bit_by_four(window, kernel, out, has_bias, static_cast<uint16_t>(b), P, K,
                                prec);
  for (; p < P; ++p) {
    // The bias, when there is one, is the first term dealt to accumulator 0.
    uint32_t acc[2] = {b, 0u};
    const int first = has_bias ? 1 : 0;
    for (int64_t j = 0; j < K; ++j)
      acc[(j + first) & 1] =
          f.add(acc[(j + first) & 1], f.mul(f.load(window, p * K + j), f.load(kernel, j)));
    f.store(out, p, f.add(acc[0], acc[1]));
  }
}

void pooling_core_quant(const uint8_t* window, void* out, DataUnion k, PREC out_prec, int oh,
                        int ow, int kh, int kw, int rshift, bool input_sign, bool signed_k,
                        ROUND_MODE mode, bool is_avg, bool raw16) {
  if (!int_out_prec(out_prec)) {
    fail_precision("pooling_core_quant", 219);
    return;
  }
  const int64_t K = static_cast<int64_t>(kh) * kw, P = static_cast<int64_t>(oh) * ow;
  const int32_t u = signed_k ? static_cast<int32_t>(static_cast<int8_t>(k.u32 & 0xff))
                             : static_cast<int32_t>(k.u32 & 0xff);
  const bool out_signed = input_sign || signed_k;
  auto elem = [input_sign](uint8_t e) {
    return input_sign ? static_cast<int32_t>(static_cast<int8_t>(e)) : static_cast<int32_t>(e);
  };
  for (int64_t p = 0; p < P; ++p) {
    const uint8_t* w = window + p * K;
    uint32_t g;
    if (is_avg) {
      g = 0;  // wraps modulo 2^32
      for (int64_t j = 0; j < K; ++j) g += static_cast<uint32_t>(u * elem(w[j]));
      if (rshift >= 1) g = shift_round(g, rshift, mode, out_signed);
    } else {
      int32_t m = INT32_MIN;
      for (int64_t j = 0; j < K; ++j) m = std::max(m, elem(w[j]));
      g = static_cast<uint32_t>(m);
    }
    store_int(out, p, g, out_prec, out_signed, raw16);
  }
}

void depthwise_core_quant(const uint8_t* window, const int32_t* kernel, void* out, bool has_bias,
                          int bias, int oh, int ow, int kh, int kw, int rshift, ROUND_MODE mode,
                          PREC out_prec, bool input_sign, bool weight_sign, bool bias_sign,
                          bool relu, bool raw16) {
  if (!int_out_prec(out_prec)) {
    fail_precision("depthwise_core_quant", 376);
    return;
  }
  const int64_t K = static_cast<int64_t>(kh) * kw, P = static_cast<int64_t>(oh) * ow;
  const bool unsigned_in = !input_sign && !weight_sign;
  const bool signed_bias = has_bias && bias_sign;
  const bool shift_signed = !unsigned_in || signed_bias;
  const bool out_signed = !relu && shift_signed;
  for (int64_t p = 0; p < P; ++p) {
    const uint8_t* w = window + p * K;
    uint32_t acc = 0;  // wraps modulo 2^32
    for (int64_t j = 0; j < K; ++j) {
      const int32_t e =
          input_sign ? static_cast<int32_t>(static_cast<int8_t>(w[j])) : static_cast<int32_t>(w[j]);
      acc += static_cast<uint32_t>(e) * static_cast<uint32_t>(kernel[j]);
    }
    if (has_bias) acc += static_cast<uint32_t>(bias);
    if (relu && static_cast<int32_t>(acc) < 0 && (unsigned_in ? signed_bias : true)) acc = 0;
    if (rshift > 0) acc = shift_round(acc, rshift, mode, shift_signed);
    store_int(out, p, acc, out_prec, out_signed, raw16);
  }
}

namespace pd_stage {

uint32_t pd_field(const uint32_t* cmd, int field_id) {
  return static_cast<uint32_t>(get_reg_id_val(cmd, bdc_long_reg(pd_f::kFields[field_id])));
}

namespace {

// Host elements of the windows laid out at once.
constexpr int64_t kWindowElems = int64_t{1} << 22;

// Bytes per NPU that an aligned (n, c, h, w) tensor of prec takes from addr on.
int64_t aligned_end(int n, int c, int h, int w, uint32_t addr, int prec) {
  const int64_t esize = get_bytesize(static_cast<PREC>(prec));
  const int64_t eu = 64 / esize;
  const int64_t start_npu = (addr / LOCAL_MEM_SIZE) % NPU_NUM;
  const int64_t rows = (start_npu + c + NPU_NUM - 1) / NPU_NUM;
  const int64_t plane = (static_cast<int64_t>(h) * w + eu - 1) / eu * eu * esize;
  return addr % LOCAL_MEM_SIZE + static_cast<int64_t>(n) * rows * plane;
}

}  // namespace

void check_command_limits(int input_n, int input_c, int input_h, int input_w, int output_h,
                          int output_w, int kh, int kw, uint32_t input_addr, int input_prec,
                          uint32_t output_addr, int output_prec) {
  QY_CHECK_ALWAYS(input_n < (((int)1) << 16) && (input_n > 0), "input_n %d", input_n);
  QY_CHECK_ALWAYS(input_c < (((int)1) << 16) && (input_c > 0), "input_c %d", input_c);
  QY_CHECK_ALWAYS(input_h < (((int)1) << 16) && (input_h > 0), "input_h %d", input_h);
  QY_CHECK_ALWAYS(input_w < (((int)1) << 16) && (input_w > 0), "input_w %d", input_w);
  QY_CHECK_ALWAYS(output_h < (((int)1) << 16) && (output_h > 0), "output_h %d", output_h);
  QY_CHECK_ALWAYS(output_w < (((int)1) << 16) && (output_w > 0), "output_w %d", output_w);
  QY_CHECK_ALWAYS(kh < (((int)1) << 16) && (kh > 0), "kh %d", kh);
  QY_CHECK_ALWAYS(kw < (((int)1) << 16) && (kw > 0), "kw %d", kw);
  const int64_t input_end = aligned_end(input_n, input_c, input_h, input_w, input_addr, input_prec);
  const int64_t output_end =
      aligned_end(input_n, input_c, output_h, output_w, output_addr, output_prec);
  QY_CHECK_ALWAYS(input_end <= LOCAL_MEM_SIZE, "input ends at byte %lld of an NPU",
                  static_cast<long long>(input_end));
  QY_CHECK_ALWAYS(output_end <= LOCAL_MEM_SIZE, "output ends at byte %lld of an NPU",
                  static_cast<long long>(output_end));
  const int64_t window = static_cast<int64_t>(kh) * kw;
  QY_CHECK_ALWAYS(window <= LOCAL_MEM_SIZE, "window of %d x %d", kh, kw);
}

int64_t window_chunk(int64_t positions, int64_t window) {
  const int64_t chunk = kWindowElems / (window > 0 ? window : 1);
  return chunk < 1 ? 1 : chunk < positions ? chunk : positions;
}

void check_sliding_geometry(int ih, int iw, int oh, int ow, int kh, int kw, int stride_h,
                            int stride_w, int ins_h, int ins_w, int dh, int dw, int pad_h_t,
                            int pad_h_b, int pad_w_l, int pad_w_r) {
  // The encoders' limits of the window geometry.
  QY_CHECK_ALWAYS(stride_h > 0 && stride_h < 16, "stride_h %d", stride_h);
  QY_CHECK_ALWAYS(stride_w > 0 && stride_w < 16, "stride_w %d", stride_w);
  QY_CHECK_ALWAYS(ins_h >= 0 && ins_h < 8, "ins_h %d", ins_h);
  QY_CHECK_ALWAYS(ins_w >= 0 && ins_w < 8, "ins_w %d", ins_w);
  QY_CHECK_ALWAYS(dh > 0 && dh < 16, "dh %d", dh);
  QY_CHECK_ALWAYS(dw > 0 && dw < 16, "dw %d", dw);
  QY_CHECK_ALWAYS(pad_h_t >= 0 && pad_h_t < 16, "pad_h_t %d", pad_h_t);
  QY_CHECK_ALWAYS(pad_h_b >= 0 && pad_h_b < 16, "pad_h_b %d", pad_h_b);
  QY_CHECK_ALWAYS(pad_w_r >= 0 && pad_w_r < 16, "pad_w_r %d", pad_w_r);
  QY_CHECK_ALWAYS(pad_w_l >= 0 && pad_w_l < 16, "pad_w_l %d", pad_w_l);
  QY_CHECK_ALWAYS(stride_h > 0 && stride_w > 0, "pooling/depthwise stride %d x %d", stride_h,
                  stride_w);
  const int h = img2col_out_dim(ih, ins_h, pad_h_t, pad_h_b, dh, kh, stride_h);
  const int w = img2col_out_dim(iw, ins_w, pad_w_l, pad_w_r, dw, kw, stride_w);
  QY_CHECK_ALWAYS(h == oh && w == ow,
                  "pooling/depthwise output %d x %d does not match its geometry (%d x %d)", oh, ow,
                  h, w);
}

template <typename T>
std::vector<T> pad_ins_pairs(int node_idx, int c, bool is_const, uint32_t addr, uint32_t pad,
                             uint32_t ins, int prec) {
  std::vector<T> pairs(static_cast<size_t>(c) * 2);
  if (is_const) {
    for (int i = 0; i < c; ++i)
      pairs[2 * i] = static_cast<T>(pad), pairs[2 * i + 1] = static_cast<T>(ins);
  } else {
    get_local_mem_tensor_data(pairs.data(), node_idx, 1, c, 1, 2, addr, 1, nullptr, prec, false);
  }
  return pairs;
}

template <typename K>
std::vector<K> stage_kernel(int node_idx, int c, int kh, int kw, bool is_const, uint32_t addr,
                            bool rotate, bool weight_sign, int prec) {
  const size_t khw = static_cast<size_t>(kh) * kw, n = static_cast<size_t>(c) * khw;
  std::vector<K> k(n);
  if (prec == INT8) {
    auto widen = [weight_sign](uint8_t v) {
      return static_cast<K>(weight_sign ? int32_t(int8_t(v)) : int32_t(v));
    };
    if (is_const) {
      std::fill(k.begin(), k.end(), widen(static_cast<uint8_t>(addr)));
      return k;
    }
    std::vector<uint8_t> raw(n);
    get_local_mem_tensor_data(raw.data(), node_idx, 1, c, kh, kw, addr, 1, nullptr, INT8, false);
    for (size_t i = 0; i < n; ++i) k[i] = widen(raw[i]);
  } else {
    if (is_const) {
      std::fill(k.begin(), k.end(), static_cast<K>(prec == FP32 ? addr : (addr & 0xffffu)));
      return k;  // a constant kernel turned around is the same kernel
    }
    get_local_mem_tensor_data(k.data(), node_idx, 1, c, kh, kw, addr, 1, nullptr, prec, false);
  }
  if (rotate)
    for (int ch = 0; ch < c; ++ch) std::reverse(k.begin() + ch * khw, k.begin() + (ch + 1) * khw);
  return k;
}

std::vector<uint16_t> read_regions(int node_idx, uint32_t addr, int count) {
  std::vector<uint16_t> r(static_cast<size_t>(count) * 4);
  get_local_mem_tensor_data(r.data(), node_idx, 1, count, 1, 4, addr, 1, nullptr, INT16, false);
  return r;
}

template <typename T>
void roi_windows(const T* plane, int ih, int iw, const uint16_t* regions, int count, int kh, int kw,
                 T fill, T* window) {
  const int64_t plane_size = static_cast<int64_t>(ih) * iw;
  int64_t o = 0;
  for (int j = 0; j < count; ++j) {
    const uint32_t x0 = regions[4 * j], y0 = regions[4 * j + 1];
    const uint32_t x1 = regions[4 * j + 2], y1 = regions[4 * j + 3];
    for (int dy = 0; dy < kh; ++dy) {
      const int64_t y = static_cast<int64_t>(y0) + dy;
      for (int dx = 0; dx < kw; ++dx, ++o) {
        const int64_t x = static_cast<int64_t>(x0) + dx;
        // Regions are network data: a position outside the plane is filled
        // rather than read.
        const int64_t idx = y * iw + x;
        window[o] = (x <= x1 && y <= y1 && idx < plane_size) ? plane[idx] : fill;
      }
    }
  }
}

template void roi_windows<uint8_t>(const uint8_t*, int, int, const uint16_t*, int, int, int,
                                   uint8_t, uint8_t*);
template void roi_windows<uint16_t>(const uint16_t*, int, int, const uint16_t*, int, int, int,
                                    uint16_t, uint16_t*);
template void roi_windows<uint32_t>(const uint32_t*, int, int, const uint16_t*, int, int, int,
                                    uint32_t, uint32_t*);
template std::vector<uint8_t> pad_ins_pairs<uint8_t>(int, int, bool, uint32_t, uint32_t, uint32_t,
                                                     int);
template std::vector<uint16_t> pad_ins_pairs<uint16_t>(int, int, bool, uint32_t, uint32_t, uint32_t,
                                                       int);
template std::vector<uint32_t> pad_ins_pairs<uint32_t>(int, int, bool, uint32_t, uint32_t, uint32_t,
                                                       int);
template std::vector<int32_t> stage_kernel<int32_t>(int, int, int, int, bool, uint32_t, bool, bool,
                                                    int);
template std::vector<uint16_t> stage_kernel<uint16_t>(int, int, int, int, bool, uint32_t, bool,
                                                      bool, int);
template std::vector<uint32_t> stage_kernel<uint32_t>(int, int, int, int, bool, uint32_t, bool,
                                                      bool, int);

}  // namespace pd_stage
