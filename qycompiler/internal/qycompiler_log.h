// Logging and fatal assertions of the core compiler library.
//
//   QYLOG(3) << "text";            a level-3 line tagged "QYCompiler"
//   QY_ASSERT(ptr != nullptr);     "ASSERT info: none."
//   QY_ASSERT(n <= 8, "n=%d", n);  "ASSERT info: n=8" (prefix and line feed
//                                  are added here, never by the caller)
//
// A failed assertion writes the condition as written and the formatted
// message as two level-0 lines, prints a stack trace at level 3 and ends the
// process with exit(-1).
#ifndef QYCOMPILER_LOG_H_
#define QYCOMPILER_LOG_H_

#include "qylog.h"

#define QYCOMPILER_LOG_TAG "QYCompiler"
#define QYLOG(level) QYLOG_TAG(QYCOMPILER_LOG_TAG, level)

namespace qycompiler {

// Writes at most 10 frames of the current call stack at level 3.
void print_trace();

[[noreturn]] void assert_fail(const char* cond, const char* file, int line, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

// The few fatal paths that log one level-0 line and exit without a trace.
[[noreturn]] void fatal_exit(const char* file, int line, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace qycompiler

#define QY_ASSERT(cond, ...)                                                     \
  do {                                                                           \
    if (!(cond)) ::qycompiler::assert_fail(#cond, __FILE__, __LINE__, "" __VA_ARGS__); \
  } while (0)

#define QY_FATAL_NO_TRACE(...) ::qycompiler::fatal_exit(__FILE__, __LINE__, __VA_ARGS__)

#endif  // QYCOMPILER_LOG_H_
