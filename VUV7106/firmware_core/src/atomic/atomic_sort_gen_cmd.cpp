/*
 * Encodes four commands of the sort engine: sort, unique, k-th value and mode. Each entry point
 * asserts its arguments first and then fills command fields through the descriptor from
 * sort_gen_cmd(). Unique, k-th value and mode describe their fields as position, length and value
 * and leave the rest to atomic_hau_emit. The sort instead writes eight whole words itself, then
 * starts, stores and models the command and frees its buffer. Both routes address the same layout,
 * so bit 1024 in a table is word 32 of the sort.
 */
#include <cstdlib>

#include "atomic_hau_gen_cmd.h"
#include "backend_assert.h"
#include "tpu_device.h"

namespace {

// The four address checks of the sort, k-th value and mode encoders.
#define SORT_ADDR_CHECKS()                         \
  do {                                             \
    QY_ASSERT(src_data_addr % sizeof(float) == 0); \
    QY_ASSERT(src_idx_addr % sizeof(float) == 0);  \
    QY_ASSERT(dst_data_addr % sizeof(float) == 0); \
    QY_ASSERT(dst_idx_addr % sizeof(float) == 0);  \
  } while (0)

// The 32-bit results let hi8 be shifted by up to 24 in unsigned arithmetic. Packing four of them
// into one word relies on each being below 256.
uint32_t lo32(uint64_t addr) { return static_cast<uint32_t>(hau_addr_lo(addr)); }
uint32_t hi8(uint64_t addr) { return static_cast<uint32_t>(hau_addr_hi(addr)); }

}  // namespace

// Takes no node and returns 0 whenever it gets to the end, unlike the other three, which return
// the result of atomic_hau_emit.
extern "C" int atomic_sort_gen_cmd(uint64_t src_data_addr, uint64_t src_idx_addr,
                                   uint64_t dst_data_addr, uint64_t dst_idx_addr, int data_type,
                                   int len, int is_descend, int idx_enable, int idx_auto,
                                   int topk) {
  SORT_ADDR_CHECKS();
  QY_ASSERT(data_type < 3 && data_type >= 0);
  QY_ASSERT(len > 0);
  QY_ASSERT(is_descend < 2 && is_descend >= 0);
  QY_ASSERT(idx_enable < 2 && idx_enable >= 0);
  QY_ASSERT(idx_auto < 2 && idx_auto >= 0);
  // topk counts from 1 and may equal len: with len 100, both 1 and 100 pass while 0 and 101 fail.
  QY_ASSERT(topk <= len && topk > 0);

  // Written word by word, whether or not the command is stored or run.
  gen_cmd_t* g = sort_gen_cmd();
  // The buffer belongs to this call from here on and is released with std::free below, so cmd_buf
  // has to supply memory from malloc.
  g->cmd = g->cmd_buf();
  uint32_t ids[2] = {0, 0};
  g->cmd_id_proc(ids, nullptr);
  g->common(g);
  // The first word holds the flags: data_type 2, descending, index enabled and not automatic gives
  // 2 + 0x20 + 0x80 + 0x100 + 0x800000 = 0x8001A2. The third word gathers the top address bytes,
  // lowest first: source data, result data, source index, result index.
  const uint32_t words[8] = {
      static_cast<uint32_t>(data_type) | 1u << 5 | static_cast<uint32_t>(is_descend) << 7 |
          static_cast<uint32_t>(idx_enable) << 8 | static_cast<uint32_t>(idx_auto) << 9 | 1u << 23,
      lo32(src_data_addr),
      hi8(src_data_addr) | hi8(dst_data_addr) << 8 | hi8(src_idx_addr) << 16 |
          hi8(dst_idx_addr) << 24,
      lo32(dst_data_addr),
      static_cast<uint32_t>(topk),
      static_cast<uint32_t>(len),
      lo32(src_idx_addr),
      lo32(dst_idx_addr),
  };
  // Words 28 to 35 cover bits 896 to 1151, the range in which the tables below place most of their
  // fields.
  for (int i = 0; i < 8; ++i) g->cmd_write(g->cmd, 28 + i, words[i]);
  g->start(g);
  // Storing and modelling are separate switches, and both read the buffer, so they must come
  // before the free.
  if (get_store_cmd_enable()) store_cmd(g->cmd, ENGINE_SORT);
  if (get_atomic_cmodel_enable()) cmodel_call_atomic(get_cur_nodechip_idx(), g->cmd, ENGINE_SORT);
  std::free(g->cmd);
  // Clears the pointer so that the descriptor does not keep the address of freed memory.
  g->cmd = nullptr;
  return 0;
}

