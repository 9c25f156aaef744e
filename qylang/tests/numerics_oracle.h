// The oracle tables of the host numerics tests (numerics_oracle.py: numpy,
// torch and exact Python models). The script runs once per build tree: its
// output is kept under a hash of the script, and concurrent test processes
// wait on a lock for the first one.
#ifndef QYLANG_TESTS_NUMERICS_ORACLE_H_
#define QYLANG_TESTS_NUMERICS_ORACLE_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace numtest {

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The folder of the oracle's tables, or "" with the reason in *why.
inline const std::string& oracle_dir(std::string* why) {
  static std::string dir;
  static std::string failure;
  static bool ran = false;
  if (!ran) {
    ran = true;
    const std::string script_path = std::string(QY_TEST_SOURCE_DIR) + "/tests/numerics_oracle.py";
    const std::string script = read_text(script_path);
    const std::string parent = std::string(QY_BINARY_DIR) + "/python_fixtures";
    const std::string cache =
        parent + "/qylang_numerics_" + std::to_string(std::hash<std::string>{}(script));
    std::error_code ignored;
    std::filesystem::create_directories(parent, ignored);
    const int lock = open((cache + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (lock >= 0) flock(lock, LOCK_EX);
    if (std::filesystem::exists(cache + "/ok", ignored)) {
      dir = cache;
    } else {
      std::filesystem::remove_all(cache, ignored);
      std::filesystem::create_directories(cache, ignored);
      const std::string command = std::string(QY_TEST_PYTHON) + " '" + script_path + "' '" + cache +
                                  "' > '" + cache + "/python.log' 2>&1";
      const int status = std::system(command.c_str());
      if (status == 0 && std::filesystem::exists(cache + "/ok", ignored)) {
        dir = cache;
      } else if (status == 0) {
        failure = "oracle self-check failed: its bf16 rounding disagrees with torch";
      } else {
        failure = "the oracle (numpy, torch) did not run: " + read_text(cache + "/python.log");
      }
    }
    if (lock >= 0) close(lock);
  }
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
