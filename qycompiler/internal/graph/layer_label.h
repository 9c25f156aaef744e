// The label by which the lines that stop a compile name a layer.
#ifndef QYCOMPILER_GRAPH_LAYER_LABEL_H_
#define QYCOMPILER_GRAPH_LAYER_LABEL_H_

#include <string>

namespace qycompiler {

class GraphNode;
class NetGraph;

// "layer_id=N type=QYNET_X name=..." of a layer, for the lines that stop a
// compile (the name is the front end's, empty when it gave none or `graph`
// is null).
std::string layer_label(const NetGraph* graph, const GraphNode* layer);

}  // namespace qycompiler

#endif  // QYCOMPILER_GRAPH_LAYER_LABEL_H_
