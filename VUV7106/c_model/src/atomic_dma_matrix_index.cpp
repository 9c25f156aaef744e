// C model of the GDMA engine, the transfers that are not plain element-order
// copies: matrix moves, C/W transposes, masked select, nonzero listing,
// gather and scatter. Reported under the engine's one source name.
#define QY_ASSERT_SOURCE "c_model/src/atomic_dma.cpp"

#include <cstring>

#include "atomic_dma.h"
#include "backend_assert.h"
#include "cmodel_engine_order.h"
#include "gdma_cmd_format.h"

namespace {

bool is_local(const CONTINUOUS_MEM* m) { return m->type == MEM_TYPE_LOCAL; }

// The bound for local memory is the size of one NPU's share, not of all NPUs together, because a
// local operand's offset counts within its NPU.
uint64_t mem_limit(const CONTINUOUS_MEM* m) {
  return is_local(m) ? m->lmem->size_per_mem : m->size;
}

// Masked select and nonzero operands carry no strides: compact layout, local
// channels aligned to the EU count of the operand's own type.
neuron_info_t compact_operand(uint32_t n, uint32_t c, uint32_t h, uint32_t w, uint64_t base,
                              const CONTINUOUS_MEM* mem, int format, uint32_t type_len) {
  // Placement comes first: the strides below depend on the is_localmem and mem_idx that
  // gdma_place_operand fills in. The strides count elements, not bytes, so callers multiply by the
  // type size.
  neuron_info_t x{};
  gdma_place_operand(&x, base, mem, static_cast<uint32_t>(format), type_len);
  x.nsize = n;
  x.csize = c;
  x.hsize = h;
  x.wsize = w;
  x.wstride = 1;
  x.hstride = w;
  if (x.is_localmem) {
    // One EU row is 64 bytes, so the alignment in elements depends on the type. With h * w = 20, a
    // 4-byte type gives eu = 16 and cstride 32, while a 1-byte type gives eu = 64 and cstride 64.
    const uint32_t eu = 64 / type_len;
    x.cstride = (h * w + eu - 1) / eu * eu;
    // Channels are dealt out over the NPUs starting at mem_idx, so a start past NPU 0 can need one
    // more channel row. The sum rounds up to the number of rows used on the fullest NPU.
    x.nstride = (c + x.mem_idx + NPU_NUM - 1) / NPU_NUM * x.cstride;
  } else {
    x.cstride = h * w;
    x.nstride = c * h * w;
  }
  return x;
}

// Tests one element for zero according to its format and reports the bytes as read to the
// engine-order tracking. Both masked select and nonzero listing rely on it, so they agree on what
// counts as zero.
bool mask_is_zero(int format, const uint8_t* p) {
  const uint64_t bytes = format == INT8 ? 1 : format == INT32 || format == FP32 ? 4 : 2;
  engine_order_touch(p, bytes, false);
  uint16_t h16;
  uint32_t w32;
  switch (format) {
    case INT8:
      return p[0] == 0;
    case INT16:
      // The element is copied out rather than read through a cast pointer, which keeps the access
      // valid for any alignment of p.
      std::memcpy(&h16, p, 2);
      return h16 == 0;
    case INT32:
      std::memcpy(&w32, p, 4);
      return w32 == 0;
    case FP32:
      // Only the two zeros; a denormal or a NaN is not zero.
      std::memcpy(&w32, p, 4);
      // Dropping the sign bit makes 0x80000000 (minus zero) compare equal to zero, while
      // 0x00000001, the smallest denormal, stays nonzero.
      return (w32 & 0x7FFFFFFFu) == 0;
    case FP16:
    case BFP16:
      // Widening to binary32 is exact, so only the two zeros compare equal.
      std::memcpy(&h16, p, 2);
      // Both 16-bit float formats keep the sign in the top bit, so one mask serves them: 0x8000
      // counts as zero.
      return (h16 & 0x7FFFu) == 0;
    default:
      QY_ASSERT_FAIL_AS("mask_is_zero", nullptr);
      return false;
  }
}

}  // namespace

