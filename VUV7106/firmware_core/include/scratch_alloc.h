// Bump allocators of scratch buffers in local memory and L2 SRAM for the
// kernels that carve whole per-batch buffers. Every including source gets its
// own pair of watermarks and reports failures under its own file name; a
// kernel resets both watermarks when it starts and frees last-in first-out by
// resetting to an earlier value.
#ifndef SCRATCH_ALLOC_H_
#define SCRATCH_ALLOC_H_

#include <stdint.h>

#include "backend_assert.h"
#include "tpu_device.h"

static int32_t local_mem_offset = 0;
static uint64_t l2sram_offset = L2_SRAM_START_ADDR;

// A kernel whose buffers are not all bounded by its own plan defines
// SCRATCH_ALLOC_ALWAYS_CHECK before including this header: its allocations
// and resets are then checked whatever the assertion switch.
#ifdef SCRATCH_ALLOC_ALWAYS_CHECK
#define SCRATCH_ALLOC_SWITCH_() true
#else
#define SCRATCH_ALLOC_SWITCH_() get_atomic_cmodel_assert_enable()
#endif

#define SCRATCH_ALLOC_CHECK_(func, cond_text, ok)                          \
  do {                                                                     \
    if (SCRATCH_ALLOC_SWITCH_() && !(ok))                                  \
      backend_api_assert_fail(__BASE_FILE__, __LINE__, func, cond_text);   \
  } while (0)

// align is a power of two; the result is a byte offset valid in every NPU.
static inline int local_mem_alloc(int size, int align) {
  const int32_t res = static_cast<int32_t>((static_cast<uint32_t>(local_mem_offset) +
                                            static_cast<uint32_t>(align) - 1u) &
                                           ~(static_cast<uint32_t>(align) - 1u));
  // Summed in 64 bits so a huge size cannot wrap past the bound.
  SCRATCH_ALLOC_CHECK_("local_mem_alloc", "res + size <= LOCAL_MEM_SIZE",
                       int64_t{res} + size <= int64_t{LOCAL_MEM_SIZE});
  local_mem_offset = static_cast<int32_t>(static_cast<uint32_t>(res) + static_cast<uint32_t>(size));
  return res;
}

static inline void local_mem_reset(int offset) {
  SCRATCH_ALLOC_CHECK_("local_mem_reset", "offset <= LOCAL_MEM_SIZE",
                       offset <= static_cast<int>(LOCAL_MEM_SIZE));
  local_mem_offset = offset;
}

// The result is an absolute L2 SRAM address.
static inline uint64_t l2sram_alloc(uint64_t size, uint64_t align) {
  const uint64_t res = (l2sram_offset + align - 1) & ~(align - 1);
  const uint64_t end = L2_SRAM_START_ADDR + L2_SRAM_SIZE;
  SCRATCH_ALLOC_CHECK_("l2sram_alloc", "res + size <= L2_SRAM_START_ADDR + L2_SRAM_SIZE",
                       res <= end && size <= end - res);
  l2sram_offset = res + size;
  return res;
}

static inline void l2sram_reset(uint64_t offset) {
  SCRATCH_ALLOC_CHECK_("l2sram_reset", "offset <= L2_SRAM_START_ADDR + L2_SRAM_SIZE",
                       offset <= L2_SRAM_START_ADDR + L2_SRAM_SIZE);
  l2sram_offset = offset;
}

#endif  // SCRATCH_ALLOC_H_
