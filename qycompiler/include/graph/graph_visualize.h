// Graphviz DOT drawing of a set of layers of the graph.
#ifndef QYCOMPILER_GRAPH_VISUALIZE_H_
#define QYCOMPILER_GRAPH_VISUALIZE_H_

#include <memory>
#include <vector>

#include "graph/qycompiler_basics.h"

namespace qycompiler {

// Writes the layers, every tensor they read or write and the links between
// them to `path` (truncated). `store_mode` adds the tensors' store modes on
// the QY7104.
void export_graph(const LayerSet& layers, const char* path, bool store_mode,
                  std::vector<std::shared_ptr<qycompiler_subnet>> subnets);

}  // namespace qycompiler

#endif  // QYCOMPILER_GRAPH_VISUALIZE_H_
