/*
 * Infers a switch by giving each output the description of the data input, after the predicate has
 * been moved to the device.
 */
#include "layers/control/qycompiler_switchlayer.h"

#include <memory>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/qycompiler_layer_factory.h"
#include "qycompiler_log.h"

namespace qycompiler {

bool qycompiler_switchlayer::tensor_inference(int id) {
  const std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  QY_ASSERT(ins.size() >= 2, "layer_id:%d, a switch needs data and predicate inputs, has %d", id,
            static_cast<int>(ins.size()));
  // The predicate is read on the device.
  net_graph->insert_host2device_layer_for_input(ins[1], id);
  // The edges are fetched again because the insertion above may have changed the layer's inputs.
  const GraphEdge* data = net_graph->get_layer_input_edges(id)[0];
  for (GraphEdge* out : net_graph->get_layer_output_edges(id)) {
    // This copy must come first: it also brings the input's constant flag and type, which the next
    // two lines replace.
    out->param = data->param;
    out->param.const_flag = 0;
    out->set_type(data->is_coeff() ? QYNET_NEURON : data->get_type());
  }
  return true;
}

static std::shared_ptr<qycompiler_layer> Creator_qycompiler_switchLayer() {
  return std::make_shared<qycompiler_switchlayer>();
}

REGISTER_QYCOMPILER_LAYER(UNKNOWN_ARCH, QYNET_SWITCH, Creator_qycompiler_switchLayer);

}  // namespace qycompiler
