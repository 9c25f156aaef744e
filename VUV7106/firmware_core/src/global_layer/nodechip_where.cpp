// Coordinates of the non-zero elements of a tensor: the DMA non-zero filter
// writes flat indices, which are then split into coordinates on the tensor
// engine, one axis at a time.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "chip_number.h"
#include "firmware_common_inline.h"
#include "tpu_device.h"
#include "tpu_kernel.h"
#include "where_limits.h"

namespace {

constexpr uint64_t kNoCount = 0xFFFFFFFFFFFFFFFFull;

// Local areas of one coordinate chunk: at most 12288 u32 per lane each.
constexpr uint32_t kIdx = 0x0, kRem = 0xC000, kQuot = 0x18000, kFloat = 0x24000, kTmp = 0x30000;

scalar32_t s32(int32_t v) {
  scalar32_t s;
  s.s32 = v;
  return s;
}
scalar32_t f32(float v) {
  scalar32_t s;
  s.f32 = v;
  return s;
}

// Host pointer to the u32 count at a chip address, the whole word checked.
uint32_t* count_pointer(uint64_t addr) {
  if (addr >= L2_SRAM_START_ADDR && addr < L2_SRAM_START_ADDR + L2_SRAM_SIZE) {
    (void)tpu_l2_sram_addr(addr + sizeof(uint32_t) - 1);
    return static_cast<uint32_t*>(tpu_l2_sram_addr(addr));
  }
  (void)tpu_global_mem_addr(addr + sizeof(uint32_t) - 1);
  return static_cast<uint32_t*>(tpu_global_mem_addr(addr));
}

}  // namespace

// Flat indices (start + position) of the non-zero elements of lanes x
// per_lane elements at input_addr; returns how many were written.
static uint32_t flatten_index(uint64_t input_addr, uint64_t index_addr, int lanes, int per_lane,
                              uint32_t start, data_type_t dtype) {
  const dim4 shape{1, lanes, 1, per_lane};
  if (tpu_is_data_type_fp(dtype)) {
    // Masking the sign bit makes -0.0 count as zero.
    const bool wide = tpu_data_type_size(dtype) == 4;
    const data_type_t bits = wide ? DT_UINT32 : DT_UINT16;
    tpu_gdma_cpy_S2L(0, input_addr, &shape, nullptr, nullptr, dtype);
    scalar32_t mask;
    mask.u32 = wide ? 0x7FFFFFFFu : 0x7FFFu;
    tpu_bdc_and_C(0x20000, 0, mask, &shape, nullptr, nullptr, bits);
    tpu_gdma_nonzero_L2S(index_addr, 0x20000, &shape, bits, start);
  } else {
    tpu_gdma_nonzero_S2S(index_addr, input_addr, &shape, dtype, start);
  }
  return tpu_gdma_get_filter_num();
}

