#include "layers/eltwise/qycompiler_constbinarylayer.h"

#include <algorithm>
#include <vector>

#include "../binary_host_fold.h"
#include "../layer_local_slice.h"

namespace qycompiler {

using namespace binary_fold;

std::string qycompiler_constbinarylayer::get_specific_op(int id) {
  const const_binary_layer_param& lp =
      net_graph->get_layer_param(id).layer_param_u.const_binary_param;
  std::string text = get_binary_op_string(lp.binary_op);
  if (lp.inversed) text += "R";
  const std::vector<int> ins = net_graph->get_layer_input_tensors(id);
  const DATA_TYPE_T t = ins.empty() ? DTYPE_UNKNOWN : net_graph->get_tensor_data_type(ins[0]);
  if (t == DTYPE_FP32) text += std::to_string(lp.b_value);
  if (t == DTYPE_INT32) text += std::to_string(static_cast<int>(lp.b_value));
  return text + qycompiler_layer::get_specific_op(id);
}

bool qycompiler_constbinarylayer::tensor_inference(int id) {
  const const_binary_layer_param& lp =
      net_graph->get_layer_param(id).layer_param_u.const_binary_param;
  GraphEdge* in = net_graph->get_layer_input_edges(id).at(0);
  GraphEdge* out = net_graph->get_layer_output_edges(id).at(0);
  const DATA_TYPE_T t = in->get_data_type();
  integer_scale_at_least_one(t, net_graph->get_layer_param(id).layer_param_u.const_binary_param
                                    .bottom_scale[0]);
  set_binary_out_dtype(t, out, lp.binary_op);
  in = net_graph->insert_host2device_layer_for_input(in, id);
  out->set_type(QYNET_NEURON);
  out->set_shape(in->param.shape, in->param.dims);
  if (in->has_host_data() && (t == DTYPE_INT32 || t == DTYPE_FP32)) {
    out->param.host_mem.alloc(out->get_elem_num(), out->get_data_type());
    if (t == DTYPE_INT32) {
      // The constant is truncated toward zero.
      fold_const_binary<int>(in, static_cast<int>(lp.b_value), lp.inversed, lp.binary_op, out);
    } else {
      fold_const_binary<float>(in, lp.b_value, lp.inversed, lp.binary_op, out);
    }
  }
  return true;
}

void qycompiler_constbinarylayer::local_layer_proc() {
  const int in = in_tensors.at(0), out = out_tensors.at(0);
  input_offset = get_local_offset(time_step, in, ts_idx);
  output_offset = get_local_offset(time_step, out, ts_idx);
  imm_offset = std::max(get_local_buffer_addr(), 0);
  get_tensor_slice_shape(net_graph, in, input_shape);
  qytpu_forward_local();
}

}  // namespace qycompiler
