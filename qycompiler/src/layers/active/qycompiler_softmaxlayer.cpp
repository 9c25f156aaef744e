#include "layers/active/qycompiler_softmaxlayer.h"

#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "../layer_local_slice.h"
#include "qycompiler_log.h"

namespace qycompiler {

bool qycompiler_softmaxlayer::tensor_inference(int id) {
  // Host values (of the sizes alone) are moved to the device it runs on.
  const GraphEdge* in =
      net_graph->insert_host2device_layer_for_input(net_graph->get_layer_input_edges(id).at(0), id);
  GraphEdge* out = net_graph->get_layer_output_edges(id).at(0);
  out->set_type(QYNET_NEURON);
  out->set_data_type(DTYPE_FP32);
  out->set_shape(in->param.shape, in->param.dims);
  return true;
}

bool qycompiler_softmaxlayer::may_support_reorder(int id) {
  const softmax_layer_param& lp = net_graph->get_layer_param(id).layer_param_u.softmax_param;
  return lp.begin_axis == lp.end_axis;
}

void qycompiler_softmaxlayer::get_global_buffer_size(int id, intermedia_buf_info_st& info) {
  info = intermedia_buf_info_st();
  const int in = net_graph->get_layer_input_tensors(id).at(0);
  if (net_graph->get_tensor_global_store_mode(in) != STORE_MODE_4N) return;
  // 64 bits, the width of the request: a large tensor would wrap in 32.
  const uint64_t n = static_cast<uint64_t>(net_graph->get_tensor_nums(in));
  const uint64_t c = static_cast<uint64_t>(net_graph->get_tensor_channels(in));
  const uint64_t h = static_cast<uint64_t>(net_graph->get_tensor_height(in, GROUP_NORMAL));
  const uint64_t w = static_cast<uint64_t>(net_graph->get_tensor_width(in, GROUP_NORMAL));
  info.size = (n + 3) / 4 * c * h * w * 4;
}

void qycompiler_softmaxlayer::get_fix8b_store_mode_info(int layer_id,
                                                        fix8b_store_mode_layer_info_t* info) {
  // 8-bit input in 1N or 4N (1N preferred), no 8-bit output, output layout
  // independent of the input.
  *info = {2, 4, 0};
}

void qycompiler_softmaxlayer::local_layer_proc() {
  const int in = in_tensors.at(0);
  dtype = net_graph->get_tensor_data_type(in);
  int shape[4];
  get_tensor_slice_shape(net_graph, in, shape);
  n = shape[0];
  c = shape[1];
  h = shape[2];
  w = shape[3];
  input_offset = get_local_offset(time_step, in, ts_idx);
  output_offset = get_local_offset(time_step, out_tensors.at(0), ts_idx);
  const int buffer = get_local_buffer_addr();
  buffer_offset = buffer < 0 ? 0 : buffer;
  qytpu_forward_local();
}

}  // namespace qycompiler
