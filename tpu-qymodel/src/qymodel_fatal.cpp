/*
 * Prints each report with a single printf and flushes it at once, so the line appears even when
 * standard output is buffered.
 */
#include "qymodel_fatal.h"

#include <cstdio>
#include <cstdlib>

namespace qymodel {

void model_report(const char* func, int line, const char* severity, const std::string& text) {
  std::printf("[QYMODEL][%s:%d] %s: %s\n", func, line, severity, text.c_str());
  std::fflush(stdout);
}

void model_fatal(const char* func, int line, const std::string& text) {
  model_report(func, line, "FATAL", text);
  std::exit(-1);
}

}  // namespace qymodel
