// Comparison of chip results with reference data: every element against the
// bound of its element type and producer kind (the table below; the contract
// is docs/check.md). A tensor with one element beyond its bound fails;
// the similarity measures are printed as a report of the failure, and decide
// only when the user loosened the check with QYCOMPILER_CMP_TOLERANCE.
#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iomanip>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include <emmintrin.h>
#include <immintrin.h>

#include "layers/qycompiler_layer_type.h"
#include "qycompiler_core.h"
#include "qycompiler_log.h"
#include "qyfunc/qyfunc.h"
#include "qyfunc/result_check_tally.h"
#include "result_cmp_rule.h"
#include "tpu_numeric.h"

namespace qycompiler {

namespace {

// The kinds of each class of the table (result_cmp_rule.h).
#define RESULT_CMP_CORE_KIND_(name) QYNET_##name,
const int kSfuKinds[] = {RESULT_CMP_SFU_KINDS(RESULT_CMP_CORE_KIND_)
                             RESULT_CMP_SFU_KINDS_STATIC_ONLY(RESULT_CMP_CORE_KIND_)};
const int kSumKinds[] = {RESULT_CMP_SUM_KINDS(RESULT_CMP_CORE_KIND_)
                             RESULT_CMP_SUM_KINDS_STATIC_ONLY(RESULT_CMP_CORE_KIND_)};
const int kOneUnitKinds[] = {RESULT_CMP_ONE_UNIT_KINDS(RESULT_CMP_CORE_KIND_)};
#undef RESULT_CMP_CORE_KIND_

template <size_t N>
bool in(const int (&kinds)[N], int kind) {
  return std::find(std::begin(kinds), std::end(kinds), kind) != std::end(kinds);
}

int class_of(int kind) {
  if (in(kSfuKinds, kind)) return RESULT_CMP_SFU;
  if (in(kSumKinds, kind)) return RESULT_CMP_SUM;
  return RESULT_CMP_PLAIN;
}

bool is_float(DATA_TYPE_T t) { return t == DTYPE_FP32 || t == DTYPE_FP16 || t == DTYPE_BFP16; }

// REDUCE_FULL and ELTWISE_BINARY_EX once had a unit too; no checked compile
// of the suites needs it, so they are exact like the rest.
bool one_unit_kind(int kind, DATA_TYPE_T in_dtype) {
  if (kind == QYNET_DTYPE_CONVERT) return is_float(in_dtype);  // rounds a float result
  return in(kOneUnitKinds, kind);
}

// Mismatch lines the 32-bit comparison lists before its summary.
const int64_t kMaxListedMismatches = 128;

struct float_scan {
  int64_t failing = 0, first = -1;
  int64_t first_nonfinite = -1;  // of the reference
  double max_ref = 0, max_ratio = 0, max_abs = 0;
  bool nonfinite_mismatch = false;
};

// Whether the measures of each comparison are written (QYCOMPILER_CMP_MEASURE);
// read at each use: a process may compare before the variable is set.
const char* measure_path() {
  const char* path = std::getenv("QYCOMPILER_CMP_MEASURE");
  return path != nullptr && *path != 0 ? path : nullptr;
}

// Whether the pair loop and the range pass may take their AVX2 forms; the
// host's answer is asked once. The SSE2 forms, every x86-64's, give the
// same results (tests force them in turn).
std::atomic<bool> g_avx2_allowed{true};

bool host_has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

bool use_avx2() {
  static const bool host = host_has_avx2();
  return host && g_avx2_allowed.load(std::memory_order_relaxed);
}

// finite_abs_max's blocks of 32 in eight lanes: the largest bits of |v| of
// the finite values among v[0, n), n a multiple of 32.
__attribute__((target("avx2"))) int32_t finite_abs_bits_avx2(const float* v, int64_t n) {
  typedef int32_t v8i __attribute__((vector_size(32)));
  const int32_t kAbs = 0x7FFFFFFF, kInf = 0x7F800000;
  v8i m[4] = {};
  for (int64_t i = 0; i < n; i += 32) {
    for (int h = 0; h < 4; ++h) {
      v8i x;
      std::memcpy(&x, v + i + 8 * h, sizeof(x));
      x &= kAbs;
      x = x < kInf ? x : v8i{};
      m[h] = x > m[h] ? x : m[h];
    }
  }
  for (int h = 1; h < 4; ++h) m[0] = m[h] > m[0] ? m[h] : m[0];
  int32_t top = 0;
  for (int k = 0; k < 8; ++k) top = std::max(top, m[0][k]);
  return top;
}

// The largest |v| of the finite values among len binary32 values, 0 for
// none: the bits of |v| order as the values do, so one integer maximum.
float finite_abs_max(const float* v, int64_t len, bool avx2) {
  typedef int32_t v4i __attribute__((vector_size(16)));
  const int32_t kAbs = 0x7FFFFFFF, kInf = 0x7F800000;
  // Four running maxima, each a chain of its own (a maximum is the same in
  // any order).
  v4i m[4] = {};
  int64_t i = 0;
  int32_t wide = 0;
  if (avx2 && len >= 32) {
    i = len / 32 * 32;
    wide = finite_abs_bits_avx2(v, i);
  }
  for (; i + 16 <= len; i += 16) {
    for (int h = 0; h < 4; ++h) {
      v4i x;
      std::memcpy(&x, v + i + 4 * h, sizeof(x));
      x &= kAbs;
      x = x < kInf ? x : v4i{};
      m[h] = x > m[h] ? x : m[h];
    }
  }
  for (; i + 4 <= len; i += 4) {
    v4i x;
    std::memcpy(&x, v + i, sizeof(x));
    x &= kAbs;
    x = x < kInf ? x : v4i{};
    m[0] = x > m[0] ? x : m[0];
  }
  for (int h = 1; h < 4; ++h) m[0] = m[h] > m[0] ? m[h] : m[0];
  int32_t top = std::max(std::max(m[0][0], m[0][1]), std::max(m[0][2], m[0][3]));
  top = std::max(top, wide);
  for (; i < len; ++i) {
    int32_t x;
    std::memcpy(&x, v + i, sizeof(x));
    x &= kAbs;
    if (x < kInf) top = std::max(top, x);
  }
  float r;
  std::memcpy(&r, &top, sizeof(r));
  return r;
}

// The two pairs of one half of a group of four (four_quiet): their lanes
// of the mask (bit set: quiet) and their differences in `d`. Written out
// per half: as a loop over arrays of halves the compiler kept them in
// memory.
__attribute__((always_inline)) inline int two_quiet(__m128d e, __m128d g, __m128d x, __m128d atol,
                                                    __m128d rtol, bool measure, __m128d max_ratio,
                                                    __m128d* d) {
  const __m128d abs_mask = _mm_castsi128_pd(_mm_set1_epi64x(INT64_MAX));
  const __m128d largest = _mm_set1_pd(DBL_MAX), zero = _mm_setzero_pd();
  const __m128d ae = _mm_and_pd(e, abs_mask), ag = _mm_and_pd(g, abs_mask);
  *d = _mm_and_pd(_mm_sub_pd(g, e), abs_mask);
  const __m128d bound = _mm_add_pd(_mm_add_pd(atol, _mm_mul_pd(rtol, ae)), x);
  __m128d q = _mm_and_pd(_mm_and_pd(_mm_cmple_pd(ae, largest), _mm_cmple_pd(ag, largest)),
                         _mm_cmple_pd(*d, bound));
  if (measure) {
    const __m128d below =
        _mm_mul_pd(_mm_mul_pd(max_ratio, bound), _mm_set1_pd(1 - 1.0 / (1 << 20)));
    q = _mm_and_pd(q, _mm_or_pd(_mm_cmple_pd(*d, below), _mm_cmpeq_pd(*d, zero)));
  }
  return _mm_movemask_pd(q);
}

// Both sides must be the same kind of non-finite value where either is
// non-finite; finite pairs must lie within the bound. One loop per `Binade`:
// without it the loop calls nothing, and its running maxima stay in
// registers (out of line: inlined, the compiler kept them in memory).
// Whether the four pairs from i are finite and within their bounds and,
// with `measure`, none would raise max_ratio (the scalar loop's test below,
// the same operations on each lane, SSE2 on every x86-64); then their
// largest difference joins `top`. Such a group changes nothing else the
// scan keeps.
inline bool four_quiet(const float* exp, const float* got, const double* extra, int i,
                       double atol, double rtol, bool measure, double max_ratio, __m128d top[2]) {
  const __m128 ef = _mm_loadu_ps(exp + i), gf = _mm_loadu_ps(got + i);
  const __m128d zero = _mm_setzero_pd();
  const __m128d x0 = extra != nullptr ? _mm_loadu_pd(extra + i) : zero;
  const __m128d x1 = extra != nullptr ? _mm_loadu_pd(extra + i + 2) : zero;
  const __m128d a = _mm_set1_pd(atol), r = _mm_set1_pd(rtol), mr = _mm_set1_pd(max_ratio);
  __m128d d0, d1;
  const int q0 = two_quiet(_mm_cvtps_pd(ef), _mm_cvtps_pd(gf), x0, a, r, measure, mr, &d0);
  const int q1 = two_quiet(_mm_cvtps_pd(_mm_movehl_ps(ef, ef)), _mm_cvtps_pd(_mm_movehl_ps(gf, gf)),
                           x1, a, r, measure, mr, &d1);
  if ((q0 & q1) != 3) return false;
  if (measure) {
    top[0] = _mm_max_pd(top[0], d0);
    top[1] = _mm_max_pd(top[1], d1);
  }
  return true;
}

// four_quiet's test on eight pairs from i in two AVX2 registers of four,
// run over the groups of eight from i while they are quiet: returns where
// the run stopped (the start of the first group that is not, or of the
// last incomplete one). The largest difference of the run joins *top.
template <bool Measure>
__attribute__((target("avx2"), noinline)) int quiet_run_avx2(const float* exp, const float* got,
                                                             const double* extra, int i, int len,
                                                             double atol, double rtol,
                                                             double max_ratio, double* top) {
  const __m256d abs_mask = _mm256_castsi256_pd(_mm256_set1_epi64x(INT64_MAX));
  const __m256d largest = _mm256_set1_pd(DBL_MAX), zero = _mm256_setzero_pd();
  const __m256d a = _mm256_set1_pd(atol), r = _mm256_set1_pd(rtol);
  const __m256d mr = _mm256_set1_pd(max_ratio), low = _mm256_set1_pd(1 - 1.0 / (1 << 20));
  __m256d t0 = zero, t1 = zero;
  for (; i + 8 <= len; i += 8) {
    const __m256 ef = _mm256_loadu_ps(exp + i), gf = _mm256_loadu_ps(got + i);
    const __m256d x0 = extra != nullptr ? _mm256_loadu_pd(extra + i) : zero;
    const __m256d x1 = extra != nullptr ? _mm256_loadu_pd(extra + i + 4) : zero;
    const __m256d e0 = _mm256_cvtps_pd(_mm256_castps256_ps128(ef));
    const __m256d e1 = _mm256_cvtps_pd(_mm256_extractf128_ps(ef, 1));
    const __m256d g0 = _mm256_cvtps_pd(_mm256_castps256_ps128(gf));
    const __m256d g1 = _mm256_cvtps_pd(_mm256_extractf128_ps(gf, 1));
    const __m256d ae0 = _mm256_and_pd(e0, abs_mask), ae1 = _mm256_and_pd(e1, abs_mask);
    const __m256d ag0 = _mm256_and_pd(g0, abs_mask), ag1 = _mm256_and_pd(g1, abs_mask);
    const __m256d d0 = _mm256_and_pd(_mm256_sub_pd(g0, e0), abs_mask);
    const __m256d d1 = _mm256_and_pd(_mm256_sub_pd(g1, e1), abs_mask);
    const __m256d b0 = _mm256_add_pd(_mm256_add_pd(a, _mm256_mul_pd(r, ae0)), x0);
    const __m256d b1 = _mm256_add_pd(_mm256_add_pd(a, _mm256_mul_pd(r, ae1)), x1);
    __m256d q0 = _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(ae0, largest, _CMP_LE_OS),
                                             _mm256_cmp_pd(ag0, largest, _CMP_LE_OS)),
                               _mm256_cmp_pd(d0, b0, _CMP_LE_OS));
    __m256d q1 = _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(ae1, largest, _CMP_LE_OS),
                                             _mm256_cmp_pd(ag1, largest, _CMP_LE_OS)),
                               _mm256_cmp_pd(d1, b1, _CMP_LE_OS));
    if (Measure) {
      const __m256d below0 = _mm256_mul_pd(_mm256_mul_pd(mr, b0), low);
      const __m256d below1 = _mm256_mul_pd(_mm256_mul_pd(mr, b1), low);
      q0 = _mm256_and_pd(q0, _mm256_or_pd(_mm256_cmp_pd(d0, below0, _CMP_LE_OS),
                                          _mm256_cmp_pd(d0, zero, _CMP_EQ_OQ)));
      q1 = _mm256_and_pd(q1, _mm256_or_pd(_mm256_cmp_pd(d1, below1, _CMP_LE_OS),
                                          _mm256_cmp_pd(d1, zero, _CMP_EQ_OQ)));
    }
    if ((_mm256_movemask_pd(q0) & _mm256_movemask_pd(q1)) != 15) break;
    if (Measure) {
      t0 = _mm256_max_pd(t0, d0);
      t1 = _mm256_max_pd(t1, d1);
    }
  }
  if (Measure) {
    double lanes[4];
    _mm256_storeu_pd(lanes, _mm256_max_pd(t0, t1));
    for (double v : lanes) *top = std::max(*top, v);
  }
  return i;
}

