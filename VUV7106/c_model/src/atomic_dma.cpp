// C model of the GDMA engine: command decoding, tensor moves and flat copies.
// The engine never converts data: every move copies type-length units.
#include "atomic_dma.h"

#include <atomic>
#include <cstring>

#include "backend_assert.h"
#include "cmodel_common.h"
#include "cmodel_engine_order.h"
#include "cmodel_simulators.h"
#include "gdma_cmd_format.h"

namespace {

// Decodes a GDMA command word block, resolves its addresses to memories, and routes it to a flat
// copy, gather or scatter, matrix move, C/W transpose, masked select, nonzero or the tensor move.
// Operands are placed first, then given shapes, then strides, since derived strides depend on both
// earlier steps. Data copied here goes through bounds-tested pointers, with a plane-wise shortcut
// for plain tensor moves. Two atomics outlive a command: this result count, which is cleared when
// fetched, and the host word registered to receive it.
std::atomic<uint32_t> s_gdma_filter_res_num_val{0};
// Host word of the count fetch in progress; the only address a count report
// may write.
std::atomic<uint32_t*> s_count_result{nullptr};

// The command carries a 64-bit host address, low half in word 20 and high half in word 21. It is
// used just for comparison; the write goes through the registered pointer. Fetching the count also
// clears it, so a second report without a new count writes 0. The registration itself stays in
// place.
void count_report(const uint32_t* cmd) {
  const uint64_t addr = static_cast<uint64_t>(cmd[20]) | (static_cast<uint64_t>(cmd[21]) << 32);
  uint32_t* result = s_count_result.load();
  // A command stream must never steer a write to an arbitrary host address.
  QY_CHECK_ALWAYS(result != nullptr && reinterpret_cast<uintptr_t>(result) == addr,
                  "GDMA count report to host address 0x%llx refused: no count fetch registered "
                  "that result word\n",
                  static_cast<unsigned long long>(addr));
  *result = get_gdma_filter_res_num();
}

// Strides the engine derives when the command carries none: local operands
// align each channel to the EU count and wrap channels past the last NPU.
void derive_strides(neuron_info_t* x, uint32_t eu) {
  // Strides are in elements; gdma_elem_ptr multiplies them by the type length. Shape, is_localmem
  // and mem_idx must be set before this runs.
  const uint32_t hw = x->hsize * x->wsize;
  if (x->is_localmem) {
    // A plane of 100 elements with eu=16 takes 112.
    x->cstride = (hw + eu - 1) / eu * eu;
    // An image takes as many channel blocks as its fullest NPU holds. With 64 NPUs, three channels
    // starting at NPU 62 give (3 + 62 + 63) / 64 = 2 blocks, because the third channel wraps to
    // NPU 0.
    x->nstride = (x->csize + x->mem_idx + NPU_NUM - 1) / NPU_NUM * x->cstride;
  } else {
    x->cstride = hw;
    x->nstride = x->csize * x->cstride;
  }
  x->hstride = x->wsize;
  x->wstride = 1;
}

// Callers subtract the start address from the result without testing for null, so an unresolved
// address must not get past this function.
const CONTINUOUS_MEM* resolve_mem(int node_idx, uint64_t addr, const char* cond_text,
                                  const char* what) {
  const CONTINUOUS_MEM* m = get_continuous_mem(node_idx, addr);
  QY_ASSERT_AS_INFO("global_dma", cond_text, m != nullptr, "cannot get valid mem by %s = 0x%llx\n",
                    what, static_cast<unsigned long long>(addr));
  QY_CHECK_ALWAYS(m != nullptr, "cannot get valid mem by %s = 0x%llx\n", what,
                  static_cast<unsigned long long>(addr));
  return m;
}

// Builds three operands with one image each and hands them to dma_gather_scatter. Source and
// destination share element type and width; the index has its own address and a single column. The
// n strides stay zero, which is harmless because nsize is 1.
void run_gather_scatter(int node_idx, const uint32_t* cmd, uint32_t type, uint32_t t, uint64_t so,
                        uint64_t dst_off, const CONTINUOUS_MEM* src_mem,
                        const CONTINUOUS_MEM* dst_mem, const uint64_t* lane) {
  auto f = [cmd](uint32_t reg) { return static_cast<uint32_t>(get_reg_id_val(cmd, reg)); };
  const bool scatter = type == GDMA_TYPE_SCATTER;
  const uint32_t fmt = f(GDMA_REG_src_format);
  const uint64_t index_addr =
      f(GDMA_REG_index_addr_l) | (static_cast<uint64_t>(f(GDMA_REG_index_addr_h)) << 32);
  const CONTINUOUS_MEM* index_mem = resolve_mem(node_idx, index_addr, "index_mem", "index_addr");

  neuron_info_t src{}, dst{}, index{};
  gdma_place_operand(&src, so, src_mem, fmt, t);
  gdma_place_operand(&dst, dst_off, dst_mem, fmt, t);
  // Index elements are four bytes wide whatever the data type is, so the data's type length must
  // not be used here.
  gdma_place_operand(&index, index_addr - index_mem->start_addr, index_mem, INT32, 4);
  const uint32_t src_c = f(GDMA_REG_sg_src_csize), index_c = f(GDMA_REG_sg_index_csize);
  const uint32_t w = f(GDMA_REG_sg_wsize);
  src.nsize = dst.nsize = index.nsize = 1;
  src.csize = src_c;
  src.hsize = f(GDMA_REG_sg_src_hsize);
  src.wsize = dst.wsize = w;
  // The wider of the two channel counts sets the result: one source channel with eight index
  // channels gives eight destination channels.
  dst.csize = src_c > index_c ? src_c : index_c;
  dst.hsize = f(GDMA_REG_sg_dst_hsize);
  index.csize = index_c;
  // The index has one entry for each row on the side that is walked in order: source rows for a
  // scatter, destination rows for a gather.
  index.hsize = scatter ? src.hsize : dst.hsize;
  index.wsize = 1;
  if (f(GDMA_REG_stride_enable)) {
    src.cstride = f(GDMA_REG_sg_src_cstride);
    src.hstride = f(GDMA_REG_sg_src_hstride);
    dst.cstride = f(GDMA_REG_sg_dst_cstride);
    dst.hstride = f(GDMA_REG_sg_dst_hstride);
    index.cstride = f(GDMA_REG_sg_index_cstride);
    index.hstride = f(GDMA_REG_sg_index_hstride);
    src.wstride = dst.wstride = index.wstride = 1;
  } else {
    // The EU count is how many elements fit in 64 bytes, so 2-byte data aligns to 32 elements. The
    // index aligns to 16, the same 64 bytes at four bytes each: 20 rows take 32 in local memory
    // and 20 elsewhere.
    const uint32_t eu = 64 / t;
    derive_strides(&src, eu);
    derive_strides(&dst, eu);
    index.cstride = index.is_localmem ? (index.hsize + 15) / 16 * 16 : index.hsize;
    index.hstride = 1;
    index.wstride = 1;
  }
  dma_gather_scatter(scatter ? 1 : 0, &src, &index, &dst, f(GDMA_REG_sg_const_value), src_mem,
                     index_mem, dst_mem, lane);
}

}  // namespace