// Moves a rows x cols matrix between system memory, where it lies in rows row_stride apart, and
// local memory, where a matrix row becomes one n and its columns are cut into sections that sit as
// channels on successive NPUs. from_localmem picks the direction, and transpose swaps rows and
// columns on the local side.
void matrix_move(uint64_t src_offset, uint64_t dst_offset, int src_format, int /*dst_format*/,
                 int from_localmem, uint32_t rows, uint32_t cols, uint32_t sec_size,
                 uint32_t lm_nsize, uint32_t lm_csize, int stride_enable, uint32_t row_stride,
                 uint32_t lm_nstride, uint32_t lm_cstride, uint32_t lm_wstride, int transpose,
                 const CONTINUOUS_MEM* sys_mem, const local_mem* p_local_mem,
                 const uint64_t* lane_mask) {
  const uint64_t t = static_cast<uint64_t>(gdma_type_len(src_format));
  QY_CHECK_ALWAYS(t != 0, "matrix data type %d has no element size", src_format);
  uint32_t k0 = 0;
  uint64_t o = 0;
  // Splits the local address into a starting NPU, k0, and a byte offset o that applies within
  // whichever NPU a section lands on.
  convert_localmem_start_offset(from_localmem ? src_offset : dst_offset, p_local_mem->count,
                                p_local_mem->size_per_mem, &k0, &o);
  const uint64_t g = from_localmem ? dst_offset : src_offset;
  // rows and cols describe the system side. With transpose, a 3 x 5 system matrix is held locally
  // as 5 rows of 3 columns.
  const uint32_t lm_rows = transpose ? cols : rows;
  const uint32_t lm_cols = transpose ? rows : cols;
  // Without a section size the row cannot be cut at all.
  QY_CHECK_ALWAYS(sec_size > 0, "matrix section size is 0");
  // Rounds up, so the last section may be short: 10 columns in sections of 4 give 3 sections of 4,
  // 4 and 2.
  const uint32_t sec_num = (lm_cols + sec_size - 1) / sec_size;
  QY_ASSERT(lm_nsize == lm_rows);
  QY_ASSERT(lm_csize == sec_num);
  const uint32_t P = p_local_mem->count;
  // Without explicit strides the passed row, n and c strides are replaced by the compact layout.
  // For 4-byte elements and sec_size 20, lm_cstride becomes 32; with 5 sections, k0 = 3 and 4
  // NPUs, a row takes two channel blocks, so lm_nstride is 64.
  if (!stride_enable) {
    const uint32_t eu = static_cast<uint32_t>(64 / t);
    lm_cstride = (sec_size + eu - 1) / eu * eu;
    lm_nstride = (sec_num + k0 + P - 1) / P * lm_cstride;
    row_stride = cols;
  }
  // Must follow the stride derivation above, since the extent is taken from lm_nstride. The limit
  // is that of a single NPU.
  GDMA_RANGE_ASSERT("matrix_move",
                    "(0 == 0) && (u64)(lm_offset) < (u64)p_local_mem->size_per_mem && "
                    "((u64)(lm_offset) + (u64)(nstride * lm_rows * lm_dlen)) <= "
                    "(u64)p_local_mem->size_per_mem",
                    o, static_cast<uint64_t>(lm_nstride) * lm_rows * t, p_local_mem->size_per_mem);
  // The extent counts whole strides, including the gap after the last row: 3 rows of 5 columns
  // with row_stride 8 need room for 24 elements, although the last one used is number 20.
  GDMA_RANGE_ASSERT("matrix_move",
                    "(0 == 0) && (u64)(gm_offset) < (u64)sys_mem->size && "
                    "((u64)(gm_offset) + (u64)(row_stride * rows * gm_dlen)) <= "
                    "(u64)sys_mem->size",
                    g, static_cast<uint64_t>(row_stride) * rows * t, sys_mem->size);
  // Rows written closer together than their length would overwrite one another. Reading from
  // system memory has no such limit, and with a single row the stride is never multiplied by
  // anything but zero.
  QY_ASSERT_INFO(!from_localmem || rows == 1 || row_stride >= cols,
                 "dst addr must not be overlapped! dir = L2S, rows=%d, row_stride=%d, cols=%d\n",
                 static_cast<int>(rows), static_cast<int>(row_stride), static_cast<int>(cols));

  // The sections that move as one block: one run on both sides, inside both
  // memories. Each visit hands the local and the system side's start.
  auto each_section = [&](auto visit) {
    // The order tracking and the move itself both use this walk, so they see the same sections,
    // lane skips and block pointers. A null lp tells the visitor that the section cannot go as one
    // block.
    for (uint64_t r = 0; r < lm_rows; ++r) {
      for (uint64_t s = 0; s < sec_num; ++s) {
        const uint64_t len =
            s + 1 == sec_num ? lm_cols - (sec_num - 1) * uint64_t{sec_size} : sec_size;
        // Sections go round the NPUs from k0, and block rises on each wrap. With k0 = 3 and 4
        // NPUs, section 0 is on NPU 3 in block 0 and section 1 on NPU 0 in block 1.
        const uint32_t npu = static_cast<uint32_t>((k0 + s) % P);
        const uint64_t block = (k0 + s) / P;
        // The lane mask gates writes into local memory; a move out of local memory ignores it.
        if (!from_localmem && !gdma_lane_on(lane_mask, npu)) continue;
        uint8_t* lp = nullptr;
        uint8_t* sp = nullptr;
        // A section is contiguous on both sides just in this case: a transpose steps through
        // system memory by row_stride, and a wider lm_wstride leaves gaps between local elements.
        if (!transpose && lm_wstride == 1) {
          const uint64_t bytes = len * t;
          const uint64_t lo = o + (block * lm_cstride + r * lm_nstride) * t;
          const uint64_t so = g + (r * row_stride + s * uint64_t{sec_size}) * t;
          // Each offset is compared with the size before it is subtracted from it, so neither the
          // subtraction nor an offset plus length can wrap around.
          if (npu < P && lo <= p_local_mem->size_per_mem &&
              bytes <= p_local_mem->size_per_mem - lo && so <= sys_mem->size &&
              bytes <= sys_mem->size - so) {
            lp = p_local_mem->mem_arr[npu] + lo;
            sp = sys_mem->raw_ptr + so;
          }
        }
        visit(r, s, len, npu, block, lp, sp);
      }
    }
  };
  // The local side's engine-order touches as one span per NPU where the
  // sections join (the system side is not recorded); otherwise each move
  // touches its own bytes.
  const bool order = g_engine_order_active;
  order_spans spans(order);
  if (order) {
    // This first walk moves no data. It collects the local spans, with a flag for sections that
    // have no block pointer, and settle must come before the second walk asks by_row whether a
    // move records its own touch.
    each_section(
        [&](uint64_t, uint64_t, uint64_t len, uint32_t npu, uint64_t, uint8_t* lp, uint8_t*) {
          spans.add(static_cast<int>(npu), lp, len * t, 1, 1, lp != nullptr);
        });
    // The flag marks the spans as writes when local memory is the destination, as reads otherwise.
    spans.settle(!from_localmem);
  }
  each_section([&](uint64_t r, uint64_t s, uint64_t len, uint32_t npu, uint64_t block, uint8_t* lp,
                   uint8_t* sp) {
    // A section that is one run on both sides and lies inside both
    // memories moves as one block (a weight matrix is hundreds of MB); any
    // other goes element by element, each element checked.
    if (lp != nullptr) {
      // True when tracking is on and this NPU's touches were not already covered as a joined span,
      // so block moves are not recorded twice.
      const bool record = order && spans.by_row(static_cast<int>(npu));
      if (from_localmem)
        gdma_data_move(sp, lp, len * t, record);
      else
        gdma_data_move(lp, sp, len * t, record);
      // Leaves the visitor for this section only; the walk goes on with the next one.
      return;
    }
    for (uint64_t e = 0; e < len; ++e) {
      uint8_t* ep = gdma_npu_ptr(p_local_mem, npu,
                                 o + (block * lm_cstride + r * lm_nstride + e * lm_wstride) * t, t);
      // s * sec_size + e is the column in the local matrix. With sec_size 4, s = 1, e = 2, r = 3
      // and row_stride 10, the plain move uses system element 3 * 10 + 6 = 36, and the transposed
      // one 6 * 10 + 3 = 63.
      const uint64_t sys_elem =
          transpose ? (s * sec_size + e) * row_stride + r : r * row_stride + s * sec_size + e;
      uint8_t* es = gdma_flat_ptr(sys_mem, g + sys_elem * t, t);
      if (from_localmem)
        gdma_data_move(es, ep, t);
      else
        gdma_data_move(ep, es, t);
    }
  });
}

