#include "firmware_trace.h"

#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "backend_7104x_api.h"
#include "fw_layer_types.h"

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

extern "C" char* layer_type_str(int id) {
  // The names end at UPSAMPLEMASK: later kinds print as numbers.
  static const char* const kNames[] = {
#define FW_QYNET_NAME_(num, name) "FW_QYNET_" #name,
      FW_QYNET_TYPES(FW_QYNET_NAME_)
#undef FW_QYNET_NAME_
  };
  constexpr int kNamed = FW_QYNET_UPSAMPLEMASK + 1;
  static_assert(sizeof(kNames) / sizeof(kNames[0]) >= kNamed, "every named kind has its text");
  char buf[32];
  const char* text = buf;
  if (id >= 0 && id < kNamed) {
    text = kNames[id];
  } else {
    std::snprintf(buf, sizeof(buf), "%d", id);
  }
  const size_t n = std::strlen(text) + 1;
  char* out = static_cast<char*>(std::malloc(n));
  if (out != nullptr) std::memcpy(out, text, n);
  return out;
}