// Rows of dims coordinates for lanes x per_lane flat indices at index_addr.
static void origin_index(uint64_t index_addr, uint64_t output_addr, int lanes, int per_lane,
                         int dims, const int32_t* shape) {
  const dim4 sh{1, lanes, 1, per_lane};
  const dim4 out_stride{lanes * per_lane * dims, per_lane * dims, per_lane * dims, dims};
  tpu_gdma_cpy_S2L(kIdx, index_addr, &sh, nullptr, nullptr, DT_INT32);
  uint32_t idx = kIdx, quot = kQuot;
  for (int k = dims - 1; k >= 1; --k) {
    const int32_t s = shape[k];
    // q = floor((idx + 0.5) / s), then made exact by the remainder's sign.
    tpu_bdc_cast(kFloat, idx, &sh, nullptr, nullptr, DT_FP32, DT_INT32, RM_HALF_TO_EVEN);
    tpu_bdc_fp_add_C(kFloat, kFloat, f32(0.5f), &sh, nullptr, nullptr, DT_FP32);
    tpu_bdc_fp_mul_C(kFloat, kFloat, f32(1.0f / static_cast<float>(s)), &sh, nullptr, nullptr,
                     DT_FP32);
    tpu_bdc_cast(quot, kFloat, &sh, nullptr, nullptr, DT_INT32, DT_FP32, RM_DOWN);
    tpu_bdc_int_mul_C(kTmp, quot, s32(s), &sh, nullptr, nullptr, DT_INT32, DT_INT32, DT_INT32, 0,
                      RM_HALF_TO_EVEN, false);
    tpu_bdc_int_sub(kRem, idx, kTmp, &sh, nullptr, nullptr, nullptr, DT_INT32, DT_INT32, DT_INT32,
                    0, RM_HALF_TO_EVEN, false);
    // rem < 0: q -= 1, rem += s (neg is -1 or 0).
    tpu_bdc_arithmetic_shift_C(kTmp, kRem, -31, &sh, nullptr, nullptr, DT_INT32, DT_INT32, RM_DOWN);
    tpu_bdc_int_add(quot, quot, kTmp, &sh, nullptr, nullptr, nullptr, DT_INT32, DT_INT32, DT_INT32,
                    0, RM_HALF_TO_EVEN, false);
    tpu_bdc_int_mul_C(kTmp, kTmp, s32(s), &sh, nullptr, nullptr, DT_INT32, DT_INT32, DT_INT32, 0,
                      RM_HALF_TO_EVEN, false);
    tpu_bdc_int_sub(kRem, kRem, kTmp, &sh, nullptr, nullptr, nullptr, DT_INT32, DT_INT32, DT_INT32,
                    0, RM_HALF_TO_EVEN, false);
    // rem >= s: q += 1, rem -= s (ge is 1 or 0).
    tpu_bdc_int_sub_C(kTmp, kRem, s32(s), &sh, nullptr, nullptr, DT_INT32, DT_INT32, DT_INT32, 0,
                      RM_HALF_TO_EVEN, false);
    tpu_bdc_arithmetic_shift_C(kTmp, kTmp, -31, &sh, nullptr, nullptr, DT_INT32, DT_INT32, RM_DOWN);
    tpu_bdc_int_add_C(kTmp, kTmp, s32(1), &sh, nullptr, nullptr, DT_INT32, DT_INT32, DT_INT32, 0,
                      RM_HALF_TO_EVEN, false);
    tpu_bdc_int_add(quot, quot, kTmp, &sh, nullptr, nullptr, nullptr, DT_INT32, DT_INT32, DT_INT32,
                    0, RM_HALF_TO_EVEN, false);
    tpu_bdc_int_mul_C(kTmp, kTmp, s32(s), &sh, nullptr, nullptr, DT_INT32, DT_INT32, DT_INT32, 0,
                      RM_HALF_TO_EVEN, false);
    tpu_bdc_int_sub(kRem, kRem, kTmp, &sh, nullptr, nullptr, nullptr, DT_INT32, DT_INT32, DT_INT32,
                    0, RM_HALF_TO_EVEN, false);
    tpu_gdma_cpy_L2S(output_addr + uint64_t(k) * 4, kRem, &sh, &out_stride, nullptr, DT_INT32);
    std::swap(idx, quot);
  }
  tpu_gdma_cpy_L2S(output_addr, idx, &sh, &out_stride, nullptr, DT_INT32);
}

// Returns the number of non-zero elements, the count it also writes.
extern "C" uint32_t nodechip_where(uint64_t input_addr, uint64_t output_addr, uint64_t count_addr,
                                   uint64_t buffer_addr, const int32_t* shape, int32_t dims,
                                   data_type_t dtype) {
  QY_API_ASSERT(dims > 0 && dims <= 8);
  const int64_t E = where_limits::capped_elements(shape, dims);
  QY_API_ASSERT(E >= 0);
  if (E == 0) return 0;
  QY_API_ASSERT_AS("nodechip_where", "E < kMaxWhereElements", where_limits::elements_fit(E));
  if (!where_limits::elements_fit(E)) return 0;
  const int esize = tpu_data_type_size(dtype);
  const int64_t e = std::min<int64_t>(0x20000 / esize, 0xFFFF);
  uint32_t total = 0;
  for (int64_t done = 0; done < E;) {
    const int64_t left = E - done;
    const int g = static_cast<int>(std::min<int64_t>(left, 64));
    const int k = static_cast<int>(std::min<int64_t>(e, left / g));
    total += flatten_index(input_addr + uint64_t(done) * esize, buffer_addr + uint64_t(total) * 4,
                           g, k, static_cast<uint32_t>(done), dtype);
    done += int64_t{g} * k;
  }
  if (total == 0) return 0;
  if (count_addr != kNoCount) {
    uint32_t* p = count_pointer(count_addr);
    std::memcpy(p, &total, sizeof(total));
    flush_cache(count_addr, 64);
  }
  for (int64_t done = 0; done < total;) {
    const int64_t left = total - done;
    const int g = static_cast<int>(std::min<int64_t>(left, 64));
    const int l = static_cast<int>(std::min<int64_t>(left / g, 12288));
    origin_index(buffer_addr + uint64_t(done) * 4, output_addr + uint64_t(done) * dims * 4, g, l,
                 dims, shape);
    done += int64_t{g} * l;
  }
  return total;
}
