#include "layers/resize/qycompiler_upsamplelayer.h"

#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "../layer_local_slice.h"
#include "qycompiler_log.h"
#include "qycompiler_utils.h"

namespace qycompiler {

bool qycompiler_upsamplelayer::tensor_inference(int id) {
  const GraphEdge* in = net_graph->get_layer_input_edges(id).at(0);
  GraphEdge* out = net_graph->get_layer_output_edges(id).at(0);
  const int size = net_graph->get_layer_param(id).layer_param_u.upsample_param.size;
  out->set_data_type(in->get_data_type());
  out->set_type(QYNET_NEURON);
  const int dims = in->param.dims;
  int shape[MAX_SHAPE_DIMS];
  for (int i = 0; i < dims; ++i) shape[i] = i >= 2 ? in->param.shape[i] * size : in->param.shape[i];
  out->set_shape(shape, dims);
  return true;
}

// The local kernel handles n, c, h, w tensors only.
bool qycompiler_upsamplelayer::if_set_to_global_layer(int id) {
  if (net_graph->get_layer_input_edges(id).at(0)->param.dims >= 5) return true;
  return !has_local_layer(id);
}

void qycompiler_upsamplelayer::local_layer_proc() {
  const int in = in_tensors.at(0);
  const int out = out_tensors.at(0);
  int in_shape[4], out_shape[4];
  get_tensor_slice_shape(net_graph, in, in_shape);
  get_tensor_slice_shape(net_graph, out, out_shape);
  const int size = param->layer_param_u.upsample_param.size;
  const tensor_param& ip = net_graph->get_tensor_param(in);
  // A group's slice may reach past the tensor at either end: the local
  // extents count only the real rows (columns).
  if (is_h_split) {
    in_shape[2] =
        get_real_slice(net_graph->get_tensor_height(in, group_type), ip.h_idx, ip.h_slice);
    out_shape[2] = in_shape[2] * size;
  }
  if (is_w_split) {
    in_shape[3] = get_real_slice(net_graph->get_tensor_width(in, group_type), ip.w_idx, ip.w_slice);
    out_shape[3] = in_shape[3] * size;
  }
  input_n = in_shape[0];
  input_c = in_shape[1];
  input_h = in_shape[2];
  input_w = in_shape[3];
  output_n = out_shape[0];
  output_c = out_shape[1];
  output_h = out_shape[2];
  output_w = out_shape[3];
  input_dtype = net_graph->get_tensor_data_type(in);
  input_offset = get_local_offset(time_step, in, ts_idx);
  output_offset = get_local_offset(time_step, out, ts_idx);
  input_sign = net_graph->get_tensor_sign(in);
  qytpu_forward_local();
}

}  // namespace qycompiler
