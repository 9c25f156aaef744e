#include "qycompiler_log.h"

#include <execinfo.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "qycompiler_common.h"

namespace qycompiler {

void print_trace() {
  void* frames[10];
  int n = backtrace(frames, 10);
  char** symbols = backtrace_symbols(frames, n);
  QYLOG(3) << "Obtained " << n << " stack frames.";
  if (symbols != nullptr) {
    for (int i = 0; i < n; ++i) QYLOG(3) << symbols[i];
    free(symbols);
  }
}

void assert_fail(const char* cond, const char* file, int line, const char* fmt, ...) {
  // The whole line, prefix and line feed included, fits in 256 bytes.
  char buf[256];
  int used = snprintf(buf, sizeof(buf), "ASSERT info: ");
  if (fmt == nullptr || fmt[0] == '\0') {
    snprintf(buf + used, sizeof(buf) - used, "none.\n");
  } else {
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf + used, sizeof(buf) - used, fmt, ap);
    va_end(ap);
    if (n >= 0 && used + n < static_cast<int>(sizeof(buf)) - 1) {
      buf[used + n] = '\n';
      buf[used + n + 1] = '\0';
    }
  }
  if (VLOG_IS_ON(0)) {
    qylog::LogMessage(QYCOMPILER_LOG_TAG, file, line, 0).stream() << cond;
    qylog::LogMessage(QYCOMPILER_LOG_TAG, file, line, 0).stream() << buf;
  }
  print_trace();
  remove_started_outputs();
  exit(-1);
}

void fatal_exit(const char* file, int line, const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  // The program's buffered output first: written at exit, it would bury the
  // line under it when the output is a pipe or a file.
  fflush(stdout);
  if (VLOG_IS_ON(0)) qylog::LogMessage(QYCOMPILER_LOG_TAG, file, line, 0).stream() << buf;
  remove_started_outputs();
  exit(-1);
}

}  // namespace qycompiler
