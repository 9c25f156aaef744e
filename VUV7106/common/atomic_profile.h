// Cost estimate of one encoded command. It is copied whole into every
// cmd_id_node, so its layout is part of the record shared with libqycompiler.
#ifndef ATOMIC_PROFILE_H_
#define ATOMIC_PROFILE_H_

#include <stddef.h>
#include <stdint.h>

typedef struct {
  uint64_t cycles;    // estimated engine cycles; becomes the node's cur_cmd_cycle
  uint64_t bytes;     // DMA kinds: bytes moved
  int32_t direction;  // DMA kinds: transfer direction
  int32_t src_dtype;  // DMA kinds: PREC of the source
  int32_t dst_dtype;  // DMA kinds: PREC of the destination
  int32_t reserved0;
  uint64_t reserved1[2];
  double op_rate;  // operations per cycle x 1e-3 (seventh 8-byte slot)
  uint8_t is_gdma;
  uint8_t reserved2[7];
} atomic_profile_t;

#ifdef __cplusplus
static_assert(sizeof(atomic_profile_t) == 64, "atomic_profile_t is a 64-byte record");
static_assert(offsetof(atomic_profile_t, cycles) == 0, "cycles leads the record");
static_assert(offsetof(atomic_profile_t, op_rate) == 48, "op_rate is the seventh 8-byte field");
#endif

#endif  // ATOMIC_PROFILE_H_
