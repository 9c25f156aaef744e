/*
 * Turns a layer kind number into a heap string that the caller must free, or null when malloc
 * fails.
 */
#include "firmware_trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fw_layer_types.h"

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
    // An id outside the table, such as -1, prints in decimal; buf is local, hence the copy below.
    std::snprintf(buf, sizeof(buf), "%d", id);
  }
  const size_t n = std::strlen(text) + 1;
  char* out = static_cast<char*>(std::malloc(n));
  if (out != nullptr) std::memcpy(out, text, n);
  return out;
}
