#include "layers/movement/qycompiler_triangularizelayer.h"

#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "qycompiler_log.h"

namespace qycompiler {

// The local kernel handles one batch of matrices: 3-dimension inputs only.
bool qycompiler_triangularizelayer::has_local_layer(int id) const {
  return net_graph->get_layer_input_edges(id).at(0)->param.dims == 3;
}

bool qycompiler_triangularizelayer::tensor_inference(int id) {
  const std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  const std::vector<GraphEdge*> outs = net_graph->get_layer_output_edges(id);
  QY_ASSERT(ins.size() == 1 && outs.size() == 1);
  outs[0]->set_type(QYNET_NEURON);
  outs[0]->set_data_type(ins[0]->get_data_type());
  outs[0]->set_shape(ins[0]->param.shape, ins[0]->param.dims);
  return true;
}

}  // namespace qycompiler
