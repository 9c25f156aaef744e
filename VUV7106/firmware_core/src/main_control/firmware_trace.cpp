#include "firmware_trace.h"

#include <execinfo.h>

#include <cstdio>
#include <cstdlib>

#include "backend_7104x_api.h"

namespace {
int g_print_trace_enable = 1;
}  // namespace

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
    std::free(texts);
  }
  std::fflush(stdout);
  return n;
}
