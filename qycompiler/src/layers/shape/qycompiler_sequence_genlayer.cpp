#include "layers/shape/qycompiler_sequence_genlayer.h"

#include <memory>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/qycompiler_layer_factory.h"
#include "qycompiler_log.h"
#include "../shape_layer_util.h"

namespace qycompiler {

void qycompiler_sequence_genlayer::global_layer_proc() {
  // The chips with a generator have classes of their own.
  QY_FATAL_NO_TRACE("unkown QY TPU");
}

bool qycompiler_sequence_genlayer::need_alloc_global_memory(int tensor_id) {
  return net_graph->get_tensor_type(tensor_id) != QYNET_NEURON_SHAPE;
}

bool qycompiler_sequence_genlayer::tensor_inference(int id) {
  GraphEdge* in =
      net_graph->insert_device2host_layer_for_input(net_graph->get_layer_input_edges(id).at(0), id);
  QY_ASSERT(in->is(QYNET_NEURON_SHAPE) && in->param.dims == 1,
            "input for sequence gen must be neuron shape");
  const int dims = in->param.shape[0];
  const std::vector<int> shape = shape_layers::int_values(in, dims, id);
  GraphEdge* out = net_graph->get_layer_output_edges(id).at(0);
  const bool is_float =
      net_graph->get_layer_param(id).layer_param_u.sequence_gen_param.output_is_float;
  out->set_type(QYNET_NEURON);
  out->set_data_type(is_float ? DTYPE_FP32 : DTYPE_INT32);
  out->set_shape(shape.data(), dims);
  return true;
}

static std::shared_ptr<qycompiler_layer> Creator_qycompiler_sequence_genLayer() {
  return std::make_shared<qycompiler_sequence_genlayer>();
}

REGISTER_QYCOMPILER_LAYER(UNKNOWN_ARCH, QYNET_SEQUENCE_GEN, Creator_qycompiler_sequence_genLayer);

}  // namespace qycompiler