// Past the quiet groups from pair i: eight pairs at a time with AVX2 (a
// run of them in one call), then four; the index of the next pair the
// caller judges alone, i itself when the group at i is not quiet.
// `wide_stop` is where the last run of eight stopped: the group there is
// not quiet, so it goes by the groups of four.
template <bool Measure>
inline int past_quiet_groups(const float* exp, const float* got, const double* extra, int i,
                             int len, double atol, double rtol, double max_ratio, bool avx2,
                             double* max_abs, __m128d* top, int* wide_stop) {
  if (avx2 && i % 8 == 0 && i + 8 <= len && i != *wide_stop) {
    const int stop = quiet_run_avx2<Measure>(exp, got, extra, i, len, atol, rtol, max_ratio,
                                             max_abs);
    if (stop > i) {
      *wide_stop = stop;
      return stop;
    }
    *wide_stop = i;
  }
  if (i % 4 == 0 && i + 4 <= len &&
      four_quiet(exp, got, extra, i, atol, rtol, Measure, max_ratio, top))
    return i + 4;
  return i;
}

template <bool Binade, bool Measure>
__attribute__((noinline)) void scan_pairs(const float* exp, const float* got, int len, double atol,
                                          double rtol, const double* extra, bool avx2,
                                          float_scan* out) {
  double max_abs = 0, max_ratio = 0;
  int64_t failing = 0, first = -1, first_nonfinite = -1;
  bool nonfinite_mismatch = false;
  __m128d top[2] = {_mm_setzero_pd(), _mm_setzero_pd()};
  int wide_stop = -1;
  for (int i = 0; i < len; ++i) {
    // Quiet groups at a time (the binade rule's magnitude calls frexp); a
    // group with anything else goes through the loop pair by pair. A quiet
    // group changes max_ratio not, so a run of them is judged against the
    // same max_ratio.
    if (!Binade) {
      const int next = past_quiet_groups<Measure>(exp, got, extra, i, len, atol, rtol, max_ratio,
                                                  avx2, &max_abs, top, &wide_stop);
      if (next > i) {
        i = next - 1;
        continue;
      }
    }
    const double e = exp[i], g = got[i];
    bool ok;
    if (std::isfinite(e) && std::isfinite(g)) {
      const double x = extra != nullptr ? extra[i] : 0;
      const double d = std::fabs(g - e);
      const double bound = atol + rtol * result_cmp_rel_magnitude(e, Binade) + x;
      if (Measure) {
        max_abs = std::max(max_abs, d);
        // d / bound exceeds max_ratio only where d exceeds max_ratio * bound;
        // that product taken a little low (1 - 2^-20, far beyond its
        // rounding) skips none that would, nor a bound that is no positive
        // number (it is not <= then, or d is 0): the rest runs only there.
        if (!(d <= max_ratio * bound * (1 - 1.0 / (1 << 20))) && d > 0) {
          if (!(bound > 0))
            max_ratio = std::max(max_ratio, HUGE_VAL);
          else
            max_ratio = std::max(max_ratio, d / bound);
        }
      }
      ok = d <= bound;
    } else {
      ok = (std::isnan(e) && std::isnan(g)) || e == g;
      if (!ok) nonfinite_mismatch = true;
      if (!std::isfinite(e) && first_nonfinite < 0) first_nonfinite = i;
    }
    if (ok) continue;
    if (first < 0) first = i;
    ++failing;
  }
  double lanes[4];
  _mm_storeu_pd(lanes, top[0]);
  _mm_storeu_pd(lanes + 2, top[1]);
  for (double v : lanes) max_abs = std::max(max_abs, v);
  out->max_abs = max_abs;
  out->max_ratio = max_ratio;
  out->failing = failing;
  out->first = first;
  out->first_nonfinite = first_nonfinite;
  out->nonfinite_mismatch = nonfinite_mismatch;
}

