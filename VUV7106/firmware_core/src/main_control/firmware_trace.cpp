#include "firmware_trace.h"

#include <execinfo.h>

#include <cstdio>
#include <cstdlib>

extern "C" int print_trace(void) {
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
