#include "layers/movement/qycompiler_reorglayer.h"

#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "../layer_local_slice.h"
#include "qycompiler_log.h"

namespace qycompiler {

bool qycompiler_reorglayer::tensor_inference(int id) {
  const std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  const std::vector<GraphEdge*> outs = net_graph->get_layer_output_edges(id);
  QY_ASSERT(!ins.empty() && !outs.empty(), "layer_id:%d, a reorg needs an input and an output", id);
  const reorg_layer_param& lp = net_graph->get_layer_param(id).layer_param_u.reorg_param;
  const int s = lp.stride;
  QY_ASSERT(s > 0, "layer_id:%d, stride:%d should be positive", id, s);
  int in_shape[4];
  ins[0]->get_shape(in_shape, 4);
  int shape[4];
  shape[0] = in_shape[0];
  if (lp.reverse == 0) {
    shape[1] = in_shape[1] * s * s;
    shape[2] = in_shape[2] / s;
    shape[3] = in_shape[3] / s;
  } else {
    // The inverse of the forward mode keeps every element.
    shape[1] = in_shape[1] / (s * s);
    shape[2] = in_shape[2] * s;
    shape[3] = in_shape[3] * s;
  }
  GraphEdge* out = outs[0];
  out->set_shape(shape, 4);
  out->set_type(QYNET_NEURON);
  out->set_data_type(ins[0]->get_data_type());
  return true;
}

void qycompiler_reorglayer::local_layer_proc() {
  const int in = in_tensors.at(0);
  const int out = out_tensors.at(0);
  net_graph->get_tensor_dim(in, input_shape, 4, false);
  net_graph->get_tensor_dim(out, output_shape, 4, false);
  input_shape[0] = net_graph->get_tensor_param(in).n_slice;
  output_shape[0] = input_shape[0];
  // Outside counting the previous value stays when no buffer is kept.
  const int buffer = get_local_buffer_addr();
  if (buffer >= 0) imm_offset = buffer;
  input_offset = get_local_offset(time_step, in, ts_idx);
  output_offset = get_local_offset(time_step, out, ts_idx);
  input_dtype = net_graph->get_tensor_data_type(in);
  is_counting = count_only ? 1 : 0;
  qytpu_forward_local();
}

}  // namespace qycompiler
