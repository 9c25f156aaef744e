// Graphviz DOT drawing of a set of layers of the graph.
#ifndef QYCOMPILER_GRAPH_VISUALIZE_H_
#define QYCOMPILER_GRAPH_VISUALIZE_H_

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "graph/qycompiler_basics.h"

namespace qycompiler {

// Writes the layers, every tensor they read or write and the links between
// them to `path` (truncated). `store_mode` adds the tensors' store modes on
// the QY7104; every subnet becomes a cluster. An unopenable path writes nothing.
void export_graph(const LayerSet& layers, const char* path, bool store_mode,
                  std::vector<std::shared_ptr<qycompiler_subnet>> subnets);
// The same document written to `os`; no newline after the closing brace.
void export_graph(const LayerSet& layers, std::ostream& os, bool store_mode,
                  std::vector<std::shared_ptr<qycompiler_subnet>> subnets);
// Draws `start` and the layers reachable within `up` steps towards the inputs
// and `down` steps towards the outputs (see collect_layers).
void export_graph_partial(GraphNode* start, const char* path, int up, int down, bool store_mode);

// Parameter name -> value text of one layer, for tooltips; empty for layer
// types without a key table.
std::map<std::string, std::string> get_layer_param_key_value(const GraphNode* layer);

}  // namespace qycompiler

#endif  // QYCOMPILER_GRAPH_VISUALIZE_H_
