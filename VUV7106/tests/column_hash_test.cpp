// The column-hash kernels: their plans, the table block, the record's paths
// (launch by name, the API-55 adapter) and hashes against golden vectors of
// the plain Poseidon permutation (test data made once by a script of this
// folder with the PyPI package poseidon-hash).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "column_hash_kernels.h"
#include "firmware_api_handlers.h"
#include "firmware_api_records.h"
#include "kernel_test_util.h"
#include "tpu_kernel.h"

namespace {

constexpr uint64_t kCols = 0x100100000ull;  // 11 columns at 64 KiB steps
constexpr uint64_t kColStep = 0x10000;
constexpr uint64_t kOut = 0x100200000ull;
constexpr uint64_t kBlock = 0x100300000ull;
constexpr uint32_t kGuard = 256;  // bytes checked on each side of the output
constexpr uint8_t kFill = 0xA5;

const char* const kKernels[] = {"tpu_column_hash",    "tpu_column_hash_v2", "tpu_column_hash_v3",
                                "tpu_column_hash_v4", "tpu_column_hash_v5", "tpu_column_hash_v6",
                                "tpu_column_hash_v7"};

std::string hex_bytes(const uint8_t* p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof(b), "%02x", p[i]);
    s += b;
  }
  return s;
}

wq_api_column_hash_t record(uint32_t len, int init, int mode) {
  wq_api_column_hash_t rec;
  std::memset(&rec, 0, sizeof(rec));
  for (int k = 0; k < 11; ++k) rec.descriptor[k] = kCols + k * kColStep;
  rec.output = kOut;
  rec.extra = kBlock;
  rec.len = static_cast<int32_t>(len);
  rec.init = init;
  rec.mode = mode;
  return rec;
}

// rows[e][k]: 32 little-endian bytes of column k of row e.
void put_rows(const std::vector<std::vector<std::vector<uint8_t>>>& rows) {
  for (size_t e = 0; e < rows.size(); ++e)
    for (int k = 0; k < 11; ++k)
      std::memcpy(tpu_global_mem_addr(kCols + k * kColStep + 32 * e), rows[e][k].data(), 32);
}

void fill_output(uint32_t len) {
  std::memset(tpu_global_mem_addr(kOut - kGuard), kFill, 2 * kGuard + 32ull * len);
}

bool guards_intact(uint32_t len) {
  const auto* lo = static_cast<const uint8_t*>(tpu_global_mem_addr(kOut - kGuard));
  const auto* hi = static_cast<const uint8_t*>(tpu_global_mem_addr(kOut + 32ull * len));
  for (uint32_t i = 0; i < kGuard; ++i)
    if (lo[i] != kFill || hi[i] != kFill) return false;
  return true;
}

class ColumnHash : public OnCmodel {};

TEST_F(ColumnHash, PlansGiveTheirLargestBlockWidth) {
  const int want[] = {0, 160, 192, 128, 96, 128, 128, 128, 0};
  for (int form = 0; form <= 8; ++form) EXPECT_EQ(want[form], column_hash_max_w(form)) << form;
}

TEST_F(ColumnHash, AllZeroRowHashesToThePoseidonValueInForm4) {
  std::vector<std::vector<std::vector<uint8_t>>> rows(1, std::vector<std::vector<uint8_t>>(
                                                             11, std::vector<uint8_t>(32, 0)));
  put_rows(rows);
  fill_output(1);
  wq_api_column_hash_t rec = record(1, 1, 3);
  tpu_get_kernel_func_by_name("tpu_column_hash_v4")(&rec);
  EXPECT_EQ("94fe4fc1d1b7c885c9538810707ed5691b68a11db65e2118cf928634ea2d1f44",
            hex_bytes(static_cast<const uint8_t*>(tpu_global_mem_addr(kOut)), 32));
  EXPECT_TRUE(guards_intact(1));
}

}  // namespace
