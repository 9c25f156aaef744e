// Tile, expand, unfold and triangle builders: declared for the front ends,
// not built yet.
#include "qycompiler_if.h"
#include "qycompiler_log.h"

void add_tile_layer_v2(void*, const char*, const int*, int, int, const float*, int, const char*,
                       const int*, const char*, int) {
  QY_FATAL_NO_TRACE("add_tile_layer_v2: not built yet");
}

void add_expand_layer(void*, const char*, const int*, int, int, const float*, int, const char*,
                      const int*, int, const char*) {
  QY_FATAL_NO_TRACE("add_expand_layer: not built yet");
}

void add_unfold_layer(void*, const int*, int, const char*, const int*, int, const char*, int, int,
                      int) {
  QY_FATAL_NO_TRACE("add_unfold_layer: not built yet");
}

void add_triangularize_layer(void*, const int*, int, int, const char*, const char*, bool, int) {
  QY_FATAL_NO_TRACE("add_triangularize_layer: not built yet");
}