float_scan scan_float(const float* exp, const float* got, int len, const result_cmp_bound& b,
                      bool binade, bool measure) {
  float_scan s;
  const bool avx2 = use_avx2();
  if (b.range >= 0) {
    s.max_ref = b.range;
  } else {
    s.max_ref = finite_abs_max(exp, len, avx2);
  }
  const double atol = b.atol * s.max_ref + b.inherited + b.floor;
  // One loop per case of the binade rule and of the measures: the loop
  // tests neither.
  if (binade && measure)
    scan_pairs<true, true>(exp, got, len, atol, b.rtol, b.extra, avx2, &s);
  else if (binade)
    scan_pairs<true, false>(exp, got, len, atol, b.rtol, b.extra, avx2, &s);
  else if (measure)
    scan_pairs<false, true>(exp, got, len, atol, b.rtol, b.extra, avx2, &s);
  else
    scan_pairs<false, false>(exp, got, len, atol, b.rtol, b.extra, avx2, &s);
  if (b.deviation != nullptr) *b.deviation = std::max(*b.deviation, s.max_abs);
  return s;
}

// A tensor whose NaN or infinity the chip matched passes, but that match
// says nothing of the layer's arithmetic: the first one of a run is said.
void say_nonfinite_reference(const char* info, const float* exp, int64_t first) {
  static std::atomic<bool> said{false};
  if (first < 0 || said.exchange(true)) return;
  QYLOG(0) << (info ? info : "") << ": the framework's value is not finite at index " << first
           << " (" << exp[first] << "), and the chip's is the same; a NaN or an infinity "
           << "compares only with itself, so the check tells nothing of the elements it reaches";
}

