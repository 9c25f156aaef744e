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
  std::string line = text_.str();
  if (!context().empty()) line += " [node " + context() + "]";
  std::cerr << line << std::endl;
  std::fflush(stdout);
  std::fflush(stderr);
  remove_qycompiler_started_files();
  std::_Exit(255);
}

}  // namespace qy
