// The column-hash kernels: their plans, the table block, the record's two
// paths (launch by name, the API-55 adapter) and hashes against golden
// vectors of the plain Poseidon permutation (column_hash_data/golden.txt,
// made once with the PyPI package poseidon-hash by make_golden.py there).
// A block costs seconds of C-model time, so the suite hashes one row; the
// lengths and forms of the long run are the disabled cases below, run by
// bench/column_hash_bench.sh.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "column_hash_kernels.h"
#include "firmware_api_adapters.h"
#include "firmware_api_records.h"
#include "kernel_test_util.h"
#include "tpu_kernel.h"

namespace {

constexpr uint64_t kCols = 0x100100000ull;  // column k at kCols + k * kColStep
constexpr uint64_t kColStep = 0x80000;
constexpr uint64_t kOut = 0x100700000ull;
constexpr uint64_t kBlock = 0x100900000ull;
constexpr uint32_t kBlockBytes = 54240;
constexpr uint32_t kGuard = 256;  // bytes checked on each side of the output
constexpr uint8_t kFill = 0xA5;

const char* const kKernels[] = {"tpu_column_hash",    "tpu_column_hash_v2", "tpu_column_hash_v3",
                                "tpu_column_hash_v4", "tpu_column_hash_v5", "tpu_column_hash_v6",
                                "tpu_column_hash_v7"};

using Bytes = std::vector<uint8_t>;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

Bytes from_hex(const std::string& h) {
  Bytes b(h.size() / 2);
  for (size_t i = 0; i < b.size(); ++i)
    b[i] = static_cast<uint8_t>(std::stoi(h.substr(2 * i, 2), nullptr, 16));
  return b;
}

// Each row: 11 column values then the hash, 32 bytes each.
std::vector<std::vector<Bytes>> golden_rows() {
  std::istringstream in(read_file(QY_TEST_SOURCE_DIR "/tests/column_hash_data/golden.txt"));
  std::vector<std::vector<Bytes>> rows;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<Bytes> row;
    std::string w;
    while (words >> w) row.push_back(from_hex(w));
    if (row.size() == 12) rows.push_back(row);
  }
  return rows;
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

uint8_t* gmem(uint64_t addr) { return static_cast<uint8_t*>(tpu_global_mem_addr(addr)); }

// Row e of the columns takes golden row `first + e`.
void put_rows(const std::vector<std::vector<Bytes>>& rows, size_t first, uint32_t len) {
  for (uint32_t e = 0; e < len; ++e)
    for (int k = 0; k < 11; ++k)
      std::memcpy(gmem(kCols + k * kColStep + 32ull * e), rows[first + e][k].data(), 32);
}

void fill_output(uint32_t len) {
  std::memset(gmem(kOut - kGuard), kFill, 2 * kGuard + 32ull * len);
}

bool untouched(uint64_t addr, uint64_t bytes) {
  const uint8_t* p = gmem(addr);
  for (uint64_t i = 0; i < bytes; ++i)
    if (p[i] != kFill) return false;
  return true;
}

// Hashes rows [first, first + len) in one launch; "" or the first mismatch.
std::string hash_and_compare(const std::vector<std::vector<Bytes>>& rows, size_t first,
                             uint32_t len, const wq_api_column_hash_t& rec, bool by_name) {
  put_rows(rows, first, len);
  fill_output(len);
  if (by_name)
    tpu_get_kernel_func_by_name(kKernels[rec.mode])(const_cast<wq_api_column_hash_t*>(&rec));
  else if (wq_api_column_hash(&rec, sizeof(rec)) != 0)
    return "the adapter did not return 0";
  if (!untouched(kOut - kGuard, kGuard) || !untouched(kOut + 32ull * len, kGuard))
    return "a guard byte around the output changed";
  for (uint32_t e = 0; e < len; ++e)
    if (std::memcmp(gmem(kOut + 32ull * e), rows[first + e][11].data(), 32) != 0)
      return "row " + std::to_string(e) + " differs from its golden hash";
  return "";
}

class ColumnHash : public OnCmodel {};

TEST_F(ColumnHash, PlansGiveTheirLargestBlockWidth) {
  const int want[] = {0, 160, 192, 128, 96, 128, 128, 128, 0};
  for (int form = 0; form <= 8; ++form) EXPECT_EQ(want[form], column_hash_max_w(form)) << form;
}

TEST_F(ColumnHash, CheckedInTablesAreWhatTheGeneratorWritesAndItsModelMatchesTheGoldenRows) {
  const std::string dir = QY_TEST_SOURCE_DIR "/firmware_core/src/global_layer/";
  const std::string out = testing::TempDir() + "column_hash_tables_" + std::to_string(getpid());
  ASSERT_EQ(0, std::system((std::string(QY_TEST_PYTHON) + " '" + dir + "column_hash_tables.py' '" +
                            out + "'")
                               .c_str()));
  EXPECT_TRUE(read_file(dir + "column_hash_tables.h") == read_file(out))
      << "run column_hash_tables.py column_hash_tables.h again";
  std::remove(out.c_str());
  // The Python model of the long runs agrees with every golden row.
  EXPECT_EQ(0, std::system((std::string(QY_TEST_PYTHON) +
                            " '" QY_TEST_SOURCE_DIR "/../bench/column_hash_check.py' > /dev/null")
                               .c_str()));
}

// len 0 reads and stores nothing in every form and on both paths; init 1
// still prepares the tables, and modes 4 and 5 write the table block, byte
// for byte the block laid out in Python from the hash parameters.
TEST_F(ColumnHash, EmptyColumnsStoreNothingAndModes4And5WriteTheTableBlock) {
  const std::string file = testing::TempDir() + "column_hash_block_" + std::to_string(getpid());
  ASSERT_EQ(0, std::system((std::string(QY_TEST_PYTHON) +
                            " '" QY_TEST_SOURCE_DIR "/tests/column_hash_data/table_block.py' '" +
                            file + "'")
                               .c_str()));
  const std::string want = read_file(file);
  std::remove(file.c_str());
  ASSERT_EQ(kBlockBytes, want.size());
  for (int mode = 0; mode < 7; ++mode)
    for (bool by_name : {true, false}) {
      SCOPED_TRACE(std::string(kKernels[mode]) + (by_name ? " by name" : " through API 55"));
      std::memset(gmem(kBlock - kGuard), kFill, kBlockBytes + 2 * kGuard);
      fill_output(4);
      std::memset(gmem(kCols), 0x5A, 64);
      const wq_api_column_hash_t rec = record(0, 1, mode);
      testing::internal::CaptureStdout();
      if (by_name)
        tpu_get_kernel_func_by_name(kKernels[mode])(const_cast<wq_api_column_hash_t*>(&rec));
      else
        EXPECT_EQ(0, wq_api_column_hash(&rec, sizeof(rec)));
      const std::string out = testing::internal::GetCapturedStdout();
      EXPECT_TRUE(untouched(kOut - kGuard, 2 * kGuard + 128));
      EXPECT_TRUE(untouched(kBlock - kGuard, kGuard));
      EXPECT_TRUE(untouched(kBlock + kBlockBytes, kGuard));
      if (mode == 4 || mode == 5)
        EXPECT_TRUE(std::memcmp(gmem(kBlock), want.data(), kBlockBytes) == 0);
      else
        EXPECT_TRUE(untouched(kBlock, kBlockBytes));
      if (!by_name) {
        const std::string line =
            "Column Hash len = 0 mode = " + std::to_string(mode) + " init = 1 elapsed time ";
        EXPECT_EQ(0u, out.find(line)) << out;
        EXPECT_EQ(out.size() - 4, out.rfind(" us\n")) << out;
      }
    }
}

TEST_F(ColumnHash, Api55Mode4HashesARowToItsGoldenValue) {
  const auto rows = golden_rows();
  ASSERT_EQ(250u, rows.size());
  const wq_api_column_hash_t rec = record(1, 1, 4);
  testing::internal::CaptureStdout();
  const std::string failure = hash_and_compare(rows, 1, 1, rec, false);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ("", failure);
  EXPECT_EQ(0u, out.find("Column Hash len = 1 mode = 4 init = 1 elapsed time ")) << out;
  EXPECT_EQ(out.size() - 4, out.rfind(" us\n")) << out;
}

TEST(ColumnHashDeath, Api55RefusesAnotherSizeAndModesPast6WhateverTheSwitchSays) {
  ensure_cmodel();
  for (bool checks_on : {true, false}) {
    wq_api_column_hash_t rec = record(1, 0, 0);
    EXPECT_EXIT(
        IN_CHILD({
          if (!checks_on) forbid_atomic_cmodel_assert();
          wq_api_column_hash(&rec, sizeof(rec) - 1);
        }),
        testing::ExitedWithCode(233),
        "wq_api_column_hash: Assertion \"size == sizeof\\(wq_api_column_hash_t\\)\" failed");
    rec.mode = 7;
    EXPECT_EXIT(IN_CHILD({
                  if (!checks_on) forbid_atomic_cmodel_assert();
                  wq_api_column_hash(&rec, sizeof(rec));
                }),
                testing::ExitedWithCode(233),
                "wq_api_column_hash: Assertion \"api->mode >= 0 && api->mode <= 6\" failed");
    rec.mode = -1;
    EXPECT_EXIT(IN_CHILD({
                  if (!checks_on) forbid_atomic_cmodel_assert();
                  wq_api_column_hash(&rec, sizeof(rec));
                }),
                testing::ExitedWithCode(233), "Assertion \"api->mode >= 0 && api->mode <= 6\"");
  }
}

TEST(ColumnHashDeath, ATableBlockPastGlobalMemoryIsRefused) {
  ensure_cmodel();
  wq_api_column_hash_t rec = record(0, 1, 4);
  rec.extra = 0x100000000ull + (1ull << 24) - kBlockBytes + 32;  // the end runs past memory
  EXPECT_EXIT(IN_CHILD(tpu_get_kernel_func_by_name("tpu_column_hash_v5")(&rec)),
              testing::ExitedWithCode(233),
              "Assertion \"in_global_memory\\(at, kBlockBytes\\)\" failed");
}

// ---- the long run: every form and length (minutes of C-model time each) ----

class ColumnHashLong : public OnCmodel, public testing::WithParamInterface<int> {};

// By name and through API 55 for len 1, 63, 64, 100 and 200 against the
// golden rows; forms 3 to 7 once more with init 0 after init 1.
TEST_P(ColumnHashLong, EveryLengthMatchesTheGoldenRows) {
  const int mode = GetParam();
  const auto rows = golden_rows();
  ASSERT_EQ(250u, rows.size());
  for (uint32_t len : {1u, 63u, 64u, 100u, 200u})
    for (bool by_name : {true, false}) {
      SCOPED_TRACE("len " + std::to_string(len) + (by_name ? " by name" : " through API 55"));
      EXPECT_EQ("", hash_and_compare(rows, 0, len, record(len, 1, mode), by_name));
      if (mode >= 2 && len == 100) {
        EXPECT_EQ("", hash_and_compare(rows, 0, len, record(len, 0, mode), by_name));
      }
    }
}

INSTANTIATE_TEST_SUITE_P(DISABLED_Forms, ColumnHashLong, testing::Range(0, 7));

}  // namespace