template <typename T>
int similarity_report(VectorSimiliarity& sim, const T* exp, const T* got, int len,
                      const char* info) {
  int answer = sim.do_similiarity_cmp(const_cast<T*>(exp), const_cast<T*>(got), len);
  sim.show_result(info);
  if (!similarity_gate_asked()) return -1;
  if (answer == 0) QYLOG(1) << info << ": accepted by the similarity gate QYCOMPILER_CMP_TOLERANCE";
  return answer;
}

// `report`: the backend's own mismatch report (first, largest and total
// mismatch lines), run only for a tensor that failed.
template <typename T>
int cmp_int(VectorSimiliarity* sim, const void* expv, const void* gotv, int len, const char* info,
            int delta, const char* type, const std::function<void()>& report = nullptr) {
  QY_ASSERT(delta >= 0, "%s: the tolerance must not be negative, got %d", info ? info : "", delta);
  const int64_t units = delta;
  const T* exp = static_cast<const T*>(expv);
  const T* got = static_cast<const T*>(gotv);
  int64_t failing = 0, first = -1, max_d = 0;
  for (int i = 0; i < len; ++i) {
    const int64_t d = std::llabs(static_cast<int64_t>(got[i]) - static_cast<int64_t>(exp[i]));
    max_d = std::max(max_d, d);
    if (d <= units) continue;
    if (first < 0) first = i;
    // 32-bit data also lists its first mismatches, one line each.
    if (sizeof(T) == 4 && failing < kMaxListedMismatches) {
      QYLOG(2) << info << " at index " << i << " exp " << static_cast<int64_t>(exp[i])
               << (std::is_signed<T>::value ? " got " : " got") << static_cast<int64_t>(got[i]);
    }
    ++failing;
  }
  result_cmp_record(info, type, 0, static_cast<double>(max_d), 0, failing, len);
  if (failing == 0) return 0;
  QYLOG(0) << (info ? info : "") << ": " << failing << " of " << len
           << " elements differ by more than " << units << ", first at index " << first << ": exp "
           << static_cast<int64_t>(exp[first]) << " got " << static_cast<int64_t>(got[first]);
  if (report) report();
  // 32-bit data has no similarity measure; 8-bit signed data is measured as char.
  if constexpr (sizeof(T) > 2) {
    return -1;
  } else {
    using M = typename std::conditional<std::is_same<T, int8_t>::value, char, T>::type;
    if (sim == nullptr) return -1;
    return similarity_report(*sim, reinterpret_cast<const M*>(exp), reinterpret_cast<const M*>(got),
                             len, info);
  }
}

}  // namespace

