// The multiply-accumulate kernels for AVX2 hosts, chosen at run time. No
// fused multiply-add: FMA is not enabled here and contraction is off.
#include <cstdint>
#include <cstring>

#include "cmodel_addtree.h"
#include "chip_number.h"
#include "mac_kernels.h"
#include "mac_kernels_isa.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

MAC_TARGET_BEGIN("avx2,f16c,no-fma")

#define MAC_ISA mac_avx2
namespace mac_avx2 {
constexpr int kTreeLanes = 8;
typedef int32_t v8i __attribute__((vector_size(32)));
typedef int16_t v16s __attribute__((vector_size(32)));

inline v8i mac_madd16(v16s a, v16s b) { return (v8i)_mm256_madd_epi16((__m256i)a, (__m256i)b); }
inline int mac_lane_mask(v8i m) { return _mm256_movemask_ps((__m256)m); }
}  // namespace mac_avx2
#include "mac_kernels_impl.h"

MAC_TARGET_END
#endif
