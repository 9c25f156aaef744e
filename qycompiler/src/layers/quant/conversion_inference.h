// The shape rule shared by the requantisation and dequantisation layers.
#ifndef QYCOMPILER_LAYERS_CONVERSION_INFERENCE_H_
#define QYCOMPILER_LAYERS_CONVERSION_INFERENCE_H_

#include "graph/qycompiler_net_graph.h"

namespace qycompiler {

// Input 0 is moved to the device first; output 0 keeps its kind and shape
// and takes `out_dtype`.
inline bool infer_converted_output(NetGraph* graph, int id, DATA_TYPE_T out_dtype) {
  GraphEdge* in = graph->get_layer_input_edges(id).at(0);
  in = graph->insert_host2device_layer_for_input(in, id);
  GraphEdge* out = graph->get_layer_output_edges(id).at(0);
  out->set_type(in->get_type());
  out->set_data_type(out_dtype);
  out->set_shape(in->param.shape, in->param.dims);
  return true;
}

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_CONVERSION_INFERENCE_H_
