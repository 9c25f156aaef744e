#include "layers/slice/qycompiler_splitlayer.h"

#include <memory>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/qycompiler_layer_factory.h"
#include "qycompiler_log.h"

namespace qycompiler {

void qycompiler_splitlayer::local_layer_proc() {
  // The consumers read the input's own buffer: nothing to emit.
  QYLOG(2) << "layer id " << layer_id << " unkown layer process!";
}

void qycompiler_splitlayer::global_layer_proc() {
  // The chips whose consumers read the input's buffer have classes of
  // their own that emit nothing.
  QY_FATAL_NO_TRACE("unkown QY TPU");
}

bool qycompiler_splitlayer::need_alloc_global_memory(int tensor_id) {
  return net_graph->get_tensor_type(tensor_id) != QYNET_NEURON_SHAPE;
}

bool qycompiler_splitlayer::tensor_inference(int id) {
  const GraphEdge* in = net_graph->get_layer_input_edges(id).at(0);
  for (GraphEdge* out : net_graph->get_layer_output_edges(id)) {
    out->param = in->param;
    out->param.const_flag = 0;
    if (in->is_coeff()) out->set_type(QYNET_NEURON);
  }
  return true;
}

static std::shared_ptr<qycompiler_layer> Creator_qycompiler_splitLayer() {
  return std::make_shared<qycompiler_splitlayer>();
}

REGISTER_QYCOMPILER_LAYER(UNKNOWN_ARCH, QYNET_SPLIT, Creator_qycompiler_splitLayer);

}  // namespace qycompiler
