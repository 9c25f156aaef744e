// The net graph's entry points into its rewrite-rule engine.
#include "graph/graph_filter.h"
#include "graph/qycompiler_net_graph.h"

namespace qycompiler {

void NetGraph::filter() { filter_manager->apply(graph); }

void NetGraph::add_filter(int priority, int layer_type, filter_func_t rule, const char* name,
                          const char* doc) {
  // A null function becomes an empty rule, which never applies.
  LayerFilterInfo info{priority, layer_type, rule, name != nullptr ? name : "",
                       doc != nullptr ? doc : ""};
  filter_manager->register_filter(info);
}

void NetGraph::disable_filter(int priority, int layer_type, const char* name) {
  filter_manager->disable_filter(priority, layer_type, name != nullptr ? name : "");
}

void NetGraph::load_filters(void* handle, const std::string& rules_symbol,
                            const std::string& pre_symbol, const std::string& post_symbol) {
  filter_manager->load_filters(handle, rules_symbol, pre_symbol, post_symbol);
}

}  // namespace qycompiler
