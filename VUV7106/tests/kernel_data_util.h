// Data helpers of the kernel-interface tests on the C model: raw element
// values moved between the host and local memory through global memory,
// and chip addresses of local memory.
#ifndef KERNEL_DATA_UTIL_H_
#define KERNEL_DATA_UTIL_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "backend_test_util.h"
#include "kernel_test_util.h"
#include "tpu_kernel.h"

namespace kdata {

// Moves tensors between host vectors and a lane's local memory in two hops, host to global memory
// by the C model's DMA and global to local by GDMA. Both directions stage at the same global
// address, so one transfer must finish before the next starts. The float helpers convert to bit
// patterns and go through the raw ones.
constexpr uint64_t kStage = 0x100010000ull;

// The offset must stay below 0x40000, or the OR would change the NPU number: lmem(3, 0x10000) is
// 0xC0000 | 0x10000 = 0xD0000.
inline uint32_t lmem(int npu, uint32_t offset) {
  return (static_cast<uint32_t>(npu) << 18) | offset;
}
inline size_t count(const dim4& s) { return static_cast<size_t>(s.n) * s.c * s.h * s.w; }

// Raw values (zero-extended patterns) of `size`-byte elements.
inline std::vector<uint8_t> pack(const std::vector<uint64_t>& v, int size) {
  std::vector<uint8_t> b(v.size() * size);
  // Copies the low bytes of each value, which relies on a little-endian host: 0x1234 at size 2
  // becomes 34 12.
  for (size_t i = 0; i < v.size(); ++i) std::memcpy(&b[i * size], &v[i], size);
  return b;
}

inline void load(uint32_t local, const dim4& s, const std::vector<uint64_t>& v, data_type_t t,
                 const dim4* stride = nullptr) {
  const std::vector<uint8_t> b = pack(v, tpu_data_type_size(t));
  host_dma_copy_s2d_cmodel(kStage, b.data(), b.size(), 0);
  tpu_gdma_cpy_S2L(local, kStage, &s, stride, nullptr, t);
}

inline std::vector<uint64_t> read(uint32_t local, const dim4& s, data_type_t t,
                                  const dim4* stride = nullptr) {
  const int size = tpu_data_type_size(t);
  std::vector<uint8_t> b(count(s) * size, 0);
  // Clears the staging area first, so data left there by an earlier load cannot pass for a result.
  host_dma_copy_s2d_cmodel(kStage, b.data(), b.size(), 0);
  tpu_gdma_cpy_L2S(kStage, local, &s, nullptr, stride, t);
  host_dma_copy_d2s_cmodel(b.data(), kStage, b.size(), 0);
  std::vector<uint64_t> v(count(s), 0);
  for (size_t i = 0; i < v.size(); ++i) std::memcpy(&v[i], &b[i * size], size);
  return v;
}

inline void load_f32(uint32_t local, const dim4& s, const std::vector<float>& v) {
  std::vector<uint64_t> raw(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    uint32_t b;
    std::memcpy(&b, &v[i], 4);
    // Carries the bit pattern, not a converted number: 1.0f travels as 0x3F800000.
    raw[i] = b;
  }
  load(local, s, raw, DT_FP32);
}
inline std::vector<float> read_f32(uint32_t local, const dim4& s) {
  const std::vector<uint64_t> raw = read(local, s, DT_FP32);
  std::vector<float> v(raw.size());
  for (size_t i = 0; i < v.size(); ++i) {
    const uint32_t b = static_cast<uint32_t>(raw[i]);
    std::memcpy(&v[i], &b, 4);
  }
  return v;
}

using ::OnCmodel;

}  // namespace kdata

#endif  // KERNEL_DATA_UTIL_H_
