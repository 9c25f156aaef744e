#include "layers/shape/qycompiler_shapeconstlayer.h"

#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "qycompiler_log.h"

namespace qycompiler {

bool qycompiler_shapeconstlayer::tensor_inference(int id) {
  const std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  const std::vector<GraphEdge*> outs = net_graph->get_layer_output_edges(id);
  // The condition is reported as written.
  // clang-format off
  QY_ASSERT(ins.size()==1);
  // clang-format on
  QY_ASSERT(ins[0]->is(QYNET_NEURON_SHAPE));
  QY_ASSERT(ins[0]->is_const());
  QY_ASSERT(!outs.empty(), "layer_id=%d has no output", id);
  // The output carries the same shape but is computed at run time.
  outs[0]->param = ins[0]->param;
  outs[0]->param.const_flag = 0;
  return true;
}

}  // namespace qycompiler