// Read and clear are one atomic step, so two concurrent callers cannot both get the same count.
extern "C" uint32_t get_gdma_filter_res_num(void) { return s_gdma_filter_res_num_val.exchange(0); }

// Registering null makes count_report refuse every report; a new pointer replaces the previous
// one.
extern "C" void gdma_register_count_result(uint32_t* result) { s_count_result.store(result); }

// Overwrites the stored value, so a count not yet fetched is lost and nothing accumulates.
void set_gdma_filter_res_num(uint32_t count) { s_gdma_filter_res_num_val.store(count); }

// Fills in where an operand lives and leaves shape and strides to the caller. For local memory the
// flat offset is split into an NPU number and an offset within that NPU, while mem_base keeps the
// flat value. A null memory is accepted and treated as non-local, which is how the source of a
// constant fill is placed.
void gdma_place_operand(neuron_info_t* x, uint64_t mem_base, const CONTINUOUS_MEM* mem,
                        uint32_t format, uint32_t type_len) {
  x->mem_base = mem_base;
  x->format = format;
  x->type_len = type_len;
  x->is_localmem = mem != nullptr && mem->type == MEM_TYPE_LOCAL ? 1 : 0;
  x->offset = mem_base;
  x->mem_idx = 0;
  if (x->is_localmem) {
    QY_CHECK_ALWAYS(mem->lmem != nullptr, "local memory has no NPU view");
    convert_localmem_start_offset(mem_base, mem->lmem->count, mem->lmem->size_per_mem, &x->mem_idx,
                                  &x->offset);
  }
}

// The access has to stay within one NPU; it may not run on into the next. The offset is compared
// first so that size_per_mem - offset cannot wrap: with size 0x40000 and offset 0x3FFFF, two bytes
// are refused because one remains.
uint8_t* gdma_npu_ptr(const local_mem* lm, uint32_t npu, uint64_t offset, uint64_t bytes) {
  QY_CHECK_ALWAYS(
      npu < lm->count && offset <= lm->size_per_mem && bytes <= lm->size_per_mem - offset,
      "GDMA access of %llu bytes at offset 0x%llx of NPU %u leaves local memory\n",
      static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(offset), npu);
  return lm->mem_arr[npu] + offset;
}

// Same wrap-free test as gdma_npu_ptr, but against the whole memory, so a flat access to local
// memory may cross from one NPU to the next.
uint8_t* gdma_flat_ptr(const CONTINUOUS_MEM* mem, uint64_t offset, uint64_t bytes) {
  QY_CHECK_ALWAYS(offset <= mem->size && bytes <= mem->size - offset,
                  "GDMA access of %llu bytes at offset 0x%llx leaves the memory at 0x%llx\n",
                  static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(offset),
                  static_cast<unsigned long long>(mem->start_addr));
  return mem->raw_ptr + offset;
}

// Channels of a local operand are dealt round the NPUs from mem_idx on. With 64 NPUs and mem_idx
// 62, channel 3 has q=65 and lands on NPU 1 in channel block 1. Other memories use the channel
// stride directly. The bytes argument can exceed one element when the caller writes further copies
// behind it.
uint8_t* gdma_elem_ptr(const CONTINUOUS_MEM* mem, const neuron_info_t* x, uint64_t n, uint64_t c,
                       uint64_t h, uint64_t w, uint64_t bytes) {
  const uint64_t t = x->type_len;
  if (x->is_localmem) {
    const local_mem* lm = mem->lmem;
    const uint64_t q = c + x->mem_idx;
    const uint64_t off =
        x->offset +
        (n * x->nstride + (q / lm->count) * x->cstride + h * x->hstride + w * x->wstride) * t;
    return gdma_npu_ptr(lm, static_cast<uint32_t>(q % lm->count), off, bytes);
  }
  const uint64_t off =
      x->offset + (n * x->nstride + c * x->cstride + h * x->hstride + w * x->wstride) * t;
  return gdma_flat_ptr(mem, off, bytes);
}

