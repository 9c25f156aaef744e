#include "framework/fail.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "interface/qycompiler_if.h"

namespace qy {

namespace {
std::string& context() {
  static std::string value;
  return value;
}
}  // namespace

const std::string& failContext() { return context(); }
void setFailContext(const std::string& c) { context() = c; }

FailLine::~FailLine() {
  // One line: TensorFlow's statuses span several (their details on
  // indented lines).
  std::string line;
  bool at_break = false;
  for (const char c : text_.str()) {
    if (c == '\n' || c == '\r') {
      at_break = true;
      continue;
    }
    if (at_break && (c == ' ' || c == '\t')) continue;
    if (at_break && !line.empty() && line.back() != ' ') line += ' ';
    at_break = false;
    line += c == '\t' ? ' ' : c;
  }
  if (!context().empty()) line += " [node " + context() + "]";
  std::cerr << line << std::endl;
  std::fflush(stdout);
  std::fflush(stderr);
  remove_qycompiler_started_files();
  std::_Exit(255);
}

}  // namespace qy
