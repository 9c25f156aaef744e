// Scratch watermarks of local memory and L2 SRAM: rounding, exact ends,
// resets, and the failure lines naming the including source.
#include "scratch_alloc.h"

#include <gtest/gtest.h>

#include <functional>

#include "backend_test_util.h"

namespace {

constexpr int kLocal = 0x40000;
constexpr uint64_t kL2End = 0x10000000ull + 0x1FB000ull;

TEST(ScratchAlloc, LocalWatermark) {
  struct Case {
    int start, size, align, expect, after;
  };
  const Case cases[] = {
      {100, 0, 64, 128, 128},              // empty buffer still rounds the watermark
      {0, 10, 64, 0, 10},                  // aligned start stays
      {10, 4, 1, 10, 14},                  // alignment 1
      {65, 64, 32, 96, 160},               // non-64 power of two
      {kLocal - 64, 64, 64, kLocal - 64, kLocal},  // ends exactly at the top
      {1, kLocal - 64, 64, 64, kLocal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    local_mem_reset(c.start);
    EXPECT_EQ(c.expect, local_mem_alloc(c.size, c.align));
    EXPECT_EQ(c.after, local_mem_offset);
  }
  local_mem_reset(kLocal);  // a reset to the very end is allowed
  EXPECT_EQ(kLocal, local_mem_offset);
  // Last-in first-out: resetting to a returned start frees it and all after it.
  local_mem_reset(0);
  const int a = local_mem_alloc(100, 64);
  const int b = local_mem_alloc(100, 64);
  local_mem_reset(b);
  EXPECT_EQ(b, local_mem_alloc(100, 64));
  EXPECT_EQ(0, a);
  EXPECT_EQ(128, b);
}

TEST(ScratchAlloc, L2Watermark) {
  l2sram_reset(0x10000000ull);
  EXPECT_EQ(0x10000000ull, l2sram_alloc(100, 64));
  EXPECT_EQ(0x10000080ull, l2sram_alloc(0, 64));
  EXPECT_EQ(0x10000080ull, l2sram_offset);
  EXPECT_EQ(0x10000100ull, l2sram_alloc(1, 256));
  l2sram_reset(0x10000000ull + 1);
  EXPECT_EQ(kL2End - 0x1FAFC0, l2sram_alloc(0x1FAFC0, 64));  // ends exactly at the top
  EXPECT_EQ(kL2End, l2sram_offset);
  l2sram_reset(kL2End);
}

TEST(ScratchAllocDeathTest, BoundsFail) {
  struct Case {
    std::function<void()> call;
    const char* message;
  };
  const Case cases[] = {
      {[] { local_mem_reset(kLocal - 64); local_mem_alloc(65, 64); },
       "^tests/scratch_alloc_test:[0-9]+: local_mem_alloc: Assertion \"res \\+ size <= "
       "LOCAL_MEM_SIZE\" failed.\n"},
      {[] { local_mem_reset(0); local_mem_alloc(0x7FFFFFFF, 64); },
       "local_mem_alloc: Assertion \"res \\+ size <= LOCAL_MEM_SIZE\""},  // no 32-bit wrap
      {[] { local_mem_reset(kLocal + 1); },
       "^tests/scratch_alloc_test:[0-9]+: local_mem_reset: Assertion \"offset <= "
       "LOCAL_MEM_SIZE\" failed.\n"},
      {[] { l2sram_reset(0x10000000ull); l2sram_alloc(0x1FB001, 64); },
       "^tests/scratch_alloc_test:[0-9]+: l2sram_alloc: Assertion \"res \\+ size <= "
       "L2_SRAM_START_ADDR \\+ L2_SRAM_SIZE\" failed.\n"},
      {[] { l2sram_reset(0x10000040ull); l2sram_alloc(~0ull - 0x100, 64); },
       "l2sram_alloc: Assertion"},  // no 64-bit wrap
      {[] { l2sram_reset(kL2End + 1); },
       "l2sram_reset: Assertion \"offset <= L2_SRAM_START_ADDR \\+ L2_SRAM_SIZE\" failed."},
  };
  for (const auto& c : cases) EXPECT_EXIT(IN_CHILD(c.call()), testing::ExitedWithCode(233), c.message);
}

TEST(ScratchAlloc, SwitchOffMovesPastTheEnd) {
  AssertSwitchOff off;
  local_mem_reset(kLocal - 64);
  EXPECT_EQ(kLocal - 64, local_mem_alloc(128, 64));
  EXPECT_EQ(kLocal + 64, local_mem_offset);
  l2sram_reset(kL2End);
  EXPECT_EQ(kL2End, l2sram_alloc(64, 64));
  l2sram_reset(0x10000000ull);
  local_mem_reset(0);
}

}  // namespace