// One line per compared tensor: how the bounds of the table were found
// (QYCOMPILER_CMP_MEASURE=file).
void result_cmp_record(const char* info, const char* type, double max_ref, double max_abs,
                       double ratio, int64_t failing, int64_t len, double inherited) {
  const char* path = measure_path();
  if (path == nullptr) return;
  FILE* f = std::fopen(path, "a");
  if (f == nullptr) return;
  std::fprintf(f, "%s\t%s\t%lld\t%.9g\t%.9g\t%.9g\t%lld\t%.9g\n", type, info ? info : "",
               static_cast<long long>(len), max_ref, max_abs, ratio,
               static_cast<long long>(failing), inherited);
  std::fclose(f);
}

result_cmp_bound result_cmp_bound_for(DATA_TYPE_T dtype, int kind, DATA_TYPE_T in_dtype,
                                      int64_t reduction) {
  result_cmp_bound b;
  if (!is_float(dtype)) {
    b.units = one_unit_kind(kind, in_dtype) ? 1 : 0;
    return b;
  }
  result_cmp_float_rule(dtype, class_of(kind), reduction, &b.rtol, &b.atol);
  b.floor = result_cmp_rounding_floor(dtype, b.rtol);
  return b;
}

namespace {
// A float array of `dtype` as FP32 values: FP32 data as it is, FP16 and
// BF16 widened into `keep`.
const float* widened(const void* data, DATA_TYPE_T dtype, int len, std::vector<float>& keep) {
  if (dtype == DTYPE_FP32) return static_cast<const float*>(data);
  keep.resize(len > 0 ? static_cast<size_t>(len) : 0);
  for (size_t i = 0; i < keep.size(); ++i)
    keep[i] = dtype == DTYPE_FP16 ? tpu::fp16_to_fp32(static_cast<const tpu::fp16*>(data)[i]).fval
                                  : tpu::bf16_to_fp32(static_cast<const tpu::bf16*>(data)[i]).fval;
  return keep.data();
}
}  // namespace

