#include "layers/resize/qycompiler_interplayer.h"

#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "../layer_local_slice.h"
#include "qycompiler_log.h"

namespace qycompiler {

bool qycompiler_interplayer::tensor_inference(int id) {
  std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  const std::vector<GraphEdge*> outs = net_graph->get_layer_output_edges(id);
  QY_ASSERT(!ins.empty() && !outs.empty(),
            "layer_id:%d, an interpolation needs an input and an output", id);
  interp_layer_param& lp = net_graph->get_layer_param(id).layer_param_u.interp_param;
  GraphEdge* out = outs[0];
  out->set_type(QYNET_NEURON);
  out->set_data_type(ins[0]->get_data_type());
  if (lp.shape_is_fixed == 0) {
    // clang-format off
    QY_ASSERT(ins.size()==2);
    // clang-format on
    ins[1] = net_graph->insert_device2host_layer_for_input(ins[1], id);
    QY_ASSERT(ins[1]->get_data_type() == DTYPE_INT32);
    QY_ASSERT(ins[1]->param.dims == 1);
    const int count = ins[1]->param.shape[0];
    // The record holds eight entries.
    QY_ASSERT(count >= 0 && count <= 8, "layer_id:%d, a target shape of %d entries exceeds 8", id,
              count);
    QY_ASSERT(count == 0 || ins[1]->has_host_data(),
              "layer_id:%d, the target shape has no host values", id);
    for (int i = 0; i < count; ++i) lp.shape[i] = ins[1]->param.host_mem.int_data()[i];
    lp.shape_dims = count;
  }
  QY_ASSERT(lp.shape_dims >= 0 && lp.shape_dims <= 8, "layer_id:%d, shape_dims:%d is out of [0, 8]",
            id, lp.shape_dims);
  out->set_shape(lp.shape, lp.shape_dims);
  return true;
}

bool qycompiler_interplayer::if_set_to_global_layer(int id) {
  if (net_graph->get_layer_input_edges(id).at(0)->get_shape_size() < 5) {
    return !has_local_layer(id);
  }
  return true;
}

void qycompiler_interplayer::local_layer_proc() {
  const int in = in_tensors.at(0);
  const int out = out_tensors.at(0);
  net_graph->get_tensor_dim(in, input_shape, 4, false);
  net_graph->get_tensor_dim(out, output_shape, 4, false);
  input_shape[0] = net_graph->get_tensor_param(in).n_slice;
  output_shape[0] = net_graph->get_tensor_param(out).n_slice;
  input_dtype = net_graph->get_tensor_data_type(in);
  const int buffer = get_local_buffer_addr();
  imm_offset = buffer >= 0 ? buffer : 0;
  input_offset = get_local_offset(time_step, in, ts_idx);
  output_offset = get_local_offset(time_step, out, ts_idx);
  qytpu_forward_local();
}

}  // namespace qycompiler
