// One tap of the check's 16-bit convolution model over a run of outputs
// (narrow_conv.h): four lanes at a time where the CPU has AVX2, each lane
// doing the scalar loop's operations on its element in the same order.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "check/expect/narrow_conv.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define NARROW_TAP_AVX2 1
#endif

namespace qycompiler {

namespace {

void tap_scalar(const double* x, const double* ref, const double* dev, int64_t step, double w,
                int64_t count, double* s, double* a, double* dr, double* ar) {
  const double aw = std::fabs(w);
  for (int64_t i = 0; i < count; ++i) {
    const double p = w * x[i * step];
    s[i] = s[i] + p;
    a[i] = a[i] + std::fabs(p);
    if (ref == nullptr) continue;
    dr[i] = dr[i] + aw * dev[i * step];
    ar[i] = ar[i] + std::fabs(w * ref[i * step]);
  }
}

#ifdef NARROW_TAP_AVX2
__attribute__((target("avx2"))) void tap_avx2(const double* x, const double* ref,
                                               const double* dev, double w, int64_t count,
                                               double* s, double* a, double* dr, double* ar) {
  const __m256d W = _mm256_set1_pd(w), AW = _mm256_set1_pd(std::fabs(w));
  const __m256d mag = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
  int64_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m256d p = _mm256_mul_pd(W, _mm256_loadu_pd(x + i));
    _mm256_storeu_pd(s + i, _mm256_add_pd(_mm256_loadu_pd(s + i), p));
    _mm256_storeu_pd(a + i, _mm256_add_pd(_mm256_loadu_pd(a + i), _mm256_and_pd(p, mag)));
    if (ref == nullptr) continue;
    const __m256d d = _mm256_mul_pd(AW, _mm256_loadu_pd(dev + i));
    _mm256_storeu_pd(dr + i, _mm256_add_pd(_mm256_loadu_pd(dr + i), d));
    const __m256d q = _mm256_and_pd(_mm256_mul_pd(W, _mm256_loadu_pd(ref + i)), mag);
    _mm256_storeu_pd(ar + i, _mm256_add_pd(_mm256_loadu_pd(ar + i), q));
  }
  tap_scalar(x + i, ref == nullptr ? nullptr : ref + i, ref == nullptr ? nullptr : dev + i, 1, w,
             count - i, s + i, a + i, dr + i, ar + i);
}

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

}  // namespace

#ifdef NARROW_TAP_AVX2
// The tile kernels of four (AVX2) and eight (AVX-512) output channels.
#pragma GCC push_options
#pragma GCC target("avx2")
namespace lanes_avx2 {
constexpr int kLanes = 4, kPixels = 2;
typedef double vd __attribute__((vector_size(32)));
typedef uint64_t vu __attribute__((vector_size(32)));
}  // namespace lanes_avx2
#define NARROW_LANES_ISA lanes_avx2
#include "check/expect/narrow_conv_lanes.inc"
#undef NARROW_LANES_ISA
#pragma GCC pop_options
#pragma GCC push_options
#pragma GCC target("avx512f")
namespace lanes_avx512 {
constexpr int kLanes = 8, kPixels = 4;
typedef double vd __attribute__((vector_size(64)));
typedef uint64_t vu __attribute__((vector_size(64)));
}  // namespace lanes_avx512
#define NARROW_LANES_ISA lanes_avx512
#include "check/expect/narrow_conv_lanes.inc"
#undef NARROW_LANES_ISA
#pragma GCC pop_options
#endif

int narrow_conv_lanes() {
#ifdef NARROW_TAP_AVX2
  static const bool avx512 = __builtin_cpu_supports("avx512f");
  if (avx512) return 8;
  if (has_avx2()) return 4;
#endif
  return 1;
}

void narrow_conv_tile_lanes(int lanes, const narrow_conv& m, const narrow_conv_window& x,
                            int64_t n, int64_t o, int64_t oy0, int64_t rows, int64_t ox0,
                            int64_t cols, double* s, double* a, double* dr, double* ar) {
  const bool has_ref = !x.ref.empty();
  const int64_t len = rows * cols;
#ifdef NARROW_TAP_AVX2
  if (lanes == 4 || lanes == 8) {
    std::vector<double> sums(static_cast<size_t>(4 * lanes * len));
    double *S = sums.data(), *A = S + lanes * len, *D = A + lanes * len, *R = D + lanes * len;
    for (int64_t k = 0; k < len; ++k)
      for (int q = 0; q < lanes; ++q) {
        const double b = m.b[static_cast<size_t>(o + q)], b0 = m.bias_after ? 0.0 : b;
        const int64_t i = lanes * k + q;
        S[i] = b0, A[i] = std::fabs(b0), D[i] = 0, R[i] = std::fabs(b);
      }
    if (lanes == 8)
      has_ref ? lanes_avx512::tile<true>(m, x, n, o, oy0, rows, ox0, cols, S, A, D, R)
              : lanes_avx512::tile<false>(m, x, n, o, oy0, rows, ox0, cols, S, A, D, R);
    else
      has_ref ? lanes_avx2::tile<true>(m, x, n, o, oy0, rows, ox0, cols, S, A, D, R)
              : lanes_avx2::tile<false>(m, x, n, o, oy0, rows, ox0, cols, S, A, D, R);
    for (int q = 0; q < lanes; ++q)
      for (int64_t k = 0; k < len; ++k) {
        s[q * len + k] = S[lanes * k + q], a[q * len + k] = A[lanes * k + q];
        if (has_ref) dr[q * len + k] = D[lanes * k + q], ar[q * len + k] = R[lanes * k + q];
      }
    return;
  }
#endif
  for (int q = 0; q < lanes; ++q)
    narrow_conv_tile(m, x, n, o + q, oy0, rows, ox0, cols, s + q * len, a + q * len,
                     dr + q * len, ar + q * len);
}

void narrow_conv_tap(const double* x, const double* ref, const double* dev, int64_t step,
                     double w, int64_t count, double* s, double* a, double* dr, double* ar) {
#ifdef NARROW_TAP_AVX2
  if (step == 1 && count >= 4 && has_avx2()) return tap_avx2(x, ref, dev, w, count, s, a, dr, ar);
#endif
  tap_scalar(x, ref, dev, step, w, count, s, a, dr, ar);
}

}  // namespace qycompiler