bool result_cmp_measure_asked() { return measure_path() != nullptr; }

bool float_pairs_within(const void* exp, const void* got, DATA_TYPE_T dtype, int len,
                        const result_cmp_bound& bound, std::vector<int>* beyond, size_t cap) {
  if (!is_float(dtype)) return false;
  std::vector<float> exp_w, got_w;
  const float* e = widened(exp, dtype, len, exp_w);
  const float* g = widened(got, dtype, len, got_w);
  // The same judgement of each pair as scan_float's, without its measures.
  float_scan s;
  const bool avx2 = use_avx2();
  s.max_ref = bound.range >= 0 ? bound.range : finite_abs_max(e, len, avx2);
  const double atol = bound.atol * s.max_ref + bound.inherited + bound.floor;
  if (result_cmp_binade(dtype))
    scan_pairs<true, false>(e, g, len, atol, bound.rtol, bound.extra, avx2, &s);
  else
    scan_pairs<false, false>(e, g, len, atol, bound.rtol, bound.extra, avx2, &s);
  if (s.failing == 0 || beyond == nullptr) return s.failing == 0;
  // Which ones: the rule pair by pair (the loop's scalar form), from the
  // first the scan found, past the groups the scan's quiet test passes (no
  // pair of them is beyond).
  const bool binade = result_cmp_binade(dtype);
  __m128d top[2] = {_mm_setzero_pd(), _mm_setzero_pd()};
  double wide_top = 0;
  int wide_stop = -1;
  for (int i = static_cast<int>(s.first); i < len && beyond->size() < cap; ++i) {
    if (!binade) {
      const int next = past_quiet_groups<false>(e, g, bound.extra, i, len, atol, bound.rtol, 0,
                                                avx2, &wide_top, top, &wide_stop);
      if (next > i) {
        i = next - 1;
        continue;
      }
    }
    const double ev = e[i], gv = g[i];
    bool ok;
    if (std::isfinite(ev) && std::isfinite(gv)) {
      const double x = bound.extra != nullptr ? bound.extra[i] : 0;
      ok = std::fabs(gv - ev) <= atol + bound.rtol * result_cmp_rel_magnitude(ev, binade) + x;
    } else {
      ok = (std::isnan(ev) && std::isnan(gv)) || ev == gv;
    }
    if (!ok) beyond->push_back(i);
  }
  return false;
}

