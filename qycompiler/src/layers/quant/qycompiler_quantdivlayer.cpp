#include "layers/quant/qycompiler_quantdivlayer.h"

#include <memory>

#include "graph/qycompiler_net_graph.h"
#include "layers/qycompiler_layer_factory.h"
#include "qycompiler_log.h"

namespace qycompiler {

bool qycompiler_quantdivlayer::tensor_inference(int id) {
  const quant_div_layer_param& lp = net_graph->get_layer_param(id).layer_param_u.quant_div_param;
  GraphEdge* in = net_graph->get_layer_input_edges(id).at(0);
  in = net_graph->insert_host2device_layer_for_input(in, id);
  GraphEdge* out = net_graph->get_layer_output_edges(id).at(0);
  out->set_type(QYNET_NEURON);
  out->set_data_type(static_cast<DATA_TYPE_T>(lp.out_dtype));
  out->set_shape(in->param.shape, in->param.dims);
  return true;
}

// Code generation belongs to the chip class.
void qycompiler_quantdivlayer::local_layer_proc() { QY_ASSERT(0); }
void qycompiler_quantdivlayer::global_layer_proc() { QY_ASSERT(0); }

static std::shared_ptr<qycompiler_layer> Creator_qycompiler_quantdivLayer() {
  return std::make_shared<qycompiler_quantdivlayer>();
}

REGISTER_QYCOMPILER_LAYER(UNKNOWN_ARCH, QYNET_QUANT_DIV, Creator_qycompiler_quantdivLayer);

}  // namespace qycompiler
