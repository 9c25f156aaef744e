#include "layers/movement/qycompiler_temporalshiftlayer.h"

#include <memory>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/qycompiler_layer_factory.h"
#include "qycompiler_log.h"

namespace qycompiler {

bool qycompiler_temporalshiftlayer::tensor_inference(int id) {
  const std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  GraphEdge* out = net_graph->get_layer_output_edges(id).at(0);
  const GraphEdge* in = net_graph->insert_host2device_layer_for_input(ins.at(0), id);
  out->set_type(QYNET_NEURON);
  out->set_data_type(in->get_data_type());
  out->set_shape(in->param.shape, in->param.dims);
  return false;
}

// Reaching either generator means the layer was not lowered.
void qycompiler_temporalshiftlayer::local_layer_proc() { QY_ASSERT(0); }

void qycompiler_temporalshiftlayer::global_layer_proc() { QY_ASSERT(0); }

static std::shared_ptr<qycompiler_layer> Creator_qycompiler_temporalshiftLayer() {
  return std::make_shared<qycompiler_temporalshiftlayer>();
}

REGISTER_QYCOMPILER_LAYER(UNKNOWN_ARCH, QYNET_TEMPORAL_SHIFT,
                          Creator_qycompiler_temporalshiftLayer);

}  // namespace qycompiler