void set_result_cmp_avx2_allowed(bool allowed) {
  g_avx2_allowed.store(allowed, std::memory_order_relaxed);
}

bool result_cmp_uses_avx2() { return use_avx2(); }

result_cmp_scan_fields result_cmp_scan_for_test(const float* exp, const float* got, int len,
                                                const result_cmp_bound& bound, bool binade,
                                                bool measure) {
  const float_scan s = scan_float(exp, got, len, bound, binade, measure);
  result_cmp_scan_fields f;
  f.failing = s.failing;
  f.first = s.first;
  f.first_nonfinite = s.first_nonfinite;
  f.max_ref = s.max_ref;
  f.max_abs = s.max_abs;
  f.max_ratio = s.max_ratio;
  f.nonfinite_mismatch = s.nonfinite_mismatch;
  return f;
}

double float_array_range(const void* data, DATA_TYPE_T dtype, int64_t len) {
  if (dtype == DTYPE_FP32) return finite_abs_max(static_cast<const float*>(data), len, use_avx2());
  double m = 0;
  for (int64_t i = 0; i < len; ++i) {
    float v;
    if (dtype == DTYPE_FP32) {
      v = static_cast<const float*>(data)[i];
    } else if (dtype == DTYPE_FP16) {
      v = tpu::fp16_to_fp32(static_cast<const tpu::fp16*>(data)[i]).fval;
    } else if (dtype == DTYPE_BFP16) {
      v = tpu::bf16_to_fp32(static_cast<const tpu::bf16*>(data)[i]).fval;
    } else {
      return 0;
    }
    if (std::isfinite(v)) m = std::max(m, std::fabs(static_cast<double>(v)));
  }
  return m;
}

int QYFunc::array_cmp(float* exp, float* got, int len, const char* info, float delta) {
  QY_ASSERT(delta >= 0, "%s: the tolerance must not be negative, got %f", info ? info : "",
            static_cast<double>(delta));
  return array_cmp_all_float(exp, got, DTYPE_FP32, len, info, delta);
}

int QYFunc::array_cmp_all_float(void* exp, void* got, DATA_TYPE_T dtype, int len, const char* info,
                                float delta) {
  result_cmp_bound b = result_cmp_bound_for(dtype, -1, dtype, 1);
  b.report_only = delta >= 10000.0f;
  return array_cmp_all_float(static_cast<const void*>(exp), static_cast<const void*>(got), dtype,
                             len, info, b);
}

