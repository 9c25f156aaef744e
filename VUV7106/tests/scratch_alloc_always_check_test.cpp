// Scratch watermarks of a kernel whose buffers its plan does not bound: the
// allocations and resets end the process with the assertion switch off too.
#define SCRATCH_ALLOC_ALWAYS_CHECK
#include <gtest/gtest.h>

#include <functional>

#include "backend_test_util.h"
#include "scratch_alloc.h"

namespace {

TEST(ScratchAllocAlwaysCheckDeathTest, ExhaustionEndsWithTheSwitchOff) {
  const std::function<void()> calls[] = {
      [] {
        local_mem_reset(0x40000 - 64);
        local_mem_alloc(65, 64);
      },
      [] { local_mem_reset(0x40001); },
      [] {
        l2sram_reset(0x10000000ull);
        l2sram_alloc(0x1FB001, 64);
      },
      [] { l2sram_reset(0x10000000ull + 0x1FB001); },
  };
  const char* messages[] = {"local_mem_alloc: Assertion", "local_mem_reset: Assertion",
                            "l2sram_alloc: Assertion", "l2sram_reset: Assertion"};
  AssertSwitchOff off;
  for (int i = 0; i < 4; ++i)
    EXPECT_EXIT(IN_CHILD(calls[i]()), testing::ExitedWithCode(233),
                std::string("^tests/scratch_alloc_always_check_test:[0-9]+: ") + messages[i]);
  // Within the areas nothing changes: the exact ends are still allowed.
  local_mem_reset(0x40000 - 64);
  EXPECT_EQ(0x40000 - 64, local_mem_alloc(64, 64));
  l2sram_reset(0x10000000ull);
  EXPECT_EQ(0x10000000ull, l2sram_alloc(0x1FB000, 64));
  local_mem_reset(0);
  l2sram_reset(0x10000000ull);
}

}  // namespace
