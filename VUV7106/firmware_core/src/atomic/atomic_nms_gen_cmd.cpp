/*
 * Packs the arguments of the hard and soft NMS commands into rows of register position, width and
 * value, then passes the rows to atomic_hau_emit for ENGINE_NMS with the buffer from
 * nms_gen_cmd(). The row at 863 tells the two commands apart: 0 for hard, 1 for soft.
 */
#include <cstring>

#include "atomic_hau_gen_cmd.h"
#include "backend_assert.h"

extern "C" void* atomic_hard_nms_gen_cmd(uint64_t mask_addr, uint64_t dst_addr, uint32_t box_num,
                                         uint32_t keep_num) {
  // The mask is read bytewise; only the bitmap's address is checked.
  QY_ASSERT(dst_addr % sizeof(float) == 0);
  QY_ASSERT(box_num > 0 && box_num < (1 << 24));
  // Unlike box_num, keep_num may be 0; it is unsigned, so the upper bound is the only test needed.
  QY_ASSERT_AS(__func__, "keep_num >= 0 && keep_num < (1 << 24)", keep_num < (1u << 24));
  // Counts are split into a 16-bit and an 8-bit row, which is why they must stay below 1 << 24. A
  // box_num of 70000 goes in as 4464 and 1.
  const reg_pack_t packs[] = {
      {{863, 1}, 0},
      {{864, 32}, hau_addr_lo(mask_addr)},
      {{848, 8}, hau_addr_hi(mask_addr)},
      {{992, 32}, hau_addr_lo(dst_addr)},
      {{928, 8}, hau_addr_hi(dst_addr)},
      {{944, 16}, box_num & 0xFFFFu},
      {{1024, 8}, box_num >> 16},
      {{832, 16}, keep_num & 0xFFFFu},
      {{1040, 8}, keep_num >> 16},
  };
  return atomic_hau_emit(nms_gen_cmd(), ENGINE_NMS, packs, sizeof(packs) / sizeof(packs[0]));
}

extern "C" void* atomic_soft_nms_gen_cmd(uint64_t coeff_addr, uint64_t score_addr,
                                         uint64_t res_addr, uint32_t box_num, uint32_t keep_num,
                                         int /*unused*/, float score_threshold) {
  QY_ASSERT(coeff_addr % sizeof(float) == 0);
  QY_ASSERT(score_addr % sizeof(float) == 0);
  QY_ASSERT(res_addr % sizeof(float) == 0);
  QY_ASSERT(box_num > 0 && box_num < (1 << 24));
  QY_ASSERT_AS(__func__, "keep_num >= 0 && keep_num < (1 << 24)", keep_num < (1u << 24));
  uint32_t threshold_bits;
  // Copies the bit pattern; a cast would turn 0.5 into 0 instead of 0x3F000000.
  std::memcpy(&threshold_bits, &score_threshold, sizeof(threshold_bits));
  const reg_pack_t packs[] = {
      {{863, 1}, 1},
      {{864, 32}, hau_addr_lo(coeff_addr)},
      {{848, 8}, hau_addr_hi(coeff_addr)},
      {{960, 32}, hau_addr_lo(score_addr)},
      {{936, 8}, hau_addr_hi(score_addr)},
      {{992, 32}, hau_addr_lo(res_addr)},
      {{928, 8}, hau_addr_hi(res_addr)},
      {{896, 32}, threshold_bits},
      {{944, 16}, box_num & 0xFFFFu},
      {{1024, 8}, box_num >> 16},
      {{832, 16}, keep_num & 0xFFFFu},
      {{1040, 8}, keep_num >> 16},
  };
  return atomic_hau_emit(nms_gen_cmd(), ENGINE_NMS, packs, sizeof(packs) / sizeof(packs[0]));
}
