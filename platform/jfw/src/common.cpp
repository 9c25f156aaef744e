/*
 * Holds process-wide state and the ways in and out of the process: logging is started once, and a
 * fatal error logs its text and exits with status 255. The settings are plain statics without a
 * lock, and a loading source, once set, prefixes each later layer description until it is set to
 * an empty string.
 */
#include "jfw/common.hpp"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include <cstdio>
#include <cstdlib>

#include "jfw/pb_check.hpp"
#include "qycompiler_file_name.h"
#include "qylog.h"

namespace jfw {

Jfw& Jfw::Get() {
  static Jfw instance;
  return instance;
}

FatalLine::FatalLine(const char* file, int line) : file_(file), line_(line) {}

// Ends the process when the object dies, so everything streamed into text_ before that is logged
// as one message.
FatalLine::~FatalLine() {
  qylog::show_the_ending_line();
  google::LogMessage(file_, line_, google::GLOG_ERROR).stream() << text_.str();
  std::fflush(nullptr);
  std::exit(255);
}

void schema_assertion_failed(const char* text, const char* file, int line) {
  qylog::show_the_ending_line();
  google::LogMessage(file, line, google::GLOG_ERROR).stream() << "Assertion `" << text << "' failed.";
  std::fflush(nullptr);
  std::exit(255);
}

void legalizeFileName(std::string& name) { qy_file_name::make_legal(name); }

// Only a dot after the last slash counts: "out/net.bin" gives "out/net", while "v1.2/net" comes
// back whole.
std::string rmPostfix(std::string path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
  return path.substr(0, dot);
}

// Flags are parsed first so that glog starts with their values. A repeated call skips glog's
// initialisation, which aborts when run twice.
void GlobalInit(int* pargc, char*** pargv) {
  gflags::ParseCommandLineFlags(pargc, pargv, true);
  static bool logging_started = false;
  if (!logging_started && !google::IsGoogleLoggingInitialized()) {
    google::InitGoogleLogging((*pargv)[0]);
    logging_started = true;
  }
}

namespace {
std::string& th_method_value() {
  static std::string value;
  return value;
}
int g_th_binnum = 0;
std::string& loading_source() {
  static std::string value;
  return value;
}
}  // namespace

void setThBinnum(const std::string& th_method, int bins) {
  th_method_value() = th_method;
  g_th_binnum = bins;
}
const std::string& thMethod() { return th_method_value(); }
int thBinnum() { return g_th_binnum; }

void set_loading_source(const std::string& source) { loading_source() = source; }

std::string describe_layer(const std::string& name, const std::string& type) {
  std::string text;
  if (!loading_source().empty()) text = loading_source() + ": ";
  return text + "layer '" + name + "' (" + type + ")";
}

}  // namespace jfw
