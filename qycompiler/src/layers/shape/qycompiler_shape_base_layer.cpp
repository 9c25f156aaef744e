#include "layers/shape/qycompiler_shape_base_layer.h"

#include "graph/qycompiler_net_graph.h"

namespace qycompiler {

// Shape tensors live on the host.
bool qycompiler_shape_base_layer::need_alloc_global_memory(int tensor_id) {
  return net_graph->get_tensor_type(tensor_id) != QYNET_NEURON_SHAPE;
}

}  // namespace qycompiler
