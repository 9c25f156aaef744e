// The device runtime starts threads and owns one emulated device per
// process: every case runs as a child run of this program (one disabled test
// picked by name), with a small global memory.
#ifndef QYLIB_TEST_UTIL_H_
#define QYLIB_TEST_UTIL_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "../../../tools/tests/command_result.h"
#include "../../../tools/tests/oracle_cache.h"

namespace qylibtest {

constexpr const char* kSmallGlobalMem = "0x2000000";  // 32 MiB: 17 MiB reserved + tests

inline std::string self_path() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Runs QylibChild.DISABLED_<name> alone in a fresh process; env is put
// before the program ("A=1 B=2", or "env -u X").
inline qytest::CommandResult run_child(const std::string& name, const std::string& env = "") {
  return qytest::run_command(
      "env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX CMODEL_GLOBAL_MEM_SIZE=" +
      std::string(kSmallGlobalMem) + " " + env + " '" + self_path() +
      "' --gtest_also_run_disabled_tests --gtest_filter=QylibChild.DISABLED_" + name);
}

#define QYLIB_EXPECT_CHILD_PASSES(result) EXPECT_EQ(0, (result).status) << (result).output

// The output folder of one run of the models script with these arguments.
inline std::string run_models(const std::string& args) {
  std::string why;
  const std::string dir = qyoracle::run_cached(
      {QY_TEST_PYTHON, std::string(QY_TEST_SOURCE_DIR) + "/tests/qylib/qylib_models.py", args,
       std::string(QY_BINARY_DIR) + "/test_fixtures", "qylib_models_", "python3, numpy, ctypes",
       "qylib_models.py wrote no ok"},
      &why);
  EXPECT_FALSE(dir.empty()) << why;
  return dir;
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

inline std::string read_file(const std::string& path) { return qyoracle::read_text(path); }

}  // namespace qylibtest

#endif  // QYLIB_TEST_UTIL_H_
