// The multiply-accumulate kernels for the baseline instruction set.
#include <cstdint>
#include <cstring>

#include "cmodel_addtree.h"
#include "chip_number.h"
#include "mac_kernels.h"
#include "mac_kernels_isa.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The 32-byte vectors never cross a function boundary of another unit.
#pragma GCC diagnostic ignored "-Wpsabi"

#define MAC_ISA mac_generic
namespace mac_generic {
// Supplies the eight-lane types and the two helpers that the shared kernel body expects, then
// includes that body to build it as mac_generic. The dispatchers fall back on this build when they
// choose no wider one.
constexpr int kTreeLanes = 8;
typedef int32_t v8i __attribute__((vector_size(32)));
typedef int16_t v16s __attribute__((vector_size(32)));
typedef long long v2ll __attribute__((vector_size(16)));

inline v8i mac_madd16(v16s a, v16s b) {
#if defined(__SSE2__)
  __m128i a2[2], b2[2], r2[2];
  std::memcpy(a2, &a, 32);
  std::memcpy(b2, &b, 32);
  r2[0] = _mm_madd_epi16(a2[0], b2[0]);
  r2[1] = _mm_madd_epi16(a2[1], b2[1]);
  v8i r;
  std::memcpy(&r, r2, 32);
  return r;
#else
  v8i r;
  // The two products are added unsigned because twice (-32768)^2 is 2^31, which must wrap to
  // INT32_MIN as _mm_madd_epi16 does.
  for (int l = 0; l < 8; ++l)
    r[l] = static_cast<int32_t>(static_cast<uint32_t>(a[2 * l] * b[2 * l]) +
                                static_cast<uint32_t>(a[2 * l + 1] * b[2 * l + 1]));
  return r;
#endif
}
inline int mac_lane_mask(v8i m) {
  int bits = 0;
  for (int l = 0; l < 8; ++l) bits |= (m[l] != 0) << l;
  return bits;
}
}  // namespace mac_generic
#include "mac_kernels_impl.h"
