// Fixed-point builders.
#include "qycompiler_if_fix8b.h"

#include "qycompiler_log.h"

void add_cpu_layer_fix8b(void*, int, const int* const*, const int*, const char* const*, int,
                         const int* const*, const int*, const char* const*, const int*, const int*,
                         const float*, const float*, int, const void*, int) {
  QY_FATAL_NO_TRACE("add_cpu_layer_fix8b: not built yet");
}
