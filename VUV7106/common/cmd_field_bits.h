// Bit-field placement inside command words: part of the chip's command
// definition, read by the generators and the C model's field access alike. A
// field is `len` bits (1..32, or exactly 64) from bit `where`; bit b of a
// command is bit b % 32 of word b / 32, and a field that crosses a word
// boundary has its low bits in the lower word.
#ifndef CMD_FIELD_BITS_H_
#define CMD_FIELD_BITS_H_

#include <stdint.h>

// Address of a command field: first bit `where`, length `len` (1..32 or 64).
// As one 32-bit register id: (len << 16) | where.
typedef struct {
  uint16_t where;
  uint16_t len;
} REG_ID;

#define REG_ID_VAL(len, where) ((uint32_t)(((uint32_t)(len) << 16) | (uint32_t)(where)))

typedef struct {
  REG_ID id;
  uint64_t value;
} reg_pack_t;

static_assert(sizeof(REG_ID) == 4, "REG_ID doubles as a 32-bit register id");
static_assert(sizeof(reg_pack_t) == 16, "reg_pack_t: id then 64-bit value");

// Merges value into the field; bits of the value above `len` are not masked
// and land by OR in the bits above the field (the chip tools' behaviour when
// range checks are off). rd(i) / wr(i, v) access word i.
template <class Read, class Write>
inline void cmd_field_merge(Read rd, Write wr, uint32_t where, uint32_t len, uint64_t value) {
  const uint32_t w = where / 32, b = where % 32;
  if (len == 64) {
    wr(w, static_cast<uint32_t>(value));
    wr(w + 1, static_cast<uint32_t>(value >> 32));
    return;
  }
  if (b + len <= 32) {
    const uint32_t mask = len == 32 ? 0xFFFFFFFFu : (((1u << len) - 1u) << b);
    wr(w, (rd(w) & ~mask) | static_cast<uint32_t>(value << b));
    return;
  }
  const uint32_t lo_len = 32 - b, hi_len = len - lo_len;
  wr(w, (rd(w) & ((1u << b) - 1u)) | static_cast<uint32_t>(value << b));
  const uint32_t hi_mask = (1u << hi_len) - 1u;
  wr(w + 1, (rd(w + 1) & ~hi_mask) | static_cast<uint32_t>(value >> lo_len));
}

template <class Read>
inline uint64_t cmd_field_extract(Read rd, uint32_t where, uint32_t len) {
  const uint32_t w = where / 32, b = where % 32;
  if (len == 64) return static_cast<uint64_t>(rd(w)) | (static_cast<uint64_t>(rd(w + 1)) << 32);
  uint32_t v = rd(w) >> b;
  if (b + len > 32) v |= rd(w + 1) << (32 - b);
  if (len < 32) v &= (1u << len) - 1u;
  return v;
}

#endif  // CMD_FIELD_BITS_H_
