#include "layers/qycompiler_squeezedimlayer.h"

#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "qycompiler_log.h"
#include "qycompiler_utils.h"

namespace qycompiler {

bool qycompiler_squeezedimlayer::tensor_inference(int id) {
  GraphNode* layer = net_graph->get_layer_by_id(id);
  const std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  const std::vector<GraphEdge*> outs = net_graph->get_layer_output_edges(id);
  QY_ASSERT(!ins.empty() && !outs.empty(), "layer_id:%d, a squeeze needs an input and an output",
            id);
  const squeeze_dim_layer_param& lp = layer->param.layer_param_u.squeeze_dim_param;
  QY_ASSERT(lp.axis_num >= 0 && lp.axis_num <= 8, "layer_id:%d, axis_num:%d is out of [0, 8]", id,
            lp.axis_num);
  GraphEdge* in = ins[0];
  if (in->is(QYNET_NEURON_SHAPE)) {
    // A shape tensor is squeezed on the host.
    layer->param.layer_type = QYNET_SHAPE_SQUEEZE;
    net_graph->layer_inference(id);
    return true;
  }
  GraphEdge* out = outs[0];
  out->param = in->param;
  int shape[8];
  const int dims = squeeze_shape(in->param.shape, in->param.dims, lp.axis_list, lp.axis_num, shape);
  out->set_shape(shape, dims);
  if (in->is_coeff()) {
    // The output keeps the copied host data and becomes a constant of its own.
    layer->param.layer_type = QYNET_COEFF_LAYER;
    while (!layer->ins.empty()) layer->remove_input(0);
  }
  return true;
}

}  // namespace qycompiler
