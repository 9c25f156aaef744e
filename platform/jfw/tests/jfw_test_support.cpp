#include "jfw_test_support.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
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

// The oracle's output is kept in the build tree under a hash of the script
// and its arguments: CTest runs every test in a process of its own, and
// they pay for Python once (a lock makes concurrent processes wait for the
// first one).
const std::string& oracle_dir(std::string* why) {
  static std::string dir;
  static std::string failure;
  static bool ran = false;
  if (!ran) {
    ran = true;
    const std::string script = read_file(std::string(QY_TEST_SOURCE_DIR) + "/jfw_oracle.py");
    const std::string args = std::string(" ") + JFW_PROTO_DIR + " " + JFW_PROTOC;
    const std::string parent = std::string(QY_BINARY_DIR) + "/python_fixtures";
    const std::string cache = parent + "/jfw_" + std::to_string(std::hash<std::string>{}(script + args));
    std::error_code ignored;
    std::filesystem::create_directories(parent, ignored);
    const int lock = open((cache + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (lock >= 0) flock(lock, LOCK_EX);
    if (std::filesystem::exists(cache + "/ok", ignored)) {
      dir = cache;
    } else {
      std::filesystem::remove_all(cache, ignored);
      std::filesystem::create_directories(cache, ignored);
      const std::string command = std::string(QY_TEST_PYTHON) + " " + QY_TEST_SOURCE_DIR + "/jfw_oracle.py '" + cache +
                                  "'" + args + " > '" + cache + "/python.log' 2>&1";
      const int status = std::system(command.c_str());
      if (status == 0 && std::filesystem::exists(cache + "/ok", ignored)) {
        dir = cache;
      } else if (status == 0) {
        failure = "oracle self-check failed: its rounding transcription disagrees with numpy float16";
      } else {
        failure = "the oracle (numpy, PyTorch) did not run: " + read_file(cache + "/python.log");
      }
    }
    if (lock >= 0) close(lock);
  }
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
