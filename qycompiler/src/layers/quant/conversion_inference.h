// The shape rule and the local operands shared by the requantisation and
// dequantisation layers.
#ifndef QYCOMPILER_LAYERS_CONVERSION_INFERENCE_H_
#define QYCOMPILER_LAYERS_CONVERSION_INFERENCE_H_

#include <cstdint>

#include "../layer_local_slice.h"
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

// What a conversion layer of 32-bit integers (dequantisation to them,
// requantisation of them and of FP32) hands its chip class for the time
// step: the data types, the local offsets of input 0, output 0 and the
// per-channel coefficients (input 1), the scratch buffer's and input 0's
// slice shape.
template <typename Layer>
void read_conversion_local_operands(Layer* l, uint8_t per_channel) {
  const int in = l->in_tensors.at(0), out = l->out_tensors.at(0);
  l->input_dtype = l->net_graph->get_tensor_data_type(in);
  l->output_dtype = l->net_graph->get_tensor_data_type(out);
  l->input_offset = get_local_offset(l->time_step, in, l->ts_idx);
  l->output_offset = get_local_offset(l->time_step, out, l->ts_idx);
  l->is_perchannel = per_channel;
  l->coeff_offset =
      per_channel ? get_local_offset(l->time_step, l->in_tensors.at(1), l->ts_idx) : 0;
  const int buffer = l->get_local_buffer_addr();
  l->imm_offset = buffer >= 0 ? buffer : 0;
  get_tensor_slice_shape(l->net_graph, in, l->input_shape);
}

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_CONVERSION_INFERENCE_H_
