// The shape rule shared by the per-channel affine layers (scale, batchnorm).
#ifndef QYCOMPILER_LAYERS_AFFINE_INFERENCE_H_
#define QYCOMPILER_LAYERS_AFFINE_INFERENCE_H_

#include <vector>

#include "graph/qycompiler_net_graph.h"
#include "qycompiler_log.h"

namespace qycompiler {

// Output 0 is a neuron of input 0's shape and type. The operands the local
// code reads unconditionally must be there: `needed` inputs at least.
inline bool infer_affine_output(NetGraph* graph, int id, size_t needed, const char* what) {
  const std::vector<GraphEdge*> ins = graph->get_layer_input_edges(id);
  QY_ASSERT(ins.size() >= needed, "layer_id:%d, ins.size():%d, %s needs %d inputs", id,
            static_cast<int>(ins.size()), what, static_cast<int>(needed));
  GraphEdge* out = graph->get_layer_output_edges(id).at(0);
  out->set_type(QYNET_NEURON);
  out->set_data_type(ins[0]->get_data_type());
  out->set_shape(ins[0]->param.shape, ins[0]->param.dims);
  return true;
}

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_AFFINE_INFERENCE_H_