// Equal pointers return before anything is recorded, so a move onto itself leaves no trace in the
// engine order. Otherwise the read is recorded before the write. Null pointers are reported and
// nothing is copied.
void gdma_data_move(uint8_t* dst, const uint8_t* src, uint64_t bytes, bool record) {
  if (dst == src) return;
  QY_ASSERT_AS_INFO("data_move", "src && dst && src != dst", src != nullptr && dst != nullptr,
                    "src and dst must be different");
  if (src == nullptr || dst == nullptr) return;
  if (record) {
    engine_order_touch(src, bytes, false);
    engine_order_touch(dst, bytes, true);
  }
  std::memmove(dst, src, bytes);  // overlapping flat copies stay well defined
}

// Gives the extent in elements from the first to just past the last one. A packed 2x3x4x5 operand
// with strides 60, 20, 5, 1 gives 60 + 4 + 15 + 40 + 1 = 120. Dimensions must be positive, since
// one less than each is used unsigned.
uint32_t get_stride_size(uint32_t nsize, uint32_t csize, uint32_t hsize, uint32_t wsize,
                         uint32_t nstride, uint32_t cstride, uint32_t hstride, uint32_t wstride,
                         int is_local, uint32_t mem_idx) {
  QY_ASSERT(nsize > 0);
  QY_ASSERT(csize > 0);
  QY_ASSERT(hsize > 0);
  QY_ASSERT(wsize > 0);
  // Local channels at the same depth on different NPUs share one block, so the extent within an
  // NPU depends on the number of blocks, not on csize.
  const uint32_t groups = is_local ? (mem_idx + csize + 63) / 64 : csize;
  return nstride * (nsize - 1) + wstride * (wsize - 1) + hstride * (hsize - 1) +
         cstride * (groups - 1) + 1;
}

// Splits a flat local offset: with mem_size 0x40000, base 0x80010 is NPU 2, offset 0x10. Either
// output pointer may be null when the caller needs just the other half.
void convert_localmem_start_offset(uint64_t base, uint32_t mem_num, uint32_t mem_size,
                                   uint32_t* mem_idx, uint64_t* offset) {
  const uint64_t limit = static_cast<uint64_t>(mem_num) * mem_size;
  QY_ASSERT_AS_INFO("convert_localmem_start_offset", "base < (u64)mem_num * mem_size", base < limit,
                    "offset = 0x%llx must be less than limit = 0x%llx\n",
                    static_cast<unsigned long long>(base), static_cast<unsigned long long>(limit));
  if (mem_idx != nullptr) *mem_idx = static_cast<uint32_t>(base / mem_size);
  if (offset != nullptr) *offset = base % mem_size;
}

namespace {

// The elements a strided operand spans from `base`, of `t` bytes each, lie
// inside its memory.
void check_operand_range(const char* cond_text, const neuron_info_t* x, uint64_t base, uint64_t t,
                         const CONTINUOUS_MEM* mem) {
  // With the asserts switched off this early test is skipped, and the pointer helpers still test
  // the accesses one by one.
  if (!get_atomic_cmodel_assert_enable()) return;
  // For a local operand the base is an offset within an NPU, so it is held against the size of one
  // NPU rather than the whole local memory.
  const uint64_t mem_size = x->is_localmem ? mem->lmem->size_per_mem : mem->size;
  const uint64_t total_len = static_cast<uint64_t>(get_stride_size(
                                 x->nsize, x->csize, x->hsize, x->wsize, x->nstride, x->cstride,
                                 x->hstride, x->wstride, x->is_localmem, x->mem_idx)) *
                             t;
  GDMA_RANGE_ASSERT("neuron_move", cond_text, base, total_len, mem_size);
}

}  // namespace

