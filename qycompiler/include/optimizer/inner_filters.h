// The built-in rewrite rules of the core library, in table order, and the
// small predicates the rules share.
#ifndef QYCOMPILER_OPTIMIZER_INNER_FILTERS_H_
#define QYCOMPILER_OPTIMIZER_INNER_FILTERS_H_

#include <functional>
#include <vector>

#include "optimizer/graph_filter.h"
#include "qycompiler_core.h"

namespace qycompiler {

class GraphEdge;

// One declared row of the rule table; `rule` is null while the row's rule
// is not written yet, and such a row is left out of get_inner_filters().
struct InnerFilterRow {
  int priority;
  int layer_type;
  bool (*rule)(Graph*, GraphNode*);
  const char* name;
  const char* doc;
};

// Every declared row in table order, built or not.
std::vector<InnerFilterRow> inner_filter_rows();

// A fresh copy of the built rows, owned by the caller.
std::vector<LayerFilterInfo> get_inner_filters();
// Graph-wide callbacks of the built-in rules: none so far.
std::vector<std::function<void(Graph*)>> get_pre_callbacks();
std::vector<std::function<void(Graph*)>> get_post_callbacks();

bool is_int8(DATA_TYPE_T t);
bool is_int16(DATA_TYPE_T t);
// order[i] == i for every i below n; true for n <= 0.
bool identical_order(const int* order, int n);

// The nearest SWITCH upstream of a tensor (the lowest id among the nearest
// ones), or null.
GraphNode* find_prev_switch_layer(GraphEdge* tensor);

// Removal of duplicate and pass-through layers.
bool qy_filter_same_layer(Graph* graph, GraphNode* layer);
bool qy_filter_simple(Graph* graph, GraphNode* layer);
bool qy_filter_priorbox(Graph* graph, GraphNode* layer);
bool qy_filter_useless_concat(Graph* graph, GraphNode* layer);
bool qy_filter_concat_invalid_input(Graph* graph, GraphNode* layer);
bool qy_filter_useless_strideslice(Graph* graph, GraphNode* layer);
bool qy_filter_pool3d(Graph* graph, GraphNode* layer);
bool qy_filter_identity_upsample(Graph* graph, GraphNode* layer);
bool qy_filter_useless_split(Graph* graph, GraphNode* layer);

// Switch and merge control flow.
bool qy_filter_useless_switch(Graph* graph, GraphNode* layer);
bool qy_filter_const_data_switch(Graph* graph, GraphNode* layer);
bool qy_filter_independent_switch(Graph* graph, GraphNode* layer);
bool qy_filter_merge_to_select(Graph* graph, GraphNode* layer);
bool qy_filter_merge_constant_loop(Graph* graph, GraphNode* layer);
bool qy_filter_merge_to_switch(Graph* graph, GraphNode* layer);
bool qy_filter_device2host(Graph* graph, GraphNode* layer);

}  // namespace qycompiler

#endif  // QYCOMPILER_OPTIMIZER_INNER_FILTERS_H_
