// Small inline helpers shared by the firmware sources. Their checks report
// with this header as the source.
#ifndef FIRMWARE_COMMON_INLINE_H_
#define FIRMWARE_COMMON_INLINE_H_

#include <stdint.h>

#include "backend_assert.h"

// The modelled chip has no data cache: only the 64-byte line contract of a
// real flush or invalidate is checked.
static inline void flush_cache(uint64_t address, uint64_t size) {
  QY_ASSERT(size % 64 == 0);
  QY_ASSERT(address % 64 == 0);
}

static inline void invalidate_cache(uint64_t address, uint64_t size) {
  QY_ASSERT(size % 64 == 0);
  QY_ASSERT(address % 64 == 0);
}

#endif  // FIRMWARE_COMMON_INLINE_H_
