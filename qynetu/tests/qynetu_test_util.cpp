#include "qynetu_test_util.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "qynetu/qynetu_compiler.h"
#include "test_util.h"

namespace qynetu_test {

std::string scratch_dir(const std::string& name) {
  static const std::string root = qytest::make_temp_dir();
  const std::string dir = root + "/" + name;
  std::filesystem::create_directories(dir);
  return dir;
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int dump_number(const std::string& dir, const std::string& rest) {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ignored)) {
    const std::string name = entry.path().filename().string();
    const size_t underscore = name.find('_');
    if (underscore != std::string::npos && name.substr(underscore + 1) == rest) {
      return std::atoi(name.substr(0, underscore).c_str());
    }
  }
  return -1;
}

bool write_jmodel(const std::string& dir, const std::string& stem, const std::string& text,
                  const std::string& binary_text) {
  write_file(dir + "/" + stem + ".prototxt", text);
  write_file(dir + "/" + stem + ".binary.pbtxt", binary_text.empty() ? text : binary_text);
  const std::string command = std::string(QYNETU_PROTOC) + " -I" + QYNETU_PROTO_DIR +
                              " --encode=jfw.NetParameter jfw.proto < '" + dir + "/" + stem +
                              ".binary.pbtxt' > '" + dir + "/" + stem + ".int8jmodel'";
  return std::system(command.c_str()) == 0;
}

void compile_qy7104x_and_exit(const std::string& dir, const std::string& prototxt,
                              const std::string& weights, const std::string& shapes,
                              const std::string& outdir) {
  if (chdir(dir.c_str()) != 0) std::exit(3);
  qynetu_compiler compiler;
  compiler.insert_model(prototxt);
  compiler.insert_weight(weights);
  compiler.insert_net_param(net_param_t());
  compiler.set_target("QY7104X");
  compiler.set_shapes(shapes);
  compiler.set_outdir(outdir);
  compiler.compile();
  std::exit(std::filesystem::exists(outdir + "/compilation.qymodel") ? 0 : 5);
}

void compile_checked_and_exit(const std::string& dir, const std::vector<const char*>& entries) {
  if (chdir(dir.c_str()) != 0) std::exit(3);
  FLAGS_v = 4;  // the core's lines of each compared tensor
  LogCapture log;
  qynetu_compiler compiler;
  compiler.insert_model(dir + "/net.prototxt");
  compiler.insert_weight(dir + "/net.int8jmodel");
  compiler.insert_net_param(net_param_t());
  compiler.set_target("QY7104X");
  compiler.set_outdir(dir + "/out");
  compiler.compile();
  for (const char* e : entries) {
    if (log.count(e) == 0) {
      fprintf(stderr, "missing log line: %s\n", e);
      std::exit(4);
    }
  }
  // The core reports each compared tensor; it may compute a layer
  // together with the next one, whose top then stands for both. A
  // layer computed alone in global memory is compared there (a
  // mismatch ends the process).
  if (log.count("success: check local tensor id = ") + log.count("Check global offset = ") < 2)
    std::exit(6);
  std::exit(std::filesystem::exists(dir + "/out/compilation.qymodel") ? 0 : 5);
}

LogCapture::LogCapture() { google::AddLogSink(this); }
LogCapture::~LogCapture() { google::RemoveLogSink(this); }

void LogCapture::send(google::LogSeverity severity, const char*, const char*, int,
                      const struct ::tm*, const char* message, size_t message_len) {
  lines.emplace_back(message, message_len);
  severities.push_back(severity);
}

std::vector<std::string> LogCapture::with(const std::string& text) const {
  std::vector<std::string> found;
  for (const auto& l : lines) {
    if (l.find(text) != std::string::npos) found.push_back(l);
  }
  return found;
}

std::string start_core_trace(const std::string& dir, bool forward) {
  const std::string path = dir + "/core_trace.jsonl";
  std::remove(path.c_str());
  setenv("QYLANG_TRACE_FILE", path.c_str(), 1);
  setenv("QYLANG_TRACE_FORWARD", forward ? "1" : "0", 1);
  return path;
}

std::vector<std::string> traced_entries(const std::string& trace_file) {
  std::vector<std::string> entries;
  std::istringstream in(read_file(trace_file));
  const std::string key = "{\"entry\":\"";
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) != 0) continue;
    const std::string entry = line.substr(key.size(), line.find('"', key.size()) - key.size());
    // The language asks and sets its layer flag around every operation.
    if (entry == "get_layer_qylang_flag" || entry == "set_layer_qylang_flag") continue;
    entries.push_back(entry);
  }
  return entries;
}

}  // namespace qynetu_test
