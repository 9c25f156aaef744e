// Whether two blocks of a size known at compile time hold the same bytes:
// what memcmp(a, b, N) == 0 answers, without the call. The kept cycle
// counts compare records of a few hundred bytes millions of times.
#ifndef QYCOMPILER_EQUAL_BYTES_H_
#define QYCOMPILER_EQUAL_BYTES_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qycompiler {

namespace equal_bytes_detail {

// The bytes past the last whole block of 16: at most 15, as 8, 4, 2 and 1.
template <size_t N>
inline bool same_tail(const char* a, const char* b) {
  static_assert(N < 16, "a tail is shorter than a block");
  size_t at = 0;
  uint64_t diff = 0;
  if (N & 8) {
    uint64_t x, y;
    std::memcpy(&x, a + at, 8);
    std::memcpy(&y, b + at, 8);
    diff |= x ^ y;
    at += 8;
  }
  if (N & 4) {
    uint32_t x, y;
    std::memcpy(&x, a + at, 4);
    std::memcpy(&y, b + at, 4);
    diff |= x ^ y;
    at += 4;
  }
  if (N & 2) {
    uint16_t x, y;
    std::memcpy(&x, a + at, 2);
    std::memcpy(&y, b + at, 2);
    diff |= static_cast<uint16_t>(x ^ y);
    at += 2;
  }
  if (N & 1) diff |= static_cast<uint8_t>(a[at] ^ b[at]);
  return diff == 0;
}

#if defined(__SSE2__)
inline __m128i block_diff(const char* a, const char* b) {
  return _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
}

template <size_t... I>
inline bool same_blocks(const char* a, const char* b, std::index_sequence<I...>) {
  (void)a;
  (void)b;
  __m128i diff = _mm_setzero_si128();
  ((diff = _mm_or_si128(diff, block_diff(a + 16 * I, b + 16 * I))), ...);
  return _mm_movemask_epi8(_mm_cmpeq_epi8(diff, _mm_setzero_si128())) == 0xFFFF;
}
#endif

}  // namespace equal_bytes_detail

template <size_t N>
inline bool equal_bytes(const void* a, const void* b) {
  const char* p = static_cast<const char*>(a);
  const char* q = static_cast<const char*>(b);
#if defined(__SSE2__)
  constexpr size_t kBlocks = N / 16;
  if (!equal_bytes_detail::same_blocks(p, q, std::make_index_sequence<kBlocks>())) return false;
  return equal_bytes_detail::same_tail<N % 16>(p + 16 * kBlocks, q + 16 * kBlocks);
#else
  return std::memcmp(p, q, N) == 0;
#endif
}

}  // namespace qycompiler

#endif  // QYCOMPILER_EQUAL_BYTES_H_
