// Graphviz DOT drawing of a set of layers of the graph.
#ifndef QYCOMPILER_GRAPH_VISUALIZE_H_
#define QYCOMPILER_GRAPH_VISUALIZE_H_

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "graph/qycompiler_basics.h"

namespace qycompiler {

// Writes the clusters of a drawing (the subnets, which the graph does not
// know) into the document, before its layers; empty: none.
using graph_clusters_fn = std::function<void(std::ostream&)>;

// Writes the layers, every tensor they read or write and the links between
// them to `path` (truncated). `store_mode` adds the tensors' store modes on
// the QY7104; `clusters` draws the subnets. An unopenable path writes nothing.
void export_graph(const LayerSet& layers, const char* path, bool store_mode,
                  const graph_clusters_fn& clusters);
// The same document written to `os`; no newline after the closing brace.
void export_graph(const LayerSet& layers, std::ostream& os, bool store_mode,
                  const graph_clusters_fn& clusters);
// Draws `start` and the layers reachable within `up` steps towards the inputs
// and `down` steps towards the outputs (see collect_layers).
void export_graph_partial(GraphNode* start, const char* path, int up, int down, bool store_mode);

// Parameter name -> value text of one layer, for tooltips; empty for layer
// types without a key table.
std::map<std::string, std::string> get_layer_param_key_value(const GraphNode* layer);

}  // namespace qycompiler

#endif  // QYCOMPILER_GRAPH_VISUALIZE_H_
