#include "layers/eltwise/qycompiler_broadcastbinarylayer.h"

#include <algorithm>
#include <vector>

#include "../binary_host_fold.h"
#include "../layer_local_slice.h"

namespace qycompiler {

using namespace binary_fold;

std::string qycompiler_broadcastbinarylayer::get_specific_op(int id) {
  const int op = net_graph->get_layer_param(id).layer_param_u.broadcast_binary_param.binary_op;
  return get_binary_op_string(op) + qycompiler_layer::get_specific_op(id);
}

bool qycompiler_broadcastbinarylayer::tensor_inference(int id) {
  std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  QY_ASSERT(ins.size() == 2, "layer_id:%d, ins.size():%d should be 2", id,
            static_cast<int>(ins.size()));
  GraphEdge* out = net_graph->get_layer_output_edges(id).at(0);
  eltwise_binary_layer_param& lp =
      net_graph->get_layer_param(id).layer_param_u.broadcast_binary_param;
  const DATA_TYPE_T t = ins[0]->get_data_type();
  if (!place_binary_operands(net_graph, id, ins, out, lp)) return true;
  out->set_type(QYNET_NEURON);
  // Right-aligned shapes, each dim the larger size; sizes that cannot
  // broadcast are kept here and refused by a host fold.
  const int d0 = ins[0]->param.dims, d1 = ins[1]->param.dims, n = std::max(d0, d1);
  int shape[MAX_SHAPE_DIMS];
  for (int i = 0; i < n; ++i) {
    const int i0 = i - (n - d0), i1 = i - (n - d1);
    shape[i] =
        std::max(i0 >= 0 ? ins[0]->param.shape[i0] : 1, i1 >= 0 ? ins[1]->param.shape[i1] : 1);
  }
  out->set_shape(shape, n);
  lp.a_is_coeff = ins[0]->is_coeff();
  lp.b_is_coeff = ins[1]->is_coeff();
  if (ins[0]->has_host_data() && ins[1]->has_host_data()) {
    if (t == DTYPE_INT32) {
      fold_binary<int>(ins[0], ins[1], lp.binary_op, out, out->get_data_type());
    } else if (t == DTYPE_FP32) {
      fold_binary<float>(ins[0], ins[1], lp.binary_op, out, DTYPE_FP32);
    }
  }
  return true;
}

namespace {
int bcast_relation(int a, int b) { return a == b ? 0 : (b < a ? 1 : -1); }
}  // namespace

bool qycompiler_broadcastbinarylayer::if_set_to_global_layer(int id) {
  const std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  if (ins.size() < 2) return !has_local_layer(id);
  const GraphEdge* a = ins[0];
  const GraphEdge* b = ins[1];
  if (a->param.dims != b->param.dims) return true;
  if (a->param.dims <= 4) return false;
  // The dynamic run's local control takes four axes at most; its global
  // one folds the rest.
  if (net_graph->dynamic()) return true;
  const int r = bcast_relation(a->param.shape[3], b->param.shape[3]);
  for (int i = 4; i < a->param.dims; ++i) {
    if (bcast_relation(a->param.shape[i], b->param.shape[i]) != r) return true;
  }
  return false;
}

void qycompiler_broadcastbinarylayer::local_layer_proc() {
  const int a = in_tensors.at(0), b = in_tensors.at(1), out = out_tensors.at(0);
  input_a_offset = get_local_offset(time_step, a, ts_idx);
  input_b_offset = get_local_offset(time_step, b, ts_idx);
  output_offset = get_local_offset(time_step, out, ts_idx);
  imm_offset = std::max(get_local_buffer_addr(), 0);
  get_tensor_slice_shape(net_graph, a, input_a_shape);
  get_tensor_slice_shape(net_graph, b, input_b_shape);
  qytpu_forward_local();
}

}  // namespace qycompiler
