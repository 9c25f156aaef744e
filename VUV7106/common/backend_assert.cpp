/*
 * Reports failed checks on stdout and ends the process. Both fatal functions shorten the source
 * path, print their message, add the stack frames and exit. They never read the assertion switch
 * themselves; callers test it first, so unconditional guards can share them. The second switch
 * mutes only the frames.
 */
#include "backend_assert.h"

#include <execinfo.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
int g_atomic_cmodel_assert_enable = 1;
int g_print_trace_enable = 1;
}  // namespace

extern "C" int get_atomic_cmodel_assert_enable(void) { return g_atomic_cmodel_assert_enable; }
extern "C" void allow_atomic_cmodel_assert(void) { g_atomic_cmodel_assert_enable = 1; }
extern "C" void forbid_atomic_cmodel_assert(void) { g_atomic_cmodel_assert_enable = 0; }

extern "C" void set_print_trace_enable(int enable) { g_print_trace_enable = enable != 0 ? 1 : 0; }
extern "C" int get_print_trace_enable(void) { return g_print_trace_enable; }

extern "C" int print_trace(void) {
  // The check's own lines say what stopped; the frames are for debugging.
  if (g_print_trace_enable == 0) return 0;
  void* frames[10];
  int n = backtrace(frames, 10);
  std::printf("Obtained %d stack frames.\n", n);
  char** texts = backtrace_symbols(frames, n);
  if (texts != nullptr) {
    for (int i = 0; i < n; ++i) std::printf("%s\n", texts[i]);
    // backtrace_symbols returns one malloc'd block holding the pointers and their strings, so a
    // single free releases everything.
    std::free(texts);
  }
  std::fflush(stdout);
  return n;
}

const char* backend_assert_source_name(const char* file, char* buf, int buf_len) {
  const char* start = file;
  if (const char* p = std::strstr(file, "VUV7106/")) start = p + std::strlen("VUV7106/");
  std::snprintf(buf, static_cast<size_t>(buf_len), "%s", start);
  char* slash = std::strrchr(buf, '/');
  char* dot = std::strrchr(buf, '.');
  // Cuts only a dot after the last slash: "/src/VUV7106/common/a.cpp" becomes "common/a", while
  // "v1.2/run" stays whole.
  if (dot && (!slash || dot > slash)) *dot = '\0';
  return buf;
}

void atomic_encoder_check(const char* source, const char* func, int line, const char* text,
                          bool ok) {
  // The caller has already evaluated ok, even with the switch off; the QY_ASSERT macros skip their
  // condition then.
  if (!ok && get_atomic_cmodel_assert_enable())
    backend_assert_fail("ASSERT", source, func, line, text, nullptr);
}

void backend_assert_fail(const char* kind, const char* source, const char* func, int line,
                         const char* cond, const char* info_fmt, ...) {
  char src[512];
  std::printf("%s %s: %s: %d: %s\n", kind, backend_assert_source_name(source, src, sizeof(src)),
              func, line, cond);
  if (info_fmt == nullptr) {
    std::printf("ASSERT info: none.\n");
  } else {
    char info[1024];
    va_list ap;
    va_start(ap, info_fmt);
    std::vsnprintf(info, sizeof(info), info_fmt, ap);
    va_end(ap);
    size_t n = std::strlen(info);
    // The n > 0 test keeps empty text from reading info[-1]; text already ending in a newline gets
    // no second one.
    std::printf("ASSERT info: %s%s", info, (n > 0 && info[n - 1] == '\n') ? "" : "\n");
  }
  // Flushed before the trace, so the message is out even if walking the stack crashes.
  std::fflush(stdout);
  print_trace();
  std::fflush(stdout);
  std::exit(-1);
}

void backend_api_assert_fail(const char* source, int line, const char* func, const char* cond) {
  char src[512];
  std::printf("%s:%d: %s: Assertion \"%s\" failed.\n",
              backend_assert_source_name(source, src, sizeof(src)), line, func, cond);
  std::fflush(stdout);
  print_trace();
  std::fflush(stdout);
  std::exit(233);
}
