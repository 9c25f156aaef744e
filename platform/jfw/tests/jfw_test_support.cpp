#include "jfw_test_support.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace jfw_test {

std::string scratch_dir(const std::string& name) {
  static std::string root;
  if (root.empty()) {
    char pattern[] = "/tmp/jfw_tests_XXXXXX";
    root = mkdtemp(pattern);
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

const std::string& oracle_dir(std::string* why) {
  static std::string dir;
  static std::string failure;
  static bool ran = false;
  if (!ran) {
    ran = true;
    const std::string out = scratch_dir("oracle");
    const std::string command = std::string(QY_TEST_PYTHON) + " " + QY_TEST_SOURCE_DIR + "/jfw_oracle.py '" + out +
                                "' " + JFW_PROTO_DIR + " " + JFW_PROTOC + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string log;
    char buffer[512];
    while (pipe && fgets(buffer, sizeof buffer, pipe)) log += buffer;
    const int status = pipe ? pclose(pipe) : -1;
    if (status == 0 && access((out + "/ok").c_str(), F_OK) == 0) {
      dir = out;
    } else if (status == 0) {
      failure = "oracle self-check failed: its rounding transcription disagrees with numpy float16";
    } else {
      failure = "the oracle (numpy, PyTorch) did not run: " + log;
    }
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