// Copies source element (n, c, h, w) to destination (n, w, h, c), one element at a time, with
// strides given in elements. Source and destination must not overlap, since elements are written
// while others are still to be read.
void cw_trans(uint32_t N, uint32_t C, uint32_t H, uint32_t W, uint32_t src_nstride,
              uint32_t src_cstride, uint32_t src_hstride, uint32_t dst_nstride,
              uint32_t dst_cstride, uint32_t dst_hstride, uint32_t type_len, uint64_t src_offset,
              uint64_t dst_offset, const CONTINUOUS_MEM* src_mem, const CONTINUOUS_MEM* dst_mem,
              const uint64_t* lane_mask) {
  neuron_info_t x{}, y{};
  gdma_place_operand(&x, src_offset, src_mem, 0, type_len);
  gdma_place_operand(&y, dst_offset, dst_mem, 0, type_len);
  x.nsize = N, x.csize = C, x.hsize = H, x.wsize = W;
  x.nstride = src_nstride, x.cstride = src_cstride, x.hstride = src_hstride, x.wstride = 1;
  // The destination is (N, W, H, C): its channel is the source's w.
  y.nsize = N, y.csize = W, y.hsize = H, y.wsize = C;
  y.nstride = dst_nstride, y.cstride = dst_cstride, y.hstride = dst_hstride, y.wstride = 1;
  // The extents serve the checks alone, so they are computed just when assertions are enabled.
  if (get_atomic_cmodel_assert_enable()) {
    const uint64_t src_base = x.offset, dst_base = y.offset;
    const uint64_t src_str_size = get_stride_size(N, C, H, W, src_nstride, src_cstride, src_hstride,
                                                  1, x.is_localmem, x.mem_idx);
    const uint64_t dst_str_size = get_stride_size(N, W, H, C, dst_nstride, dst_cstride, dst_hstride,
                                                  1, y.is_localmem, y.mem_idx);
    if (x.is_localmem)
      GDMA_RANGE_ASSERT("cw_trans",
                        "(0 == 0) && (u64)(src_base) < (u64)p_local_mem->size_per_mem && "
                        "((u64)(src_base) + (u64)(src_str_size * type_len)) <= "
                        "(u64)p_local_mem->size_per_mem",
                        src_base, src_str_size * type_len, mem_limit(src_mem));
    else
      GDMA_RANGE_ASSERT("cw_trans",
                        "(0 == 0) && (u64)(src_base) < (u64)src_mem->size && "
                        "((u64)(src_base) + (u64)(src_str_size * type_len)) <= "
                        "(u64)src_mem->size",
                        src_base, src_str_size * type_len, mem_limit(src_mem));
    if (y.is_localmem)
      GDMA_RANGE_ASSERT("cw_trans",
                        "(0 == 0) && (u64)(dst_base) < (u64)p_local_mem->size_per_mem && "
                        "((u64)(dst_base) + (u64)(dst_str_size * type_len)) <= "
                        "(u64)p_local_mem->size_per_mem",
                        dst_base, dst_str_size * type_len, mem_limit(dst_mem));
    else
      GDMA_RANGE_ASSERT("cw_trans",
                        "(0 == 0) && (u64)(dst_base) < (u64)dst_mem->size && "
                        "((u64)(dst_base) + (u64)(dst_str_size * type_len)) <= "
                        "(u64)dst_mem->size",
                        dst_base, dst_str_size * type_len, mem_limit(dst_mem));
    // Offsets are comparable only within the same kind of memory. The ranges are half open, so a
    // source at [0, 64) and a destination at [64, 128) pass.
    if (src_mem->type == dst_mem->type) {
      const uint64_t src_end_addr = src_base + src_str_size * type_len;
      const uint64_t dst_end_addr = dst_base + dst_str_size * type_len;
      QY_ASSERT_INFO(
          (src_end_addr <= dst_base || src_base >= dst_end_addr),
          "dst [0x%llx, 0x%llx) overlapped src [0x%llx, 0x%llx)\n",
          static_cast<unsigned long long>(dst_base), static_cast<unsigned long long>(dst_end_addr),
          static_cast<unsigned long long>(src_base), static_cast<unsigned long long>(src_end_addr));
    }
  }
  // P matters only for a local destination; the fallback value is never used, because the lane
  // test below looks at is_localmem first.
  const uint32_t P = y.is_localmem ? dst_mem->lmem->count : NPU_NUM;
  for (uint64_t n = 0; n < N; ++n)
    for (uint64_t c = 0; c < C; ++c)
      for (uint64_t h = 0; h < H; ++h)
        for (uint64_t w = 0; w < W; ++w) {
          // The lane follows w, the destination's channel, not c. With mem_idx 2 and 4 NPUs, w = 3
          // is written on NPU (2 + 3) % 4 = 1.
          if (y.is_localmem && !gdma_lane_on(lane_mask, static_cast<uint32_t>((y.mem_idx + w) % P)))
            continue;
          gdma_data_move(gdma_elem_ptr(dst_mem, &y, n, w, h, c, type_len),
                         gdma_elem_ptr(src_mem, &x, n, c, h, w, type_len), type_len);
        }
}

