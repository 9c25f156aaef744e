// The tests' models and oracle values: written once per build tree by the
// venv's framework (paddle_fixtures.py), and small file helpers.
#ifndef QYPADDLE_TESTS_PADDLE_TEST_UTIL_H_
#define QYPADDLE_TESTS_PADDLE_TEST_UTIL_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/io_info.h"
#include "test_util.h"

namespace pdtest {

inline std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

inline std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream f(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(f, line);) lines.push_back(line);
  return lines;
}

// The bytes and shape of a .npy array.
struct Array {
  std::vector<int> shape;
  std::string bytes;
};
inline Array read_npy(const std::string& path) {
  qy::Data d = qy::readNpy(path);
  Array a{d.shape, std::string(d.data, d.size)};
  delete[] d.data;
  return a;
}

// The fixture folder; empty (and the test skipped) without the venv, which
// only happens outside CI (CI fails a skipped test).
inline std::string fixtures() {
  static const std::string dir = [] {
    if (access(QY_PADDLE_PYTHON, X_OK) != 0) return std::string();
    return qytest::cached_python_dir(
        read_file(std::string(QY_TEST_SOURCE_DIR) + "/tests/paddle_fixtures.py"), QY_PADDLE_PYTHON);
  }();
  return dir;
}

// The converter tests' programs and the program test's small CNN
// (converter_fixtures.py with the model maker), written once per build tree.
inline std::string converter_fixtures() {
  static const std::string dir = [] {
    if (access(QY_PADDLE_PYTHON, X_OK) != 0) return std::string();
    const std::string script =
        "import sys\nsys.argv.append(r'" QYPADDLE_MODEL_MAKER "')\n" +
        read_file(std::string(QY_TEST_SOURCE_DIR) + "/tests/converter_fixtures.py");
    return qytest::cached_python_dir(script, QY_PADDLE_PYTHON);
  }();
  return dir;
}

// The program on a command line (standard error joined), with the
// C model's memory as the compile tests use it and any further variables
// (`env`, "NAME=value ...") of the run.
inline qytest::CommandResult run_qypaddle(const std::string& args, const std::string& env = "") {
  return qytest::run_command("CMODEL_GLOBAL_MEM_SIZE=0x20000000 " + env + " " QYPADDLE_TOOL " " +
                             args);
}

#define QY_REQUIRE_PADDLE_FIXTURES()                                                    \
  do {                                                                                  \
    if (pdtest::fixtures().empty())                                                     \
      GTEST_SKIP() << "no PaddlePaddle venv at " QY_PADDLE_PYTHON " (install-deps.sh)"; \
  } while (0)

// Runs body in this process with standard output going to `path`.
template <typename Body>
void with_stdout_to(const std::string& path, Body body) {
  fflush(stdout);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(fd, 1);
  close(fd);
  body();
}

}  // namespace pdtest

#endif  // QYPADDLE_TESTS_PADDLE_TEST_UTIL_H_
