// The backend's fatal-check family: report format, exit status, the switch.
#include "backend_assert.h"

#include <gtest/gtest.h>

#include "backend_test_util.h"

namespace {

void gdma_style_check(int value) { QY_ASSERT_FS_INFO(value < 4, "value %d too large\n", value); }
void entry_style_check(int size) { QY_API_ASSERT(size <= 16); }
void memory_guard(int npu) { QY_CHECK_ALWAYS(npu < 64, "NPU %d", npu); }

TEST(BackendAssert, ReportFormatsAndStatuses) {
  EXPECT_EXIT(IN_CHILD(gdma_style_check(9)), testing::ExitedWithCode(kAssertStatus),
              "^ASSERT_FS tests/backend_assert_test: gdma_style_check: [0-9]+: value < 4\n"
              "ASSERT info: value 9 too large\n"
              "Obtained [0-9]+ stack frames.\n");
  EXPECT_EXIT(
      IN_CHILD(entry_style_check(17)), testing::ExitedWithCode(233),
      "^tests/backend_assert_test:[0-9]+: entry_style_check: Assertion \"size <= 16\" failed.\n"
      "Obtained [0-9]+ stack frames.\n");
  gdma_style_check(3);
  entry_style_check(16);
}

TEST(BackendAssert, SwitchOffSkipsChecksButNotMemoryGuards) {
  AssertSwitchOff off;
  EXPECT_EQ(0, get_atomic_cmodel_assert_enable());
  gdma_style_check(9);
  entry_style_check(17);
  EXPECT_EXIT(IN_CHILD(memory_guard(64)), testing::ExitedWithCode(kAssertStatus),
              "memory_guard: [0-9]+: npu < 64\nASSERT info: NPU 64\n");
}

TEST(BackendAssert, SourceNameIsRelativeWithoutExtension) {
  char buf[128];
  EXPECT_STREQ("c_model/src/store_cmd",
               backend_assert_source_name("/x/VUV7106/c_model/src/store_cmd.cpp", buf, 128));
  EXPECT_STREQ("plain", backend_assert_source_name("plain", buf, 128));
  EXPECT_STREQ("a.b/c", backend_assert_source_name("a.b/c", buf, 128));
}

}  // namespace
