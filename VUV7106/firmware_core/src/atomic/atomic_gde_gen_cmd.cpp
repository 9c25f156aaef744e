/*
 * Encodes a GDE command that reads a source of src_h rows through an index list, with a row range
 * and an optional fill constant. The arguments are gathered in gde_args, checked against kChecks,
 * then laid out as register fields, each with its own bit position and width. atomic_hau_emit
 * takes the fields and does the storing or simulating. Checking has to come first, because the
 * address fields drop the low six bits.
 */
#include "atomic_bdc_emit.h"
#include "atomic_hau_gen_cmd.h"
#include "tpu_device.h"

namespace {

// Filled by position in atomic_gde_gen_cmd, so the field order must match the initialiser there.
struct gde_args {
  uint64_t src_data_addr, index_addr, dst_data_addr;
  uint32_t data_type, src_h, src_w, index_size, start_index, end_index;
  int is_fill_const, const_value;
};

using check = encoder_check<gde_args>;

// First address past L2 SRAM; the range tests treat it as exclusive.
constexpr uint64_t kL2End = L2_SRAM_SIZE + L2_SRAM_START_ADDR;

bool in_l2(uint64_t addr) { return addr >= L2_SRAM_START_ADDR && addr < kL2End; }
// Codes 0, 1 and 2 mean 1, 2 and 4 bytes. Larger codes also give 4 here and are refused by their
// own row.
uint32_t type_size(const gde_args& a) { return a.data_type == 0 ? 1u : a.data_type == 1 ? 2u : 4u; }

// The bits above the element width must be all zero or all one, which admits unsigned and
// sign-extended constants. For 1-byte data 200 (0xC8) and -56 (0xFFFFFFC8) pass, 0x1FF fails.
bool const_fits(const gde_args& a) {
  const uint32_t c = static_cast<uint32_t>(a.const_value);
  return (a.data_type == 0 && ((c & 0xffffff00u) == 0 || (c & 0xffffff00u) == 0xffffff00u)) ||
         (a.data_type == 1 && ((c & 0xffff0000u) == 0 || (c & 0xffff0000u) == 0xffff0000u)) ||
         a.data_type == 2;
}

// The reported line numbers are those the chip tools print for these checks.
// The L2 bounds are products in 32 bits added to the 64-bit address, as the
// tools form them; the simulator checks the full extents.
const check kChecks[] = {
    {29, "src_data_addr % 64 == 0", nullptr,
     [](const gde_args& a) { return a.src_data_addr % 64 == 0; }},
    {30, "index_addr % 64 == 0", nullptr, [](const gde_args& a) { return a.index_addr % 64 == 0; }},
    {31, "dst_data_addr % 64 == 0", nullptr,
     [](const gde_args& a) { return a.dst_data_addr % 64 == 0; }},
    {32, "data_type == 0 || data_type == 1 || data_type == 2", nullptr,
     [](const gde_args& a) { return a.data_type <= 2; }},
    {33, "is_fill_const == 0 || is_fill_const == 1", nullptr,
     [](const gde_args& a) { return a.is_fill_const == 0 || a.is_fill_const == 1; }},
    {34,
     "(data_type == 0 && ((const_value & 0xffffff00) == 0 || (const_value & 0xffffff00) == "
     "0xffffff00)) || (data_type == 1 && ((const_value & 0xffff0000) == 0 || (const_value & "
     "0xffff0000) == 0xffff0000)) || (data_type == 2)",
     nullptr, const_fits},
    {35, "start_index >= 0 && start_index <= end_index && end_index < src_h", nullptr,
     [](const gde_args& a) { return a.start_index <= a.end_index && a.end_index < a.src_h; }},
    {38,
     "src_data_addr + (end_index - start_index) * src_w * type_size < (0x1FB000) + 0x10000000UL",
     [](const gde_args& a) { return in_l2(a.src_data_addr); },
     [](const gde_args& a) {
       // Rows 2 to 5 of 100 two-byte elements add 3 * 100 * 2 = 600 bytes. The earlier row
       // start_index <= end_index keeps the unsigned difference from wrapping.
       return a.src_data_addr + (a.end_index - a.start_index) * a.src_w * type_size(a) < kL2End;
     }},
    {41, "dst_data_addr + index_size * src_w * type_size < (0x1FB000) + 0x10000000UL",
     [](const gde_args& a) { return in_l2(a.dst_data_addr); },
     [](const gde_args& a) {
       // Strict comparison: an end that falls exactly on kL2End fails.
       return a.dst_data_addr + a.index_size * a.src_w * type_size(a) < kL2End;
     }},
    {44, "index_addr + index_size * sizeof(int) < (0x1FB000) + 0x10000000UL",
     [](const gde_args& a) { return in_l2(a.index_addr); },
     [](const gde_args& a) {
       // sizeof widens the product to size_t, so the cast brings it back to 32 bits like the two
       // products above.
       return a.index_addr + static_cast<uint32_t>(a.index_size * sizeof(int)) < kL2End;
     }},
};

// An address as the 26-bit field of bits 6-31 and the 32-bit field of bits 32-63.
reg_pack_t addr_low(uint16_t where, uint64_t addr) {
  // 0x10000040 is stored as 0x400001. The 64-byte alignment rows guarantee that the six dropped
  // bits are zero.
  return {{where, 26}, (addr & 0xFFFFFFFFull) >> 6};
}
// Placed 26 bits after the matching low part, for example 838 and 864.
reg_pack_t addr_high(uint16_t where, uint64_t addr) { return {{where, 32}, addr >> 32}; }

}  // namespace

extern "C" void* atomic_gde_gen_cmd(uint64_t src_data_addr, uint64_t index_addr,
                                    uint64_t dst_data_addr, uint32_t data_type, uint32_t src_h,
                                    uint32_t src_w, uint32_t index_size, uint32_t start_index,
                                    uint32_t end_index, int is_fill_const, int const_value) {
  const gde_args a{src_data_addr, index_addr,  dst_data_addr, data_type,     src_h,      src_w,
                   index_size,    start_index, end_index,     is_fill_const, const_value};
  run_encoder_checks(__FILE__, "atomic_gde_gen_cmd", kChecks, a);
  // Each entry carries its own position, so the list order need not follow the bit order: the
  // index address comes before the destination but lies higher.
  const reg_pack_t packs[] = {
      addr_low(838, src_data_addr),
      addr_high(864, src_data_addr),
      addr_low(966, index_addr),
      addr_high(992, index_addr),
      addr_low(902, dst_data_addr),
      addr_high(928, dst_data_addr),
      {{1024, 32}, src_h},
      {{1056, 32}, src_w},
      {{1088, 32}, data_type},
      {{1120, 32}, index_size},
      {{1152, 32}, start_index},
      {{1184, 32}, end_index},
      {{1216, 32}, static_cast<uint32_t>(is_fill_const)},
      {{1248, 32}, static_cast<uint32_t>(const_value)},
  };
  return atomic_hau_emit(gde_gen_cmd(), ENGINE_GDE, packs, sizeof(packs) / sizeof(packs[0]));
}
