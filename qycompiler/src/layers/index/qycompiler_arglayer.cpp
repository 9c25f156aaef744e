#include "layers/index/qycompiler_arglayer.h"

#include <vector>

#include "graph/qycompiler_net_graph.h"
#include "../layer_local_slice.h"
#include "qycompiler_log.h"
#include "qycompiler_utils.h"

namespace qycompiler {

bool qycompiler_arglayer::allow_data_split(int id, int dim) {
  // A negative axis counts from the input's last dimension.
  int axis = net_graph->get_layer_param(id).layer_param_u.arg_param.axis;
  if (axis < 0) axis += net_graph->get_layer_input_edges(id).at(0)->get_shape_size();
  return dim != axis;
}

bool qycompiler_arglayer::tensor_inference(int id) {
  const GraphNode* layer = net_graph->get_layer_by_id(id);
  // The conditions are reported as written.
  // clang-format off
  QY_ASSERT((layer->ins.size()) == (1), "layer->ins.size()=%d vs 1=%d",
            static_cast<int>(layer->ins.size()), 1);
  QY_ASSERT((layer->outs.size()) <= (2), "layer->outs.size()=%d vs 2=%d",
            static_cast<int>(layer->outs.size()), 2);
  const arg_layer_param& p = net_graph->get_layer_param(id).layer_param_u.arg_param;
  const GraphEdge* in_tensor = layer->ins[0];
  int axis = p.axis;
  if (axis < 0) axis += in_tensor->param.dims;
  QY_ASSERT((axis)>=(0) && (axis)<(in_tensor->param.dims), "axis=%d should in range [%d,%d)",
            axis, 0, in_tensor->param.dims);
  // clang-format on
  int shape[MAX_SHAPE_DIMS];
  for (int i = 0; i < in_tensor->param.dims; ++i) shape[i] = in_tensor->param.shape[i];
  shape[axis] = 1;
  for (GraphEdge* out : layer->outs) {
    out->set_type(QYNET_NEURON);
    out->set_data_type(in_tensor->get_data_type());
    out->set_shape(shape, in_tensor->param.dims);
  }
  layer->outs[0]->set_data_type(p.is_index_int32 ? DTYPE_INT32 : DTYPE_FP32);
  return true;
}

void qycompiler_arglayer::local_layer_proc() {
  const int in = in_tensors.at(0);
  two_outputs = out_tensors.size() == 2 ? 1 : 0;
  input_dtype = net_graph->get_tensor_data_type(in);
  input_offset = get_local_offset(time_step, in, ts_idx);
  values_offset = two_outputs ? get_local_offset(time_step, out_tensors[1], ts_idx) : -1;
  output_offset = get_local_offset(time_step, out_tensors.at(0), ts_idx);
  const int buffer = get_local_buffer_addr();
  imm_offset = buffer >= 0 ? buffer : 0;
  get_tensor_slice_shape(net_graph, in, input_shape);
  qytpu_forward_local();
}

}  // namespace qycompiler