int QYFunc::array_cmp_all_float(const void* exp, const void* got, DATA_TYPE_T dtype, int len,
                                const char* info, const result_cmp_bound& bound) {
  if (!is_float(dtype)) {
    QY_ASSERT(0, "only support float dtype, but got dtype=%d", static_cast<int>(dtype));
  }
  std::vector<float> exp_w, got_w;
  const float* e = widened(exp, dtype, len, exp_w);
  const float* g = widened(got, dtype, len, got_w);
  const bool binade = result_cmp_binade(dtype);
  // The largest difference and ratio only go into the measures and the
  // deviation the caller keeps for the layers reading this tensor.
  const bool measure = measure_path() != nullptr || bound.deviation != nullptr;
  const float_scan s = scan_float(e, g, len, bound, binade, measure);
  const DATA_TYPE_T named = bound.measured_type != DTYPE_UNKNOWN ? bound.measured_type : dtype;
  result_cmp_record(info, get_data_type_string(named).c_str(), s.max_ref, s.max_abs, s.max_ratio,
                    s.failing, len, bound.inherited);
  if (s.failing == 0) {
    say_nonfinite_reference(info, e, s.first_nonfinite);
    return 0;
  }
  const int64_t i = s.first;
  std::string inherited_text;
  if (bound.inherited > 0) {
    std::ostringstream o;
    o << " + " << bound.inherited << " (the chip's inputs' deviations through the layer)";
    inherited_text = o.str();
  }
  std::string floor_text;
  if (bound.floor > 0) {
    std::ostringstream o;
    o << " + " << bound.floor << " (the absolute floor near zero)";
    floor_text = o.str();
  }
  QYLOG(bound.report_only ? 2 : 0)
      << (info ? info : "") << ": " << s.failing << " of " << len
      << " elements beyond |got - exp| <= " << bound.atol << " * " << s.max_ref << " + "
      << bound.rtol << (binade ? " * 2^floor(log2|exp|)" : " * |exp|")
      << (bound.extra != nullptr ? " + the error the chip's input explains" : "") << inherited_text
      << floor_text << ", first at index " << i << ": exp " << std::setprecision(9) << e[i]
      << " got " << g[i] << (bound.report_only ? " (reported only)" : "");
  if (bound.report_only) return 0;
  // The measures of the finite pairs, as a report.
  std::vector<float> ef, gf;
  for (int k = 0; k < len; ++k) {
    if (std::isfinite(e[k])) {
      ef.push_back(e[k]);
      gf.push_back(g[k]);
    }
  }
  const int answer =
      similarity_report(*similiarity, ef.data(), gf.data(), static_cast<int>(ef.size()), info);
  // A NaN or an infinity against anything else is never close.
  return s.nonfinite_mismatch ? -1 : answer;
}

int QYFunc::array_cmp_fix8b(void* exp, void* got, int is_signed, int len, const char* info,
                            int delta) {
  auto report = [&] { dl_array_cmp_fix8b(exp, got, is_signed, len, info, delta); };
  if (is_signed)
    return cmp_int<int8_t>(similiarity.get(), exp, got, len, info, delta, "I8", report);
  return cmp_int<uint8_t>(similiarity.get(), exp, got, len, info, delta, "U8", report);
}

int QYFunc::array_cmp_fix16b(void* exp, void* got, int is_signed, int len, const char* info,
                             int delta) {
  auto report = [&] { dl_array_cmp_fix16b(exp, got, is_signed, len, info, delta); };
  if (is_signed)
    return cmp_int<int16_t>(similiarity.get(), exp, got, len, info, delta, "I16", report);
  return cmp_int<uint16_t>(similiarity.get(), exp, got, len, info, delta, "U16", report);
}

int QYFunc::array_cmp_fix32b(void* exp, void* got, int is_signed, int len, const char* info,
                             int delta) {
  if (is_signed) return cmp_int<int32_t>(nullptr, exp, got, len, info, delta, "I32");
  return cmp_int<uint32_t>(nullptr, exp, got, len, info, delta, "U32");
}

}  // namespace qycompiler