// Packs the source elements whose mask element is nonzero into a dense list at dst_offset, in n,
// c, h, w order, and reports how many were written. Mask values 0, 1, 1, 0 put elements 1 and 2
// into slots 0 and 1.
void move_data_with_mask(uint32_t N, uint32_t C, uint32_t H, uint32_t W, uint64_t src_offset,
                         uint64_t mask_offset, uint64_t dst_offset, uint32_t type_len,
                         int mask_format, const CONTINUOUS_MEM* src_mem,
                         const CONTINUOUS_MEM* mask_mem, const CONTINUOUS_MEM* dst_mem) {
  QY_ASSERT_INFO(dst_mem->type == MEM_TYPE_GLOBAL || dst_mem->type == MEM_TYPE_L2,
                 "The dst of DMA masked select must be global memory or L2");
  const uint32_t mask_type_len = static_cast<uint32_t>(gdma_type_len(mask_format));
  if (mask_type_len == 0) QY_ASSERT_FAIL_AS("mask_is_zero", nullptr);
  QY_CHECK_ALWAYS(mask_type_len != 0, "mask data type %d has no element size", mask_format);
  // Source and mask share a shape but get separate descriptors: their element sizes may differ,
  // and with them the local channel alignment and strides.
  const neuron_info_t x = compact_operand(N, C, H, W, src_offset, src_mem, 0, type_len);
  const neuron_info_t m =
      compact_operand(N, C, H, W, mask_offset, mask_mem, mask_format, mask_type_len);
  const uint64_t src_base = x.offset, mask_base = m.offset;
  // Widening N first keeps the byte length in 64 bits.
  const uint64_t src_len = uint64_t{N} * x.nstride * type_len;
  const uint64_t mask_len = uint64_t{N} * m.nstride * mask_type_len;
  if (x.is_localmem)
    GDMA_RANGE_ASSERT("move_data_with_mask",
                      "(0 == 0) && (u64)(src_base) < (u64)p_local_mem->size_per_mem && "
                      "((u64)(src_base) + (u64)(nsize * src_nstride * src_type_len)) <= "
                      "(u64)p_local_mem->size_per_mem",
                      src_base, src_len, mem_limit(src_mem));
  else
    GDMA_RANGE_ASSERT("move_data_with_mask",
                      "(0 == 0) && (u64)(src_base) < (u64)src_mem->size && "
                      "((u64)(src_base) + (u64)(nsize * src_nstride * src_type_len)) <= "
                      "(u64)src_mem->size",
                      src_base, src_len, mem_limit(src_mem));
  if (m.is_localmem)
    GDMA_RANGE_ASSERT("move_data_with_mask",
                      "(0 == 0) && (u64)(mask_base) < (u64)p_local_mem->size_per_mem && "
                      "((u64)(mask_base) + (u64)(nsize * mask_nstride * mask_type_len)) <= "
                      "(u64)p_local_mem->size_per_mem",
                      mask_base, mask_len, mem_limit(mask_mem));
  else
    GDMA_RANGE_ASSERT("move_data_with_mask",
                      "(0 == 0) && (u64)(mask_base) < (u64)mask_mem->size && "
                      "((u64)(mask_base) + (u64)(nsize * mask_nstride * mask_type_len)) <= "
                      "(u64)mask_mem->size",
                      mask_base, mask_len, mem_limit(mask_mem));
  // Serves both as the next free destination slot and as the result count, so it advances after a
  // move and not for a masked-out element.
  uint32_t count = 0;
  for (uint64_t n = 0; n < N; ++n)
    for (uint64_t c = 0; c < C; ++c)
      for (uint64_t h = 0; h < H; ++h)
        for (uint64_t w = 0; w < W; ++w) {
          if (mask_is_zero(mask_format, gdma_elem_ptr(mask_mem, &m, n, c, h, w, mask_type_len)))
            continue;
          gdma_data_move(gdma_flat_ptr(dst_mem, dst_offset + uint64_t{count} * type_len, type_len),
                         gdma_elem_ptr(src_mem, &x, n, c, h, w, type_len), type_len);
          ++count;
        }
  // Set even when nothing was selected, so the result register then holds 0. Destination bytes
  // past the last written slot are left as they were.
  set_gdma_filter_res_num(count);
}

