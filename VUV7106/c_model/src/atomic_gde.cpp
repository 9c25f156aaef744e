/*
 * Gathers rows of a table by index: output row d is the table row that index[d] names, and an
 * index outside the inclusive range start_index to end_index gives a filled row or an untouched
 * one. atomic_gde decodes the command, resolves table, index list and output to host pointers, and
 * chooses the copy loop by element width. The ranges are sized from the same parameters that bound
 * the loop, so they are resolved before any copy. The done flag is stored last, also when there
 * was nothing to copy.
 */
#include <cstring>

#include "atomic_hau.h"
#include "cmd_field_bits.h"
#include "cmodel_common.h"
#include "cmodel_engine_order.h"
#include "cmodel_simulators.h"
#include "engine_done_flags.h"

namespace {

// Takes the position first and the width second; REG_ID_VAL wants them the other way round.
uint32_t fld(const uint32_t* cmd, uint32_t where, uint32_t len) {
  return static_cast<uint32_t>(get_reg_id_val(cmd, REG_ID_VAL(len, where)));
}

uint64_t addr_of(const uint32_t* cmd, uint32_t high_where, uint32_t low_where) {
  // The low field holds address bits 6 to 31, so addresses are multiples of 64. High 1 and low 2
  // give 0x100000080.
  return static_cast<uint64_t>(fld(cmd, high_where, 32)) << 32 |
         static_cast<uint64_t>(fld(cmd, low_where, 26)) << 6;
}

// Host storage of [addr, addr + bytes); nothing to resolve for an empty range.
void* region(int node_idx, uint64_t addr, uint64_t bytes, bool write) {
  return bytes == 0 ? nullptr : engine_order_range_ptr(node_idx, addr, bytes, write);
}

}  // namespace

extern "C" void read_gde_reg(const uint32_t* cmd, GDE_PARAM* p) {
  p->src_data_addr = addr_of(cmd, 864, 838);
  p->index_addr = addr_of(cmd, 992, 966);
  p->dst_data_addr = addr_of(cmd, 928, 902);
  p->src_h = fld(cmd, 1024, 32);
  p->src_w = fld(cmd, 1056, 32);
  p->data_type = fld(cmd, 1088, 32);
  p->index_size = fld(cmd, 1120, 32);
  p->start_index = fld(cmd, 1152, 32);
  p->end_index = fld(cmd, 1184, 32);
  // Reduced to 0 or 1 because gde_gather_data compares it with 1.
  p->is_fill_const = fld(cmd, 1216, 32) != 0 ? 1u : 0u;
  p->const_value = fld(cmd, 1248, 32);
}

template <typename T>
void gde_gather_data(const T* src, const uint32_t* index, T* dst, const GDE_PARAM* p) {
  const uint64_t w = p->src_w;
  // Keeps the low bits that fit T: 0x1234 fills bytes with 0x34.
  const T fill = static_cast<T>(p->const_value);
  for (uint64_t d = 0; d < p->index_size; ++d) {
    const uint32_t x = index[d];
    T* row = dst + d * w;
    if (x < p->start_index || x > p->end_index) {
      // Without the fill flag the output row keeps its previous contents.
      if (p->is_fill_const == 1)
        for (uint64_t k = 0; k < w; ++k) row[k] = fill;
      continue;
    }
    // src points at row start_index, not row 0: with start_index 10, index 12 copies the third row
    // from src.
    std::memcpy(row, src + static_cast<uint64_t>(x - p->start_index) * w, w * sizeof(T));
  }
}

template void gde_gather_data<uint8_t>(const uint8_t*, const uint32_t*, uint8_t*, const GDE_PARAM*);
template void gde_gather_data<uint16_t>(const uint16_t*, const uint32_t*, uint16_t*,
                                        const GDE_PARAM*);
template void gde_gather_data<uint32_t>(const uint32_t*, const uint32_t*, uint32_t*,
                                        const GDE_PARAM*);

extern "C" void atomic_gde(int node_idx, const uint32_t* cmd) {
  GDE_PARAM p;
  read_gde_reg(cmd, &p);
  // Codes 0 and 1 mean 1 and 2 bytes; any other code means 4.
  const uint64_t type_size = p.data_type == 0 ? 1 : p.data_type == 1 ? 2 : 4;
  const uint64_t row_bytes = static_cast<uint64_t>(p.src_w) * type_size;
  // The engine may read every row from start_index to end_index; a table, an
  // index list or an output past the end of its memory is refused whole.
  const uint64_t table_rows = p.index_size == 0 || p.start_index > p.end_index
                                  ? 0
                                  : static_cast<uint64_t>(p.end_index - p.start_index) + 1;
  // Both ends count, so start 3 and end 7 need 5 rows. If start exceeds end, src is null, but then
  // no index passes the range test and it is not read.
  const void* src = region(node_idx, p.src_data_addr, table_rows * row_bytes, false);
  const void* index =
      region(node_idx, p.index_addr, static_cast<uint64_t>(p.index_size) * 4, false);
  void* dst = region(node_idx, p.dst_data_addr, p.index_size * row_bytes, true);
  if (p.index_size != 0 && row_bytes != 0) {
    const uint32_t* idx = static_cast<const uint32_t*>(index);
    if (p.data_type == 0)
      gde_gather_data(static_cast<const uint8_t*>(src), idx, static_cast<uint8_t*>(dst), &p);
    else if (p.data_type == 1)
      gde_gather_data(static_cast<const uint16_t*>(src), idx, static_cast<uint16_t*>(dst), &p);
    else
      gde_gather_data(static_cast<const uint32_t*>(src), idx, static_cast<uint32_t*>(dst), &p);
  }
  // The release order makes the copied rows visible to a thread that sees the flag through an
  // acquire load.
  g_gde_engine_done.store(1, std::memory_order_release);
}
