// The oracle tables of the host numerics tests (numerics_oracle.py: numpy,
// torch and exact Python models). The script runs once per build tree
// (oracle_cache.h).
#ifndef QYLANG_TESTS_NUMERICS_ORACLE_H_
#define QYLANG_TESTS_NUMERICS_ORACLE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "oracle_cache.h"

namespace numtest {

using qyoracle::read_text;

// The folder of the oracle's tables, or "" with the reason in *why.
inline const std::string& oracle_dir(std::string* why) {
  static std::string failure;
  static const std::string dir = qyoracle::run_cached(
      {QY_TEST_PYTHON, std::string(QY_TEST_SOURCE_DIR) + "/tests/numerics_oracle.py", "",
       std::string(QY_BINARY_DIR) + "/python_fixtures", "qylang_numerics_", "numpy, torch",
       "oracle self-check failed: its bf16 rounding disagrees with torch"},
      &failure);
  if (why) *why = failure;
  return dir;
}

// The path of one table; skips the test when the oracle cannot run.
#define NUMTEST_TABLE(var, name)                          \
  std::string var;                                        \
  {                                                       \
    std::string why_;                                     \
    const std::string& dir_ = numtest::oracle_dir(&why_); \
    if (dir_.empty()) GTEST_SKIP() << why_;               \
    var = dir_ + "/" + (name);                            \
  }

template <typename T>
std::vector<T> read_array(const std::string& path) {
  const std::string bytes = read_text(path);
  std::vector<T> out(bytes.size() / sizeof(T));
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
  return out;
}

// The lines of a text table.
inline std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// All whitespace-separated integers of a line (unsigned 64-bit patterns
// are kept by their two's complement).
inline std::vector<long long> ints_of(const std::string& line) {
  std::vector<long long> out;
  const char* p = line.c_str();
  char* end = nullptr;
  while (*p) {
    while (*p == ' ') ++p;
    if (!*p) break;
    if (*p == '-') {
      out.push_back(std::strtoll(p, &end, 10));
    } else {
      out.push_back(static_cast<long long>(std::strtoull(p, &end, 10)));
    }
    if (end == p) break;
    p = end;
  }
  return out;
}

// Words of a line.
inline std::vector<std::string> words_of(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

inline float float_of_bits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}
inline uint32_t bits_of_float(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

}  // namespace numtest

#endif  // QYLANG_TESTS_NUMERICS_ORACLE_H_