// Lists the positions of the nonzero source elements, counted from first_index in n, c, h, w
// order, as a dense array of dst_format integers. With first_index 0, the values 0, 7, 0, 9 give
// indices 1 and 3 and a count of 2.
void nonzero_move(uint32_t N, uint32_t C, uint32_t H, uint32_t W, uint64_t src_offset,
                  uint64_t dst_offset, int src_format, int dst_format,
                  const CONTINUOUS_MEM* src_mem, const CONTINUOUS_MEM* dst_mem,
                  uint32_t first_index) {
  QY_ASSERT_INFO(dst_mem->type == MEM_TYPE_GLOBAL || dst_mem->type == MEM_TYPE_L2,
                 "The dst of DMA nonzero must be global memory or L2");
  QY_ASSERT(dst_format == 4 || dst_format == 3 || dst_format == 0);
  const uint32_t t = static_cast<uint32_t>(gdma_type_len(src_format));
  QY_CHECK_ALWAYS(t != 0, "nonzero source data type %d has no element size", src_format);
  const neuron_info_t x = compact_operand(N, C, H, W, src_offset, src_mem, src_format, t);
  const uint64_t src_base = x.offset, src_len = uint64_t{N} * x.nstride * t;
  if (x.is_localmem)
    GDMA_RANGE_ASSERT("nonzero_move",
                      "(0 == 0) && (u64)(src_base) < (u64)p_local_mem->size_per_mem && "
                      "((u64)(src_base) + (u64)(nsize * src_nstride * src_type_len)) <= "
                      "(u64)p_local_mem->size_per_mem",
                      src_base, src_len, mem_limit(src_mem));
  else
    GDMA_RANGE_ASSERT("nonzero_move",
                      "(0 == 0) && (u64)(src_base) < (u64)src_mem->size && "
                      "((u64)(src_base) + (u64)(nsize * src_nstride * src_type_len)) <= "
                      "(u64)src_mem->size",
                      src_base, src_len, mem_limit(src_mem));
  uint32_t width = 0;
  switch (dst_format) {
    case INT8:
      width = 8;
      break;
    case INT16:
      width = 16;
      break;
    case INT32:
      width = 32;
      break;
    default:
      QY_ASSERT_FAIL_AS("index_increase", nullptr);
      break;
  }
  QY_CHECK_ALWAYS(width != 0, "nonzero index data type %d is not INT8, INT16 or INT32", dst_format);
  // The 32-bit case is separate because shifting a 32-bit value by 32 is undefined.
  const uint32_t wrap = width == 32 ? 0xFFFFFFFFu : (1u << width) - 1u;
  const uint32_t d = width / 8;
  // The start is cut to the index width as well: 300 with INT8 output begins at 300 & 255 = 44.
  uint32_t index = first_index & wrap;
  uint32_t count = 0;
  for (uint64_t n = 0; n < N; ++n)
    for (uint64_t c = 0; c < C; ++c)
      for (uint64_t h = 0; h < H; ++h)
        for (uint64_t w = 0; w < W; ++w) {
          if (!mask_is_zero(src_format, gdma_elem_ptr(src_mem, &x, n, c, h, w, t))) {
            uint8_t* dp = gdma_flat_ptr(dst_mem, dst_offset + uint64_t{count} * d, d);
            // Stores the low byte first whatever the host's byte order: 0x0102 as INT16 becomes
            // 02, 01.
            for (uint32_t b = 0; b < d; ++b) dp[b] = static_cast<uint8_t>(index >> (8 * b));
            ++count;
          }
          // Advances for zero elements too, since it tracks the position and not the output slot.
          // An INT8 index goes from 255 back to 0.
          index = (index + 1) & wrap;
        }
  set_gdma_filter_res_num(count);
}

