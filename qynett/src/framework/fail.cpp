#include "framework/fail.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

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
  std::_Exit(255);
}

}  // namespace qy
