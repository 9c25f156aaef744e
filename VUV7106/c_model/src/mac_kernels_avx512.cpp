// The float-product and adder-tree kernels for AVX-512 hosts, chosen at run
// time: sixteen output columns per vector. The integer and 16-bit
// conversion kernels stay on their AVX2 builds.
// Contraction is off for the whole tree, so no fused multiply-add forms.
#include <cstdint>
#include <cstring>

#include "cmodel_addtree.h"
#include "chip_number.h"
#include "mac_kernels.h"
#include "mac_kernels_isa.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

MAC_TARGET_BEGIN("avx512f")

#define MAC_ISA mac_avx512
#define MAC_FLOAT_KERNELS_ONLY 1
namespace mac_avx512 {
constexpr int kTreeLanes = 16;
typedef int32_t v16i __attribute__((vector_size(64)));

inline int mac_lane_mask(v16i m) {
  return static_cast<int>(_mm512_cmpneq_epi32_mask((__m512i)m, _mm512_setzero_si512()));
}
}  // namespace mac_avx512
#include "mac_kernels_impl.h"
#undef MAC_FLOAT_KERNELS_ONLY

MAC_TARGET_END
#endif