// Copies whole rows of wsize elements chosen by a 32-bit index tensor. Gather fills destination
// row h from source row index[h]; scatter writes source row h to destination row index[h]. A
// source or index with a single channel is reused for all destination channels.
void dma_gather_scatter(int is_scatter, const neuron_info_t* src, const neuron_info_t* index,
                        const neuron_info_t* dst, uint32_t const_value,
                        const CONTINUOUS_MEM* src_mem, const CONTINUOUS_MEM* index_mem,
                        const CONTINUOUS_MEM* dst_mem, const uint64_t* lane_mask) {
  const char* func = is_scatter ? "dma_scatter" : "dma_gather";
  QY_ASSERT_AS(func, "src->wstride == 1", src->wstride == 1);
  QY_ASSERT_AS(func, "index->wstride == 1", index->wstride == 1);
  QY_ASSERT_AS(func, "dst->wstride == 1", dst->wstride == 1);
  QY_ASSERT_AS(func, "src->nsize == 1", src->nsize == 1);
  QY_ASSERT_AS(func, "index->nsize == 1", index->nsize == 1);
  QY_ASSERT_AS(func, "dst->nsize == 1", dst->nsize == 1);
  QY_ASSERT_AS(func, "src->wsize == dst->wsize", src->wsize == dst->wsize);
  // There is one index per row walked: the source rows for scatter, the destination rows for
  // gather.
  if (is_scatter)
    QY_ASSERT_AS(func, "index->hsize == src->hsize", index->hsize == src->hsize);
  else
    QY_ASSERT_AS(func, "index->hsize == dst->hsize", index->hsize == dst->hsize);
  QY_ASSERT_AS(func, "index->format == 4", index->format == 4);
  if (src->csize != index->csize)
    QY_ASSERT_AS(func, "src->csize == 1 || index->csize == 1",
                 src->csize == 1 || index->csize == 1);
  if (get_atomic_cmodel_assert_enable()) {
    // Groups an operand with its memory and its assertion text, so one loop can check all three.
    struct span {
      const neuron_info_t* x;
      const CONTINUOUS_MEM* mem;
      const char* cond;
    };
    const span spans[] = {
        {src, src_mem,
         "(0 == 0) && (u64)(src->mem_base) < (u64)src_mem_size && ((u64)(src->mem_base) + "
         "(u64)(src_total_len)) <= (u64)src_mem_size"},
        {index, index_mem,
         "(0 == 0) && (u64)(index->mem_base) < (u64)index_mem_size && ((u64)(index->mem_base) + "
         "(u64)(index_total_len)) <= (u64)index_mem_size"},
        {dst, dst_mem,
         "(0 == 0) && (u64)(dst->mem_base) < (u64)dst_mem_size && ((u64)(dst->mem_base) + "
         "(u64)(dst_total_len)) <= (u64)dst_mem_size"},
    };
    for (const span& s : spans) {
      const neuron_info_t* x = s.x;
      const uint64_t len =
          uint64_t{get_stride_size(x->nsize, x->csize, x->hsize, x->wsize, x->nstride, x->cstride,
                                   x->hstride, x->wstride, x->is_localmem, x->mem_idx)} *
          x->type_len;
      GDMA_RANGE_ASSERT(func, s.cond, x->offset, len, mem_limit(s.mem));
    }
  }
  const uint64_t t = src->type_len;
  // A row moves as one block, which relies on the wstride and equal wsize checks above.
  const uint64_t row = uint64_t{dst->wsize} * t;
  const uint32_t P = dst->is_localmem ? dst_mem->lmem->count : NPU_NUM;
  // The index is read as unsigned, so a stored -1 becomes 0xFFFFFFFF and falls into the
  // out-of-range handling of both modes.
  auto index_at = [&](uint64_t ci, uint64_t h) {
    uint32_t v;
    const uint8_t* ip = gdma_elem_ptr(index_mem, index, 0, ci, h, 0, 4);
    engine_order_touch(ip, 4, false);
    std::memcpy(&v, ip, 4);
    return v;
  };
  for (uint64_t c = 0; c < dst->csize; ++c) {
    const uint64_t cs = src->csize > 1 ? c : 0;
    const uint64_t ci = index->csize > 1 ? c : 0;
    // Skips the whole channel when its lane is off, before any index is read for it.
    if (dst->is_localmem && !gdma_lane_on(lane_mask, static_cast<uint32_t>((c + dst->mem_idx) % P)))
      continue;
    if (is_scatter) {
      for (uint64_t h = 0; h < src->hsize; ++h) {
        const uint32_t x = index_at(ci, h);
        // An out-of-range index drops its source row. Destination rows that no index names keep
        // their content, and when two indices are equal the row with the higher h wins.
        if (x >= dst->hsize) continue;
        gdma_data_move(gdma_elem_ptr(dst_mem, dst, 0, c, x, 0, row),
                       gdma_elem_ptr(src_mem, src, 0, cs, h, 0, row), row);
      }
      continue;
    }
    for (uint64_t h = 0; h < dst->hsize; ++h) {
      const uint32_t x = index_at(ci, h);
      uint8_t* dp = gdma_elem_ptr(dst_mem, dst, 0, c, h, 0, row);
      // With 4 source rows, the indices 2, 0, 7 copy rows 2 and 0 and then fill the third
      // destination row with const_value.
      if (x < src->hsize) {
        gdma_data_move(dp, gdma_elem_ptr(src_mem, src, 0, cs, x, 0, row), row);
      } else {
        // The fill bypasses gdma_data_move, so its write is reported here for the entire row.
        engine_order_touch(dp, uint64_t{dst->wsize} * t, true);
        // Copies the first t bytes of const_value into each element, so t must not exceed its 4
        // bytes. On a little-endian host these are the low bytes: 0x11223344 with t = 2 fills with
        // 0x3344.
        for (uint64_t k = 0; k < dst->wsize; ++k) std::memcpy(dp + k * t, &const_value, t);
      }
    }
  }
}
