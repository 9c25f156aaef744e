// One tap of the check's 16-bit convolution model over a run of outputs
// (narrow_conv.h): four lanes at a time where the CPU has AVX2, each lane
// doing the scalar loop's operations on its element in the same order.
#include <cmath>
#include <cstdint>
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

// Four output channels (one lane each) of a tile, the sums of element k in
// lanes 4k .. 4k + 3 of S, A, D, R.
template <bool kRef>
__attribute__((target("avx2"))) void tile4_avx2(const narrow_conv& m, const narrow_conv_window& x,
                                                int64_t n, int64_t o, int64_t oy0, int64_t rows,
                                                int64_t ox0, int64_t cols, double* S, double* A,
                                                double* D, double* R) {
  const __m256d mag = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
  const int64_t K = m.ic_pg * m.kh * m.kw, g0 = (o / m.oc_pg) * m.ic_pg, sw = m.sw;
  const double* w0 = &m.w[static_cast<size_t>(o * K)];
  const double* xc = x.chip.data();
  const double* xr = kRef ? x.ref.data() : nullptr;
  const double* xd = kRef ? x.dev.data() : nullptr;
  for (int64_t c = 0; c < m.ic_pg; ++c)
    for (int64_t y = 0; y < m.kh; ++y)
      for (int64_t r = 0; r < rows; ++r) {
        const int64_t iy = (oy0 + r) * m.sh - m.ph + y * m.dh;
        if (iy < 0 || iy >= m.IH) continue;
        const int64_t row = x.at(n, g0 + c, iy, x.w0) - x.w0, at = r * cols - ox0;
        for (int64_t xx = 0; xx < m.kw; ++xx) {
          const int64_t off = xx * m.dw - m.pw;
          int64_t lo, hi;
          narrow_conv_columns(m, off, ox0, cols, &lo, &hi);
          if (lo >= hi) continue;
          const int64_t t = (c * m.kh + y) * m.kw + xx;
          const __m256d W = _mm256_set_pd(w0[3 * K + t], w0[2 * K + t], w0[K + t], w0[t]);
          const __m256d AW = _mm256_and_pd(W, mag);
          for (int64_t ox = lo; ox < hi; ++ox) {
            const int64_t ix = row + ox * sw + off, k = 4 * (at + ox);
            const __m256d p = _mm256_mul_pd(W, _mm256_broadcast_sd(xc + ix));
            _mm256_storeu_pd(S + k, _mm256_add_pd(_mm256_loadu_pd(S + k), p));
            _mm256_storeu_pd(A + k, _mm256_add_pd(_mm256_loadu_pd(A + k), _mm256_and_pd(p, mag)));
            if (!kRef) continue;
            const __m256d d = _mm256_mul_pd(AW, _mm256_broadcast_sd(xd + ix));
            _mm256_storeu_pd(D + k, _mm256_add_pd(_mm256_loadu_pd(D + k), d));
            const __m256d q = _mm256_and_pd(_mm256_mul_pd(W, _mm256_broadcast_sd(xr + ix)), mag);
            _mm256_storeu_pd(R + k, _mm256_add_pd(_mm256_loadu_pd(R + k), q));
          }
        }
      }
}

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

}  // namespace

bool narrow_conv_tile4_runs() {
#ifdef NARROW_TAP_AVX2
  return has_avx2();
#else
  return false;
#endif
}

void narrow_conv_tile4(const narrow_conv& m, const narrow_conv_window& x, int64_t n, int64_t o,
                       int64_t oy0, int64_t rows, int64_t ox0, int64_t cols, double* s, double* a,
                       double* dr, double* ar) {
#ifdef NARROW_TAP_AVX2
  const bool has_ref = !x.ref.empty();
  const int64_t len = rows * cols;
  std::vector<double> lanes(static_cast<size_t>(16 * len));
  double *S = lanes.data(), *A = S + 4 * len, *D = A + 4 * len, *R = D + 4 * len;
  for (int64_t k = 0; k < len; ++k)
    for (int q = 0; q < 4; ++q) {
      const double b = m.b[static_cast<size_t>(o + q)], b0 = m.bias_after ? 0.0 : b;
      S[4 * k + q] = b0, A[4 * k + q] = std::fabs(b0), D[4 * k + q] = 0, R[4 * k + q] = std::fabs(b);
    }
  if (has_ref)
    tile4_avx2<true>(m, x, n, o, oy0, rows, ox0, cols, S, A, D, R);
  else
    tile4_avx2<false>(m, x, n, o, oy0, rows, ox0, cols, S, A, D, R);
  for (int q = 0; q < 4; ++q)
    for (int64_t k = 0; k < len; ++k) {
      s[q * len + k] = S[4 * k + q], a[q * len + k] = A[4 * k + q];
      if (has_ref) dr[q * len + k] = D[4 * k + q], ar[q * len + k] = R[4 * k + q];
    }
#else
  // Not called without the vector unit (narrow_conv_tile4_runs).
  for (int q = 0; q < 4; ++q) {
    const int64_t len = rows * cols;
    narrow_conv_tile(m, x, n, o + q, oy0, rows, ox0, cols, s + q * len, a + q * len,
                     dr + q * len, ar + q * len);
  }
#endif
}

void narrow_conv_tap(const double* x, const double* ref, const double* dev, int64_t step,
                     double w, int64_t count, double* s, double* a, double* dr, double* ar) {
#ifdef NARROW_TAP_AVX2
  if (step == 1 && count >= 4 && has_avx2()) return tap_avx2(x, ref, dev, w, count, s, a, dr, ar);
#endif
  tap_scalar(x, ref, dev, step, w, count, s, a, dr, ar);
}

}  // namespace qycompiler
