// A plug-in with one rewrite rule and one pre and one post callback.
// The rule turns every DROPOUT layer into an IDENTITY layer; the callbacks
// leave their marks in the graph's layer-name table, where tests read them.
#include <string>

#include "graph/graph_filter.h"
#include "graph/qycompiler_basics.h"

using namespace qycompiler;

namespace {

// Layer-name slots far above any id a test graph uses.
constexpr int kPreMark = 900000;
constexpr int kPostMark = 900001;

bool dropout_to_identity(Graph* graph, GraphNode* layer) {
  if (!layer->is(QYNET_DROPOUT)) return false;
  layer->param.layer_type = QYNET_IDENTITY;
  return true;
}

// Appends one letter per call, so tests see how often and in which order.
void mark(Graph* graph, int slot, const char* letter) {
  auto names = graph->get_layer_names();
  auto it = names.find(slot);
  graph->add_layer_name(slot, (it == names.end() ? std::string() : it->second) + letter);
}

}  // namespace

extern "C" uint64_t get_layer_filters(LayerFilterInfo** filters) {
  static LayerFilterInfo table[] = {
      {250, QYNET_DROPOUT, dropout_to_identity, "plugin_dropout_to_identity",
       "turn DROPOUT into IDENTITY"},
  };
  *filters = table;
  return sizeof(table) / sizeof(table[0]);
}

extern "C" uint64_t get_filter_pre_callbacks(FilterCallbackInfo** callbacks) {
  static FilterCallbackInfo table[] = {
      {[](Graph* g) { mark(g, kPreMark, "a"); }, "plugin_pre_a"},
      {[](Graph* g) { mark(g, kPreMark, "b"); }, "plugin_pre_b"},
  };
  *callbacks = table;
  return 2;
}

extern "C" uint64_t get_filter_post_callbacks(FilterCallbackInfo** callbacks) {
  static FilterCallbackInfo table[] = {
      {[](Graph* g) { mark(g, kPostMark, "z"); }, "plugin_post_z"},
  };
  *callbacks = table;
  return 1;
}
