// The first place of the lowest of n numbers below a bound: what a scan
// keeping the first strictly lower value finds, four numbers at a time. The
// local-memory placement asks it once for every buffer it places.
#ifndef QYCOMPILER_FIRST_LOWEST_H_
#define QYCOMPILER_FIRST_LOWEST_H_

#include <algorithm>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qycompiler {

// The index of the first of v[0..n) equal to the lowest value below
// `bound`, or -1 when none lies below it.
inline std::ptrdiff_t first_lowest(const int* v, size_t n, int bound) {
  int lowest = bound;
  size_t i = 0;
#if defined(__SSE2__)
  if (n >= 4) {
    __m128i m = _mm_set1_epi32(bound);
    for (; i + 4 <= n; i += 4) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i));
      const __m128i lower = _mm_cmpgt_epi32(m, x);
      m = _mm_or_si128(_mm_and_si128(lower, x), _mm_andnot_si128(lower, m));
    }
    alignas(16) int lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), m);
    lowest = std::min(std::min(lanes[0], lanes[1]), std::min(lanes[2], lanes[3]));
  }
#endif
  for (; i < n; ++i) lowest = std::min(lowest, v[i]);
  if (lowest >= bound) return -1;
  size_t at = 0;
#if defined(__SSE2__)
  const __m128i want = _mm_set1_epi32(lowest);
  for (; at + 4 <= n; at += 4) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + at));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(x, want)) != 0) break;
  }
#endif
  while (v[at] != lowest) ++at;
  return static_cast<std::ptrdiff_t>(at);
}

}  // namespace qycompiler

#endif  // QYCOMPILER_FIRST_LOWEST_H_