namespace {

// The NPU and block of channel c of a local operand, stepped channel by
// channel instead of divided out for every element.
struct channel_cursor {
  // A count of 1 lets a cursor that was not started be stepped without harm. That happens for a
  // non-local operand, whose block and NPU plane_start does not read.
  uint64_t npu = 0, block = 0, count = 1;
  void start(uint64_t first, uint64_t lanes) {
    count = lanes;
    npu = first % lanes;
    block = first / lanes;
  }
  // Started at 62 with 64 lanes, two steps give NPU 0, block 1, matching 64 % 64 and 64 / 64.
  void next() {
    if (++npu == count) {
      npu = 0;
      ++block;
    }
  }
};

// Where the (h, w) plane of channel c of image n of x starts, if all of its
// `span` bytes lie inside its memory (then so does each of its elements);
// null otherwise.
uint8_t* plane_start(const CONTINUOUS_MEM* mem, const neuron_info_t* x, uint64_t n, uint64_t c,
                     const channel_cursor& cur, uint64_t span) {
  const uint64_t t = x->type_len;
  if (x->is_localmem) {
    const local_mem* lm = mem->lmem;
    const uint64_t off = x->offset + (n * x->nstride + cur.block * x->cstride) * t;
    // Null here is no error; it sends the plane to the element loop, which reports a fault at the
    // exact element.
    if (off > lm->size_per_mem || span > lm->size_per_mem - off) return nullptr;
    return lm->mem_arr[cur.npu] + off;
  }
  const uint64_t off = x->offset + (n * x->nstride + c * x->cstride) * t;
  if (off > mem->size || span > mem->size - off) return nullptr;
  return mem->raw_ptr + off;
}

// Bytes from the first to the end of the last element of an (h, w) plane.
uint64_t plane_span(const neuron_info_t* x) {
  // With H=2, W=3, hstride=4, wstride=1 and 2-byte elements this is (4 + 2 + 1) * 2 = 14 bytes. H
  // and W must not be zero, or the subtraction wraps; neuron_move returns on an empty shape before
  // coming here.
  return ((uint64_t{x->hsize} - 1) * x->hstride + (uint64_t{x->wsize} - 1) * x->wstride + 1) *
         x->type_len;
}

// A plain move (one shape, one element size, no transpose, broadcast, fill
// or 4-bank copy) one (n, c) plane at a time. A plane whose source and
// destination both lie inside their memories and do not overlap is copied
// by rows (the element loop's result exactly); any other plane goes element
// by element through the checked pointers, in the engine's order, so a
// fault stops at the same element with the same line.
void plain_move(const neuron_info_t* src, const neuron_info_t* dst, const CONTINUOUS_MEM* src_mem,
                const CONTINUOUS_MEM* dst_mem, uint32_t npu_num, const uint64_t* lane_mask) {
  const uint64_t t = src->type_len;
  const uint64_t H = src->hsize, W = src->wsize;
  const uint64_t src_span = plane_span(src), dst_span = plane_span(dst);
  const bool rows = src->wstride == 1 && dst->wstride == 1;
  // Rows that follow each other without gaps on both sides can go in a single copy. With one row
  // the row stride has no effect, so it is not compared.
  const bool whole = rows && (H == 1 || (src->hstride == W && dst->hstride == W));
  channel_cursor sc, dc, lane;
  for (uint64_t n = 0; n < src->nsize; ++n) {
    // The cursors restart for every image because its channels begin again at mem_idx.
    if (src->is_localmem) sc.start(src->mem_idx, src_mem->lmem->count);
    if (dst->is_localmem) dc.start(dst->mem_idx, dst_mem->lmem->count);
    lane.start(dst->mem_idx, npu_num);
    // A skipped lane leaves the body through continue, which still runs the three steps in the
    // loop header, so the cursors stay in line with c.
    for (uint64_t c = 0; c < src->csize; ++c, sc.next(), dc.next(), lane.next()) {
      // A lane that is off takes none of the plane, reading nothing.
      if (!gdma_lane_on(lane_mask, static_cast<uint32_t>(lane.npu))) continue;
      const uint8_t* sp = plane_start(src_mem, src, n, c, sc, src_span);
      uint8_t* dp = plane_start(dst_mem, dst, n, c, dc, dst_span);
      const uintptr_t s0 = reinterpret_cast<uintptr_t>(sp), d0 = reinterpret_cast<uintptr_t>(dp);
      // The overlap test uses full spans, gaps included. Planes that merely interleave therefore
      // take the element loop too, which is slower but keeps the engine's order where an early
      // write could change a later read.
      if (sp != nullptr && dp != nullptr && (s0 >= d0 + dst_span || d0 >= s0 + src_span)) {
        if (whole) {
          engine_order_touch(sp, H * W * t, false);
          engine_order_touch(dp, H * W * t, true);
          std::memcpy(dp, sp, H * W * t);
        } else if (rows) {
          // Rows are recorded and copied one at a time so that the gaps between them are neither
          // touched nor logged.
          for (uint64_t h = 0; h < H; ++h) {
            engine_order_touch(sp + h * src->hstride * t, W * t, false);
            engine_order_touch(dp + h * dst->hstride * t, W * t, true);
            std::memcpy(dp + h * dst->hstride * t, sp + h * src->hstride * t, W * t);
          }
        } else {
          for (uint64_t h = 0; h < H; ++h) {
            engine_order_touch_strided(sp + h * src->hstride * t, W, src->wstride * t, t, false);
            engine_order_touch_strided(dp + h * dst->hstride * t, W, dst->wstride * t, t, true);
            for (uint64_t w = 0; w < W; ++w)
              std::memcpy(dp + (h * dst->hstride + w * dst->wstride) * t,
                          sp + (h * src->hstride + w * src->wstride) * t, t);
          }
        }
        continue;
      }
      for (uint64_t h = 0; h < H; ++h) {
        for (uint64_t w = 0; w < W; ++w) {
          // The source pointer is formed first, so if both sides are out of range the source is
          // the one reported.
          const uint8_t* e = gdma_elem_ptr(src_mem, src, n, c, h, w, t);
          gdma_data_move(gdma_elem_ptr(dst_mem, dst, n, c, h, w, t), e, t);
        }
      }
    }
  }
}

}  // namespace

