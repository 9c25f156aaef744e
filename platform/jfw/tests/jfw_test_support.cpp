/*
 * Makes the tests' scratch folders, reads and writes whole files, and runs the oracle script and
 * protoc. Function statics hold the shared state: one temporary root per process, made by the
 * first scratch_dir call and removed at exit, and one oracle result with its failure text.
 * Problems with either program come back as strings, so callers must look at them before using the
 * result.
 */
#include "jfw_test_support.hpp"

#include "oracle_cache.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace jfw_test {

std::string scratch_dir(const std::string& name) {
  static std::string root;
  static pid_t owner = 0;
  if (root.empty()) {
    char pattern[] = "/tmp/jfw_tests_XXXXXX";
    root = mkdtemp(pattern);
    owner = getpid();
    // Removed by the process that made it, not by the children of death tests.
    std::atexit([] {
      std::error_code ignored;
      if (getpid() == owner) std::filesystem::remove_all(root, ignored);
    });
  }
  const std::string dir = root + "/" + name;
  // With -p an existing folder is no error, so asking twice for one name gives the same folder
  // with its earlier files.
  std::string command = "mkdir -p '" + dir + "'";
  if (std::system(command.c_str()) != 0) return root;
  return dir;
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The oracle's folder, made once per build tree (oracle_cache.h).
const std::string& oracle_dir(std::string* why) {
  // Declared before dir because dir's initialiser fills it. That runs once, and later calls hand
  // out the saved reason.
  static std::string failure;
  static const std::string dir = qyoracle::run_cached(
      {QY_TEST_PYTHON, std::string(QY_TEST_SOURCE_DIR) + "/jfw_oracle.py",
       std::string(JFW_PROTO_DIR) + " " + JFW_PROTOC, std::string(QY_BINARY_DIR) + "/python_fixtures",
       "jfw_", "numpy, PyTorch",
       "oracle self-check failed: its rounding transcription disagrees with numpy float16"},
      &failure);
  if (why) *why = failure;
  return dir;
}

std::string protoc(const std::string& mode, const std::string& input_file) {
  const std::string command = std::string(JFW_PROTOC) + " -I" + JFW_PROTO_DIR + " --" + mode +
                              "=jfw.NetParameter jfw.proto < '" + input_file + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "protoc failed to start";
  std::string output;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  if (pclose(pipe) != 0) return "protoc failed: " + output;
  return output;
}

}  // namespace jfw_test
