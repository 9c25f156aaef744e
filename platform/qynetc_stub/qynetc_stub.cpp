#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "qynetc_compiler.h"

namespace {

// Read once: the record file, or empty.
const std::string& record_path() {
  static const std::string path = [] {
    const char* p = std::getenv("QYNETC_STUB_RECORD");
    return std::string(p != nullptr ? p : "");
  }();
  return path;
}

// A call that needs the real front end: recorded, or the process ends.
void needs_front_end(const std::string& line) {
  if (!record_path().empty()) {
    qynetc_stub_record(line);
    return;
  }
  std::fflush(stdout);
  std::fputs("qynetc: the Caffe front end (libqynetc) is not part of this system\n", stderr);
  std::fflush(stderr);
  _exit(255);
}

}  // namespace

void qynetc_stub_record(const std::string& line) {
  if (record_path().empty()) return;
  std::ofstream f(record_path(), std::ios::app);
  f << line << "\n";
}

qynetc_compiler::qynetc_compiler() { qynetc_stub_record("qynetc_compiler()"); }

qynetc_compiler::~qynetc_compiler() { qynetc_stub_record("~qynetc_compiler()"); }

int qynetc_compiler::compile() {
  needs_front_end("compile()");
  return 0;
}

int qynetc_compiler::save_jmodel() {
  needs_front_end("save_jmodel()");
  return 0;
}

namespace qynetc {

bool check_model(const std::string& model) {
  needs_front_end("check_model " + model);
  return true;
}

}  // namespace qynetc

void list_all_supported_ops() { needs_front_end("list_all_supported_ops()"); }