// Moves elements in n, c, h, w order with separate counters for source and destination. Equal
// shapes without a special mode go to plain_move; reshapes, N/C transposes, broadcasts, fills and
// 4-bank copies use the element loop. With const_fill the source operand supplies just its type
// length, counters and shape, and src_mem may be null.
void neuron_move(const neuron_info_t* src, const neuron_info_t* dst, int need_transpose,
                 int const_fill, uint32_t const_value, int copy_4bank, int broadcast,
                 const CONTINUOUS_MEM* src_mem, const CONTINUOUS_MEM* dst_mem,
                 const uint64_t* lane_mask) {
  if (const_fill)
    QY_ASSERT_INFO(copy_4bank == 0, "4 bank copy/broadcast does not support constant filling");
  if (broadcast) {
    QY_ASSERT_INFO(need_transpose == 0, "N/C transpose does not support broadcast");
    QY_ASSERT_INFO(dst->is_localmem, "Dst of broadcast must be lmem");
    QY_ASSERT_INFO(src->csize == 1, "Channels of src must be 1 when broadcast");
    // A broadcast puts one channel on each NPU and may not wrap, so starting at NPU 60 of 64
    // leaves room for four channels.
    QY_ASSERT_INFO(dst->mem_idx + dst->csize <= NPU_NUM,
                   "The total channel number of broadcast cannot be larger than NPU_NUM");
  }
  if (copy_4bank) {
    QY_ASSERT_INFO(dst->is_localmem, "Dst of 4bank copy must be lmem");
    QY_ASSERT_AS_INFO("neuron_move",
                      "dst->mem_base >= LMEM_4BANK_START_OFFSET && dst->mem_base < "
                      "(LMEM_4BANK_START_OFFSET + LMEM_4BANK_PER_SIZE)",
                      dst->offset >= LMEM_4BANK_START_OFFSET &&
                          dst->offset < LMEM_4BANK_START_OFFSET + LMEM_4BANK_PER_SIZE,
                      "Local memory offset of 4 bank copy is not within limits");
  }
  const long long dst_count = static_cast<long long>(dst->nsize) * dst->csize * dst->hsize *
                              static_cast<long long>(dst->wsize);
  const long long src_count = static_cast<long long>(src->nsize) * src->csize * src->hsize *
                              static_cast<long long>(src->wsize);
  // A constant fill reads no source, so it has no source shape to match.
  if (!copy_4bank && !broadcast && !const_fill)
    QY_ASSERT_INFO(dst_count == src_count, "dst_count=%lld and src_count=%lld must be the same\n",
                   dst_count, src_count);
  if (need_transpose && !const_fill)
    QY_ASSERT_INFO(src->csize == dst->nsize && src->nsize == dst->csize &&
                       src->hsize == dst->hsize && src->wsize == dst->wsize,
                   "tranpose mode");

  const uint64_t t = src->type_len;
  if (!const_fill)
    check_operand_range(
        "(0 == 0) && (u64)(src->mem_base) < (u64)src_mem_size && "
        "((u64)(src->mem_base) + (u64)(src_total_len)) <= (u64)src_mem_size",
        src, src->offset, t, src_mem);
  // For a 4-bank copy the tested range starts 0x18000 bytes higher, so this test looks beyond the
  // first copy.
  check_operand_range(
      "(0 == 0) && (u64)(dst_mem_base) < (u64)dst_mem_size && "
      "((u64)(dst_mem_base) + (u64)(dst_total_len)) <= (u64)dst_mem_size",
      dst, dst->offset + (copy_4bank ? 0x18000u : 0u), t, dst_mem);

  // A broadcast counts destination positions without channels, because the inner loop covers
  // those: a 1x8x2x4 destination takes 8 outer steps with 8 writes each.
  const uint64_t elems =
      broadcast ? static_cast<uint64_t>(dst->nsize) * dst->hsize * dst->wsize
                : static_cast<uint64_t>(dst->nsize) * dst->csize * dst->hsize * dst->wsize;
  const uint32_t src_c_limit = broadcast ? 1 : src->csize;
  const uint32_t npu_num = dst->is_localmem ? dst_mem->lmem->count : NPU_NUM;
  // Asking for these extra bytes in one pointer request bounds all four copies at once, so the
  // later ones can be reached by plain addition.
  const uint64_t extra = copy_4bank ? 3ull * LMEM_4BANK_PER_SIZE : 0;
  // Must come before the loops: their counters wrap on equality after an increment and would not
  // stop at a zero dimension.
  if (elems == 0) return;
  if (!need_transpose && !broadcast && !copy_4bank && !const_fill && src->nsize == dst->nsize &&
      src->csize == dst->csize && src->hsize == dst->hsize && src->wsize == dst->wsize &&
      dst->type_len == t) {
    plain_move(src, dst, src_mem, dst_mem, npu_num, lane_mask);
    return;
  }
  // The two sides advance independently, so shapes may differ as long as the counts agree. From
  // 1x2x1x6 to 1x3x1x4, element 5 is read at c=0, w=5 and written at c=1, w=1.
  uint64_t sn = 0, sc = 0, sh = 0, sw = 0, dn = 0, dc = 0, dh = 0, dw = 0;
  for (uint64_t i = 0; i < elems; ++i) {
    const uint64_t ch_begin = broadcast ? 0 : dc;
    const uint64_t ch_end = broadcast ? dst->csize : dc + 1;
    const uint8_t* sp = nullptr;
    for (uint64_t j = ch_begin; j < ch_end; ++j) {
      // For a broadcast each written channel's own NPU decides.
      if (!gdma_lane_on(lane_mask, static_cast<uint32_t>((j + dst->mem_idx) % npu_num))) continue;
      // The source is resolved on the first enabled lane, so an element whose lanes are all off
      // reads nothing, and a broadcast reuses one pointer for its channels.
      if (sp == nullptr)
        sp = const_fill ? reinterpret_cast<const uint8_t*>(&const_value)
                        : gdma_elem_ptr(src_mem, src, sn, sc, sh, sw, t);
      uint8_t* dp = gdma_elem_ptr(dst_mem, dst, dn, j, dh, dw, t + extra);
      gdma_data_move(dp, sp, t);
      if (copy_4bank)
        for (uint64_t k = 1; k < 4; ++k) gdma_data_move(dp + k * LMEM_4BANK_PER_SIZE, sp, t);
    }
    // Width runs fastest, then height, channel and image. The image counter wraps to 0, which
    // keeps the source position in range for a fill whose source shape is smaller than its
    // destination.
    if (++sw == src->wsize) {
      sw = 0;
      if (++sh == src->hsize) {
        sh = 0;
        if (++sc == src_c_limit) {
          sc = 0;
          if (++sn == src->nsize) sn = 0;
        }
      }
    }
    // Must follow the source step, since the destination position is the new source position with
    // n and c exchanged: source n=1, c=2 writes destination n=2, c=1.
    if (need_transpose) {
      dn = sc;
      dc = sn;
      dh = sh;
      dw = sw;
    } else if (++dw == dst->wsize) {
      dw = 0;
      if (++dh == dst->hsize) {
        dh = 0;
        // A broadcast goes straight to the next image here, as the inner loop has already written
        // its channels.
        if (broadcast || ++dc == dst->csize) {
          dc = 0;
          if (++dn == dst->nsize) dn = 0;
        }
      }
    }
  }
}

