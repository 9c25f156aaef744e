#include "qycompiler_log.h"

#include <execinfo.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "qycompiler_common.h"
#include "qycompiler_output_stage.h"
#include "qylog.h"

namespace qycompiler {

void print_trace() {
  // The stop's lines say what stopped; the call stack is for debugging and
  // shows only at the debug level, not at the programs' default level 3.
  if (!VLOG_IS_ON(4)) return;
  void* frames[10];
  int n = backtrace(frames, 10);
  char** symbols = backtrace_symbols(frames, n);
  QYLOG(4) << "Obtained " << n << " stack frames.";
  if (symbols != nullptr) {
    for (int i = 0; i < n; ++i) QYLOG(4) << symbols[i];
    free(symbols);
  }
}

void assert_fail(const char* cond, const char* file, int line, const char* fmt, ...) {
  // The whole message, however long: a cut line may lose the very name or
  // value that says what to change.
  std::string text = "ASSERT info: ";
  if (fmt == nullptr || fmt[0] == '\0') {
    text += "none.";
  } else {
    va_list ap;
    va_start(ap, fmt);
    va_list again;
    va_copy(again, ap);
    const int n = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    if (n > 0) {
      std::vector<char> buf(static_cast<size_t>(n) + 1);
      vsnprintf(buf.data(), buf.size(), fmt, again);
      // A caller's message that already holds the prefix keeps one.
      static const std::string kPrefix = "ASSERT info: ";
      std::string message(buf.data(), static_cast<size_t>(n));
      if (message.compare(0, kPrefix.size(), kPrefix) == 0) message.erase(0, kPrefix.size());
      text += message.empty() ? "none." : message;
    }
    va_end(again);
  }
  text += '\n';
  wait_for_taken_stop();
  // The program's buffered output first, so the lines below end the output.
  fflush(stdout);
  qylog::show_the_ending_line();
  if (VLOG_IS_ON(0)) {
    qylog::LogMessage(QYCOMPILER_LOG_TAG, file, line, 0).stream() << cond;
    qylog::LogMessage(QYCOMPILER_LOG_TAG, file, line, 0).stream() << text;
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
  wait_for_taken_stop();
  // The program's buffered output first: written at exit, it would bury the
  // line under it when the output is a pipe or a file.
  fflush(stdout);
  qylog::show_the_ending_line();
  if (VLOG_IS_ON(0)) qylog::LogMessage(QYCOMPILER_LOG_TAG, file, line, 0).stream() << buf;
  remove_started_outputs();
  exit(-1);
}

}  // namespace qycompiler
