// Recurrent layer builders: declared for the front ends, not built yet.
#include "qycompiler_if.h"
#include "qycompiler_log.h"

void add_gru_layer(void*, const int*, int, const char*, const int*, int, const char*, const int*,
                   int, const char*, const int*, int, const char*, const float*, const float*,
                   bool, bool, int, const char*) {
  QY_FATAL_NO_TRACE("add_gru_layer: not built yet");
}

void add_pytorch_lstm_layer(void*, const int*, int, const char*, const int*, int, const char*,
                            const int*, int, const char*, const int*, int, const char*,
                            const int*, int, const char*, const int*, int, const char*,
                            const float*, const float*, bool, bool, int, const char*) {
  QY_FATAL_NO_TRACE("add_pytorch_lstm_layer: not built yet");
}