// Copies a flat run of data_count units, with no shape or strides. For a broadcast the run is
// repeated at the same offset in broadcast_c consecutive NPUs. The source range is not examined
// for a fill, where src_mem may be null.
void general_move(uint64_t src_start_offset, uint64_t dst_start_offset, uint32_t data_count,
                  uint32_t type_size, int const_fill, uint32_t const_value, int broadcast,
                  uint32_t broadcast_c, const CONTINUOUS_MEM* src_mem,
                  const CONTINUOUS_MEM* dst_mem, const uint64_t* lane_mask) {
  const uint64_t bytes = static_cast<uint64_t>(type_size) * data_count;
  if (!const_fill)
    GDMA_RANGE_ASSERT("general_move",
                      "(0 == 0) && (u64)(src_start_offset) < (u64)src_mem->size && "
                      "((u64)(src_start_offset) + (u64)(type_size * data_count)) <= "
                      "(u64)src_mem->size",
                      src_start_offset, bytes, src_mem->size);
  if (broadcast) {
    QY_ASSERT_INFO(dst_mem->type == MEM_TYPE_LOCAL,
                   "DMA_general broadcast only support dst is local memory");
    QY_ASSERT(broadcast_c > 0);
    const uint64_t npu_idx = dst_start_offset / LOCAL_MEM_SIZE;
    QY_ASSERT_INFO(npu_idx + broadcast_c <= NPU_NUM,
                   "The end npu idx of DMA_general broadcast cannot be larger than NPU_NUM");
    // Testing the last copy covers the earlier ones, which lie lower: four copies from offset
    // 0x100 end with the one at 0x100 + 3 * LOCAL_MEM_SIZE.
    const uint64_t last_lmem_start_offset =
        dst_start_offset +
        static_cast<uint64_t>(broadcast_c - (broadcast_c > 0 ? 1 : 0)) * LOCAL_MEM_SIZE;
    GDMA_RANGE_ASSERT("general_move",
                      "(0 == 0) && (u64)(last_lmem_start_offset) < (u64)dst_mem->size && "
                      "((u64)(last_lmem_start_offset) + (u64)(type_size * data_count)) <= "
                      "(u64)dst_mem->size",
                      last_lmem_start_offset, bytes, dst_mem->size);
  } else {
    GDMA_RANGE_ASSERT("general_move",
                      "(0 == 0) && (u64)(dst_start_offset) < (u64)dst_mem->size && "
                      "((u64)(dst_start_offset) + (u64)(type_size * data_count)) <= "
                      "(u64)dst_mem->size",
                      dst_start_offset, bytes, dst_mem->size);
  }
  const uint32_t reps = broadcast ? broadcast_c : 1;
  // Used as a divisor when a lane mask is given, so a mask requires a destination with an NPU
  // view. global_dma passes one just for local destinations.
  const uint64_t npu_size = dst_mem->lmem != nullptr ? dst_mem->lmem->size_per_mem : 0;
  for (uint32_t r = 0; r < reps; ++r) {
    const uint64_t start = dst_start_offset + static_cast<uint64_t>(r) * LOCAL_MEM_SIZE;
    // Without a mask or fill the run is copied whole, and memmove semantics keep an overlap
    // correct.
    if (!const_fill && lane_mask == nullptr) {
      gdma_data_move(gdma_flat_ptr(dst_mem, start, bytes),
                     gdma_flat_ptr(src_mem, src_start_offset, bytes), bytes);
      continue;
    }
    // A flat run can cross NPUs, so with a mask the lane is worked out anew for every element from
    // its own destination offset. A masked element skips its source as well.
    for (uint64_t e = 0; e < data_count; ++e) {
      const uint64_t x = start + e * type_size;
      if (lane_mask != nullptr && !gdma_lane_on(lane_mask, static_cast<uint32_t>(x / npu_size)))
        continue;
      const uint8_t* sp = const_fill
                              ? reinterpret_cast<const uint8_t*>(&const_value)
                              : gdma_flat_ptr(src_mem, src_start_offset + e * type_size, type_size);
      gdma_data_move(gdma_flat_ptr(dst_mem, x, type_size), sp, type_size);
    }
  }
}

