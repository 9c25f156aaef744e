// Shared helpers of the framework library's tests: a scratch folder, file
// reading, the oracle data (one Python run per test program) and protoc.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace jfw_test {

// A fresh folder for one test's files.
std::string scratch_dir(const std::string& name);
void write_file(const std::string& path, const std::string& content);
std::string read_file(const std::string& path);

template <typename T>
std::vector<T> read_array(const std::string& path) {
  const std::string bytes = read_file(path);
  std::vector<T> values(bytes.size() / sizeof(T));
  if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
  return values;
}

// Folder of the oracle files (jfw_oracle.py), made on first use; empty with
// `why` set when the oracle could not run.
const std::string& oracle_dir(std::string* why);

// Skips a test when Python or its modules are missing; fails it when the
// oracle ran but its own self-check failed.
#define JFW_NEED_ORACLE(dir)                                                   \
  std::string oracle_why_;                                                    \
  const std::string dir = ::jfw_test::oracle_dir(&oracle_why_);               \
  if (dir.empty() && oracle_why_.rfind("oracle self-check", 0) == 0) {        \
    FAIL() << oracle_why_;                                                    \
  }                                                                           \
  if (dir.empty()) GTEST_SKIP() << oracle_why_;

// protoc --encode / --decode of jfw.NetParameter; the output, or a text
// starting with "protoc failed" on failure.
std::string protoc(const std::string& mode, const std::string& input_file);

}  // namespace jfw_test
