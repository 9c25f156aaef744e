#include "layers/eltwise/qycompiler_binaryshiftlayer.h"

#include <algorithm>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "../layer_local_slice.h"
#include "qycompiler_log.h"
#include "qycompiler_utils.h"

namespace qycompiler {

std::string qycompiler_binaryshiftlayer::get_specific_op(int id) {
  const int op = net_graph->get_layer_param(id).layer_param_u.binary_shift_param.binary_op;
  return get_binary_op_string(op) + qycompiler_layer::get_specific_op(id);
}

bool qycompiler_binaryshiftlayer::tensor_inference(int id) {
  const binary_shift_layer_param& lp =
      net_graph->get_layer_param(id).layer_param_u.binary_shift_param;
  std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  GraphEdge* out = net_graph->get_layer_output_edges(id).at(0);
  ins[0] = net_graph->insert_host2device_layer_for_input(ins[0], id);
  int shape[MAX_SHAPE_DIMS];
  std::copy(ins[0]->param.shape, ins[0]->param.shape + MAX_SHAPE_DIMS, shape);
  if (!lp.b_is_const) {
    QY_ASSERT(ins.size() >= 2, "layer_id:%d, ins.size():%d, a second input is needed", id,
              static_cast<int>(ins.size()));
    ins[1] = net_graph->insert_host2device_layer_for_input(ins[1], id);
    QY_ASSERT(ins[0]->param.dims == ins[1]->param.dims,
              "input a should have same dim with input b");
    for (int i = 0; i < ins[0]->param.dims; ++i) {
      const int a = ins[0]->param.shape[i], b = ins[1]->param.shape[i];
      if (a != b) {
        QY_ASSERT((ins[0]->param.shape[i] == 1) || (ins[1]->param.shape[i] == 1),
                  "broadcast, a_shape[%d]=%d and b_shape[%d] = %d, one of the input should have "
                  "shape 1",
                  i, a, i, b);
      }
      shape[i] = std::max(a, b);
    }
  }
  out->set_shape(shape, ins[0]->param.dims);
  return true;
}

void qycompiler_binaryshiftlayer::local_layer_proc() {
  const binary_shift_layer_param& lp = param->layer_param_u.binary_shift_param;
  const int a = in_tensors.at(0), out = out_tensors.at(0);
  get_tensor_slice_shape(net_graph, a, input_a_shape);
  input_a_offset = get_local_offset(time_step, a, ts_idx);
  output_offset = get_local_offset(time_step, out, ts_idx);
  input_dtype = net_graph->get_tensor_data_type(a);
  output_dtype = net_graph->get_tensor_data_type(out);
  if (!lp.b_is_const) {
    const int b = in_tensors.at(1);
    get_tensor_slice_shape(net_graph, b, input_b_shape);
    input_b_offset = get_local_offset(time_step, b, ts_idx);
    if (lp.b_dtype != net_graph->get_tensor_param(b).data_type) {
      assert_fail(
          "layer_param->layer_param_u.binary_shift_param.b_dtype == p_tensor_b_param->data_type",
          __FILE__, __LINE__, "b_dtype not equal to tensor b's dtype");
    }
  }
  imm_offset = std::max(get_local_buffer_addr(), 0);
  qytpu_forward_local();
}

// Code generation belongs to the chip class.
void qycompiler_binaryshiftlayer::global_layer_proc() { QY_ASSERT(0); }

int qycompiler_binaryshiftlayer::get_local_buffer_size(int layer_id,
                                                       const int** input_slice_shapes) {
  QY_ASSERT(0);
  return 0;
}

}  // namespace qycompiler