// Decoding order matters: count reports and system commands leave early, addresses are resolved
// next, and the element size is confirmed before it divides anything. General moves and
// gather/scatter then branch off, as they read the registers differently from tensor commands.
// What matches no special kind ends in neuron_move.
void global_dma(int node_idx, const uint32_t* cmd) {
  QY_ASSERT_AS("global_dma", "p_command", cmd != nullptr);
  QY_CHECK_ALWAYS(cmd != nullptr, "no GDMA command given");
  // This word is tested before any register is decoded, because a report uses its words for a host
  // address instead of the usual fields.
  if (cmd[GDMA_COUNT_REPORT_WORD] == GDMA_COUNT_REPORT_MARK) {
    count_report(cmd);
    return;
  }
  auto f = [cmd](uint32_t reg) { return static_cast<uint32_t>(get_reg_id_val(cmd, reg)); };
  const uint32_t type = f(GDMA_REG_type), sf = f(GDMA_REG_special_function);
  if (type == GDMA_TYPE_SYS) {
    QY_ASSERT_AS("global_dma", "type == 0 || type == 1", sf == 0 || sf == 1);
    return;  // both system types are no operation on the model
  }
  QY_ASSERT_AS_INFO("global_dma", "desc.type <= GDMA_TYPE_SCATTER", type <= GDMA_TYPE_SCATTER,
                    "unknown GDMA type %u\n", type);
  if (type > GDMA_TYPE_SCATTER) return;

  // The special function is ignored for gather and scatter, so the flags below are masked with
  // !sg. A general move is different again: there the value 1 means broadcast.
  const bool sg = type == GDMA_TYPE_GATHER || type == GDMA_TYPE_SCATTER;
  const bool general_bc = type == GDMA_TYPE_GENERAL && sf == 1;
  const bool bc = !sg && (sf == GDMA_SF_BROADCAST || sf == GDMA_SF_4BANK_BROADCAST || general_bc);
  const bool cw =
      !sg && (type == GDMA_TYPE_CW_TRANS || sf == GDMA_SF_CW_TRANS_ALT || sf == GDMA_SF_CW_TRANS);
  const bool need_transpose = !sg && sf == GDMA_SF_NC_TRANS;
  const bool copy_4bank = !sg && (sf == GDMA_SF_4BANK_COPY || sf == GDMA_SF_4BANK_BROADCAST);
  const bool const_fill = f(GDMA_REG_const_fill) != 0;
  const uint32_t src_format = f(GDMA_REG_src_format), dst_format = f(GDMA_REG_dst_format);
  const uint32_t t = static_cast<uint32_t>(gdma_type_len(static_cast<int>(src_format)));
  // The mask relies on power-of-two sizes: t=4 gives 3, and address 0x1006 leaves 2, so it is
  // misaligned. With no element size the mask is all ones and just address 0 passes.
  const uint64_t type_mask = t ? t - 1 : ~0ull;
  const uint64_t src_addr =
      f(GDMA_REG_src_addr_l) | (static_cast<uint64_t>(f(GDMA_REG_src_addr_h)) << 32);
  const uint64_t dst_addr =
      f(GDMA_REG_dst_addr_l) | (static_cast<uint64_t>(f(GDMA_REG_dst_addr_h)) << 32);

  QY_ASSERT_AS_INFO("global_dma", "(dst_start_offset & type_mask) == 0",
                    (dst_addr & type_mask) == 0, "%s = 0x%llx should aliged by %d\n",
                    "dst_start_offset", static_cast<unsigned long long>(dst_addr),
                    static_cast<int>(t));
  // A constant fill leaves the memory null and the offset 0, so its source address is neither
  // resolved nor tested for alignment.
  const CONTINUOUS_MEM* src_mem = nullptr;
  uint64_t so = 0;
  if (!const_fill) {
    QY_ASSERT_AS_INFO("global_dma", "(src_start_offset & type_mask) == 0",
                      (src_addr & type_mask) == 0, "%s = 0x%llx should aliged by %d\n",
                      "src_start_offset", static_cast<unsigned long long>(src_addr),
                      static_cast<int>(t));
    src_mem = resolve_mem(node_idx, src_addr, "src_mem", "src_addr");
    so = src_addr - src_mem->start_addr;
  }
  const CONTINUOUS_MEM* dst_mem = resolve_mem(node_idx, dst_addr, "dst_mem", "dst_addr");
  const uint64_t dst_off = dst_addr - dst_mem->start_addr;
  // Without an element size nothing below is defined (strides divide by it).
  QY_CHECK_ALWAYS(t != 0, "GDMA data type %u has no element size\n", src_format);
  // A null lane pointer stands for no mask, which applies to non-local destinations and to a mask
  // of all ones. Otherwise it points at this local variable, so callees may use it during the call
  // but must not keep it.
  uint64_t lane_bits = 0;
  const uint64_t* lane = nullptr;
  if (dst_mem->type == MEM_TYPE_LOCAL &&
      !(f(GDMA_REG_lane_mask_l) == 0xFFFFFFFFu && f(GDMA_REG_lane_mask_h) == 0xFFFFFFFFu)) {
    lane_bits = f(GDMA_REG_lane_mask_l) | (static_cast<uint64_t>(f(GDMA_REG_lane_mask_h)) << 32);
    lane = &lane_bits;
  }

  if (type == GDMA_TYPE_GENERAL) {
    // General commands reuse tensor fields: src_cstride holds the unit count and dst_csize the
    // number of NPUs for a broadcast.
    general_move(so, dst_off, f(GDMA_REG_src_cstride), t, const_fill, f(GDMA_REG_const_value),
                 general_bc, f(GDMA_REG_dst_csize), src_mem, dst_mem, lane);
    return;
  }
  // Only plain moves and flat copies can fill a constant; every other kind
  // reads its source element by element, and there is none.
  const bool reads_source = sg || cw || type == GDMA_TYPE_MATRIX ||
                            type == GDMA_TYPE_MASKED_SELECT || type == GDMA_TYPE_NONZERO;
  QY_CHECK_ALWAYS(!(const_fill && reads_source),
                  "GDMA type %u, special function %u cannot fill a constant: it reads a source\n",
                  type, sf);
  if (sg) {
    run_gather_scatter(node_idx, cmd, type, t, so, dst_off, src_mem, dst_mem, lane);
    return;
  }

  neuron_info_t src{}, dst{};
  gdma_place_operand(&src, so, src_mem, src_format, t);
  // The destination takes the source format and length on purpose, since a move copies units
  // without conversion. dst_format matters just to the matrix, masked select and nonzero calls,
  // which receive it separately.
  gdma_place_operand(&dst, dst_off, dst_mem, src_format, t);
  src.nsize = f(GDMA_REG_src_nsize);
  src.csize = bc ? 1 : f(GDMA_REG_src_csize);
  src.hsize = f(GDMA_REG_src_hsize);
  src.wsize = f(GDMA_REG_src_wsize);
  dst.nsize = f(GDMA_REG_dst_nsize);
  dst.csize = f(GDMA_REG_dst_csize);
  dst.hsize = f(GDMA_REG_dst_hsize);
  dst.wsize = f(GDMA_REG_dst_wsize);
  // A broadcast keeps its own dst_csize, because that is the number of channels to write while the
  // source has one.
  if (f(GDMA_REG_dst_shape_from_src)) {
    dst.nsize = src.nsize;
    dst.hsize = src.hsize;
    dst.wsize = src.wsize;
    if (!bc) dst.csize = src.csize;
  }
  // The swap has to follow the shape copy above, which would undo it, and precede the stride
  // derivation, which uses the final shape. A 2x3 source in n and c gives a 3x2 destination.
  if (type == GDMA_TYPE_TENSOR && need_transpose) {
    dst.csize = src.nsize;
    dst.nsize = src.csize;
  }
  if (cw) {
    dst.csize = src.wsize;
    dst.wsize = src.csize;
  }
  src.nstride = f(GDMA_REG_src_nstride);
  src.cstride = f(GDMA_REG_src_cstride);
  src.hstride = f(GDMA_REG_src_hstride);
  dst.nstride = f(GDMA_REG_dst_nstride);
  dst.cstride = f(GDMA_REG_dst_cstride);
  dst.hstride = f(GDMA_REG_dst_hstride);
  // Outside the plain tensor move elements in a row are adjacent, so the wstride registers are not
  // consulted.
  const bool plain = type == GDMA_TYPE_TENSOR && sf == GDMA_SF_NONE;
  src.wstride = plain ? f(GDMA_REG_src_wstride) : 1;
  dst.wstride = plain ? f(GDMA_REG_dst_wstride) : 1;
  const int stride_enable = static_cast<int>(f(GDMA_REG_stride_enable));
  // Derived strides replace the register values read above. Masked select and nonzero are left out
  // because their calls take no stride from src or dst.
  if (!stride_enable && type != GDMA_TYPE_MASKED_SELECT && type != GDMA_TYPE_NONZERO) {
    derive_strides(&src, 64 / t);
    derive_strides(&dst, 64 / t);
  }

  if (type == GDMA_TYPE_MATRIX) {
    QY_ASSERT_AS("global_dma", "desc.special_function == 0 || desc.special_function == 1",
                 sf == 0 || sf == 1);
    // At least one side must be local. If both are, the source is treated as the local side and
    // the destination as the system side.
    const bool from_localmem = src.is_localmem != 0, to_localmem = dst.is_localmem != 0;
    QY_ASSERT(from_localmem || to_localmem);
    QY_CHECK_ALWAYS(from_localmem || to_localmem, "a matrix move needs a local-memory side");
    // The matrix rows and columns come from the system side's h and w, while the local side
    // supplies n, c and w, so the two shapes are described by different fields of the same
    // command.
    const neuron_info_t& lm = from_localmem ? src : dst;
    const neuron_info_t& sys = from_localmem ? dst : src;
    const CONTINUOUS_MEM* sys_mem = from_localmem ? dst_mem : src_mem;
    const local_mem* p_local_mem = (from_localmem ? src_mem : dst_mem)->lmem;
    QY_ASSERT_INFO(p_local_mem && sys_mem, "matrix_move must use valid local_mem and system_mem");
    QY_CHECK_ALWAYS(p_local_mem && sys_mem, "matrix_move must use valid local_mem and system_mem");
    matrix_move(so, dst_off, static_cast<int>(src_format), static_cast<int>(dst_format),
                from_localmem, sys.hsize, sys.wsize, lm.wsize, lm.nsize, lm.csize, stride_enable,
                sys.hstride, lm.nstride, lm.cstride, 1, sf == 1, sys_mem, p_local_mem, lane);
    return;
  }
  if (cw) {
    cw_trans(src.nsize, src.csize, src.hsize, src.wsize, src.nstride, src.cstride, src.hstride,
             dst.nstride, dst.cstride, dst.hstride, t, so, dst_off, src_mem, dst_mem, lane);
    return;
  }
  if (type == GDMA_TYPE_MASKED_SELECT) {
    const uint64_t mask_addr =
        f(GDMA_REG_index_addr_l) | (static_cast<uint64_t>(f(GDMA_REG_index_addr_h)) << 32);
    const CONTINUOUS_MEM* mask_mem = resolve_mem(node_idx, mask_addr, "mask_mem", "mask_addr");
    move_data_with_mask(src.nsize, src.csize, src.hsize, src.wsize, so,
                        mask_addr - mask_mem->start_addr, dst_off, t, static_cast<int>(dst_format),
                        src_mem, mask_mem, dst_mem);
    return;
  }
  if (type == GDMA_TYPE_NONZERO) {
    nonzero_move(src.nsize, src.csize, src.hsize, src.wsize, so, dst_off,
                 static_cast<int>(src_format), static_cast<int>(dst_format), src_mem, dst_mem,
                 f(GDMA_REG_dst_nstride));
    return;
  }
  neuron_move(&src, &dst, need_transpose, const_fill, f(GDMA_REG_const_value), copy_4bank, bc,
              src_mem, dst_mem, lane);
}

extern "C" void atomic_global_dma(int node_idx, const uint32_t* cmd) { global_dma(node_idx, cmd); }