// Has no index operands. The address of the counts is checked even when return_cnt is 0, so it
// must be a multiple of 4 in either case.
extern "C" void* atomic_unique_gen_cmd(uint64_t src_data_addr, uint64_t dst_data_addr,
                                       uint64_t cnt_addr, int data_type, int len, int sorted,
                                       int return_cnt) {
  QY_ASSERT(src_data_addr % sizeof(float) == 0);
  QY_ASSERT(dst_data_addr % sizeof(float) == 0);
  QY_ASSERT(cnt_addr % sizeof(int) == 0);
  QY_ASSERT(len > 0);
  QY_ASSERT(data_type < 3 && data_type >= 0);
  QY_ASSERT(sorted < 2 && sorted >= 0);
  QY_ASSERT(return_cnt < 2 && return_cnt >= 0);
  // Positions count from the start of the command: 919 is 28 * 32 + 23, hence bit 23 of word 28.
  const reg_pack_t packs[] = {
      {{919, 1}, static_cast<uint64_t>(return_cnt)},
      {{917, 1}, 1},
      {{904, 1}, 0},
      {{903, 1}, 0},
      {{901, 1}, static_cast<uint64_t>(sorted)},
      {{900, 1}, 1},
      {{913, 1}, 0},
      {{916, 1}, 0},
      {{912, 1}, 0},
      {{896, 2}, static_cast<uint64_t>(data_type)},
      {{928, 32}, hau_addr_lo(src_data_addr)},
      {{960, 8}, hau_addr_hi(src_data_addr)},
      {{992, 32}, hau_addr_lo(dst_data_addr)},
      {{968, 8}, hau_addr_hi(dst_data_addr)},
      {{864, 32}, hau_addr_lo(cnt_addr)},
      {{920, 8}, hau_addr_hi(cnt_addr)},
      {{1056, 32}, static_cast<uint32_t>(len)},
  };
  return atomic_hau_emit(sort_gen_cmd(), ENGINE_SORT, packs, sizeof(packs) / sizeof(packs[0]));
}

// No direction can be chosen: bit 903, which carries is_descend in the sort, is fixed at 0.
// idx_enable goes into two fields, 917 and 904, which must stay equal.
extern "C" void* atomic_kthvalue_gen_cmd(uint64_t src_data_addr, uint64_t src_idx_addr,
                                         uint64_t dst_data_addr, uint64_t dst_idx_addr,
                                         int data_type, int len, int idx_enable, int idx_auto,
                                         int kth) {
  // Index addresses are checked whether or not indices are enabled, so an unused one still has to
  // be a multiple of 4, such as 0.
  SORT_ADDR_CHECKS();
  // kth counts from 1, so len itself is the largest value accepted.
  QY_ASSERT(len > 0 && kth <= len && kth > 0);
  QY_ASSERT(data_type < 3 && data_type >= 0);
  QY_ASSERT(idx_enable < 2 && idx_enable >= 0);
  QY_ASSERT(idx_auto < 2 && idx_auto >= 0);
  const reg_pack_t packs[] = {
      {{919, 1}, 1},
      {{917, 1}, static_cast<uint64_t>(idx_enable)},
      {{905, 1}, static_cast<uint64_t>(idx_auto)},
      {{904, 1}, static_cast<uint64_t>(idx_enable)},
      {{903, 1}, 0},
      {{913, 1}, 1},
      {{901, 1}, 1},
      {{900, 1}, 0},
      {{916, 1}, 0},
      {{912, 1}, 0},
      {{896, 2}, static_cast<uint64_t>(data_type)},
      {{928, 32}, hau_addr_lo(src_data_addr)},
      {{960, 8}, hau_addr_hi(src_data_addr)},
      {{1088, 32}, hau_addr_lo(src_idx_addr)},
      {{976, 8}, hau_addr_hi(src_idx_addr)},
      {{992, 32}, hau_addr_lo(dst_data_addr)},
      {{968, 8}, hau_addr_hi(dst_data_addr)},
      {{1120, 32}, hau_addr_lo(dst_idx_addr)},
      {{984, 8}, hau_addr_hi(dst_idx_addr)},
      {{1024, 32}, static_cast<uint32_t>(kth)},
      {{1056, 32}, static_cast<uint32_t>(len)},
  };
  return atomic_hau_emit(sort_gen_cmd(), ENGINE_SORT, packs, sizeof(packs) / sizeof(packs[0]));
}

// Uses the k-th value layout without a kth or data type row, and differs in the fixed flags: 900,
// 912 and 916 are set and 913 is clear.
extern "C" void* atomic_mode_gen_cmd(uint64_t src_data_addr, uint64_t src_idx_addr,
                                     uint64_t dst_data_addr, uint64_t dst_idx_addr, int len,
                                     int idx_enable, int idx_auto) {
  SORT_ADDR_CHECKS();
  QY_ASSERT(idx_enable < 2 && idx_enable >= 0);
  QY_ASSERT(idx_auto < 2 && idx_auto >= 0);
  QY_ASSERT(len > 0);
  const reg_pack_t packs[] = {
      {{919, 1}, 1},
      {{917, 1}, static_cast<uint64_t>(idx_enable)},
      {{905, 1}, static_cast<uint64_t>(idx_auto)},
      {{904, 1}, static_cast<uint64_t>(idx_enable)},
      {{903, 1}, 0},
      {{901, 1}, 1},
      {{900, 1}, 1},
      {{913, 1}, 0},
      {{916, 1}, 1},
      {{912, 1}, 1},
      {{928, 32}, hau_addr_lo(src_data_addr)},
      {{960, 8}, hau_addr_hi(src_data_addr)},
      {{1088, 32}, hau_addr_lo(src_idx_addr)},
      {{976, 8}, hau_addr_hi(src_idx_addr)},
      {{992, 32}, hau_addr_lo(dst_data_addr)},
      {{968, 8}, hau_addr_hi(dst_data_addr)},
      {{1120, 32}, hau_addr_lo(dst_idx_addr)},
      {{984, 8}, hau_addr_hi(dst_idx_addr)},
      {{1056, 32}, static_cast<uint32_t>(len)},
  };
  return atomic_hau_emit(sort_gen_cmd(), ENGINE_SORT, packs, sizeof(packs) / sizeof(packs[0]));
}
