// Pieces shared by the region-of-interest kernels (ROI align, ROI pooling,
// position-sensitive ROI pooling): the two failure forms, constants in a
// data type's bits and the host read of the region records (their tiles
// run through row_slice_pipeline).
#ifndef ROI_KERNEL_UTIL_H_
#define ROI_KERNEL_UTIL_H_

#include <cstdint>
#include <cstring>
#include <vector>

#include "backend_assert.h"
#include "chip_number.h"
#include "tpu_device.h"
#include "tpu_kernel.h"

namespace roi_kernel {

// "ASSERT <source>: <func>: <line>: <cond>" form (status -1); these guard
// memory or refuse input the kernel cannot compute, so they ignore the
// assertion switch.
[[noreturn]] inline void fail(const char* source, const char* func, int line, const char* cond,
                              const char* info = nullptr) {
  if (info == nullptr) backend_assert_fail("ASSERT", source, func, line, cond, nullptr);
  backend_assert_fail("ASSERT", source, func, line, cond, "%s", info);
}

// The entry-point form (status 233), likewise whatever the switch says.
inline void api_check(bool ok, const char* source, const char* func, int line, const char* cond) {
  if (!ok) backend_api_assert_fail(source, line, func, cond);
}

inline int64_t align_up(int64_t v, int64_t a) { return (v + a - 1) / a * a; }
inline int64_t div_up(int64_t v, int64_t d) { return (v + d - 1) / d; }

inline uint32_t bank_bytes() {
  return static_cast<uint32_t>(tpu_local_mem_size_per_npu() / tpu_bank_num());
}

// A float constant as the bits of `dtype` (FP32, FP16 or BF16).
inline scalar32_t value_of(float v, data_type_t dtype) {
  scalar32_t s;
  s.f32 = v;
  if (dtype != DT_FP32) s.u32 = tpu_fp_cast(s.u32, dtype, DT_FP32, RM_HALF_TO_EVEN);
  return s;
}

// The region records, R x L fp32 values, read through the host view once
// the engines are idle. The record block must start on a 64-byte line.
inline std::vector<float> read_regions(uint64_t addr, int num, int len) {
  std::vector<float> v(static_cast<size_t>(num) * len);
  if (v.empty()) return v;
  const uint64_t bytes = v.size() * sizeof(float);
  tpu_poll();
  tpu_invalidate_cache(addr, static_cast<uint64_t>(align_up(static_cast<int64_t>(bytes), 64)));
  // Both ends go through the view's range check.
  tpu_global_mem_addr(addr + bytes - 1);
  std::memcpy(v.data(), tpu_global_mem_addr(addr), bytes);
  return v;
}

}  // namespace roi_kernel

#endif  // ROI_KERNEL_UTIL_H_
