// The kernel limit table against the backend's entry list: every entry has
// one row, stated or named as not stated yet, and every row names an entry.
#include "kernel_limit_table.h"
#include "tpu_kernel.h"

#include <gtest/gtest.h>

#include <string>

#include "backend_entry_names.h"
#include "bcbinary_limits.h"

namespace {

TEST(KernelLimitTable, EveryEntryHasOneRow) {
  std::string missing, doubled;
  for (const char* entry : backend_entry::kAllNames) {
    const int rows = kernel_limits::rows_of(entry);
    if (rows == 0) missing += std::string(" ") + entry;
    if (rows > 1) doubled += std::string(" ") + entry;
  }
  EXPECT_EQ("", missing) << "entries without a limit row (state them, or name them as not "
                            "stated yet in kernel_limit_table.h)";
  EXPECT_EQ("", doubled) << "entries with more than one row";
}

TEST(KernelLimitTable, EveryRowNamesAnEntry) {
  for (const kernel_limits::limit_row& r : kernel_limits::kKernelLimits) {
    EXPECT_TRUE(backend_entry::is_listed(r.entry)) << r.entry;
    EXPECT_NE(std::string(r.limits), "") << r.entry;
    EXPECT_NE(std::string(r.query), "") << r.entry;
  }
  for (const char* e : kernel_limits::kLimitsNotStated)
    EXPECT_TRUE(backend_entry::is_listed(e)) << e;
}

// The broadcast-binary limits are stated in this chip's sizes.
TEST(KernelLimitTable, BroadcastBinaryLimitsUseTheChipsSizes) {
  EXPECT_EQ(bcbinary_limits::kBufferBytes, 2 * tpu_local_mem_size_per_npu() / tpu_bank_num());
  EXPECT_EQ(bcbinary_limits::kLanes, tpu_npu_num());
  for (data_type_t t : {DT_FP32, DT_FP16, DT_BFP16, DT_INT8, DT_UINT8, DT_INT16})
    EXPECT_EQ(bcbinary_limits::eu_num(tpu_data_type_size(t)), tpu_eu_num(t)) << t;
}

}  // namespace
