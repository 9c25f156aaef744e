#include "layers/active/qycompiler_lutlayer.h"

#include <vector>

#include "../layer_local_slice.h"
#include "qycompiler_log.h"

namespace qycompiler {

bool qycompiler_lutlayer::tensor_inference(int id) {
  GraphNode* layer = net_graph->get_layer_by_id(id);
  QY_ASSERT((layer->ins.size()) == (2), "layer->ins.size()=%d vs 2=%d\n",
            static_cast<int>(layer->ins.size()), 2);
  const GraphEdge* in = layer->ins[0];
  const GraphEdge* table = layer->ins[1];
  GraphEdge* out = net_graph->get_layer_output_edges(id).at(0);
  out->set_type(QYNET_NEURON);
  out->set_data_type(table->get_data_type());
  out->set_shape(in->param.shape, in->param.dims);
  return true;
}

void qycompiler_lutlayer::local_layer_proc() {
  const int in = in_tensors.at(0), table = in_tensors.at(1), out = out_tensors.at(0);
  input_dtype = net_graph->get_tensor_data_type(in);
  table_dtype = net_graph->get_tensor_data_type(table);
  output_dtype = net_graph->get_tensor_data_type(out);
  input_offset = get_local_offset(time_step, in, ts_idx);
  output_offset = get_local_offset(time_step, out, ts_idx);
  const int buffer = get_local_buffer_addr();
  imm_offset = buffer >= 0 ? buffer : 0;
  table_len = static_cast<int>(net_graph->get_tensor_count(table));
  get_tensor_slice_shape(net_graph, in, input_shape);
  qytpu_forward_local();
}

}  // namespace qycompiler
