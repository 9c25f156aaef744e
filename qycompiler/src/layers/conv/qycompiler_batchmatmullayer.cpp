/*
 * Infers the type and shape of a batched matrix product and prepares its operands for the
 * local-memory command. tensor_inference works on graph edges: the last two dimensions multiply as
 * matrices and those before them broadcast. local_layer_proc collects data types, local offsets
 * and operand shapes of the current slice into members, and calls qytpu_forward_local last, once
 * they are all set.
 */
#include "layers/conv/qycompiler_batchmatmullayer.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "cmd_gen/qycompiler_cmdgen_ctrl.h"
#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "../layer_local_slice.h"
#include "qycompiler_log.h"

namespace qycompiler {

bool qycompiler_batchmatmullayer::tensor_inference(int id) {
  std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  const std::vector<GraphEdge*> outs = net_graph->get_layer_output_edges(id);
  QY_ASSERT(ins.size() >= 2 && !outs.empty(),
            "layer_id:%d, a batch matmul needs two operands and an output", id);
  // An operand computed on the host (positions made from a size, as a rotary
  // embedding's) is read from device memory: it is copied there first.
  for (int k = 0; k < 2; ++k) ins[k] = net_graph->insert_host2device_layer_for_input(ins[k], id);
  const batch_matmul_layer_param& lp =
      net_graph->get_layer_param(id).layer_param_u.batch_matmul_param;
  // Only the element sizes are compared, so a signed and an unsigned 8-bit operand may be mixed.
  QY_ASSERT(get_type_len(ins[0]->get_data_type()) == get_type_len(ins[1]->get_data_type()),
            "layer_id:%d,input_edges ins[0] data_type:%d and ins[1] data_type:%d should be equal",
            id, ins[0]->get_data_type(), ins[1]->get_data_type());
  const DATA_TYPE_T d0 = ins[0]->get_data_type();
  const DATA_TYPE_T d1 = ins[1]->get_data_type();
  DATA_TYPE_T out_dtype = d0;
  // An 8-bit result is unsigned only when both operands are; a negative requant_mode replaces
  // either choice with 32-bit integers. Any other left type passes straight through to the output.
  if (d0 == DTYPE_INT8 || d0 == DTYPE_UINT8) {
    out_dtype = d0 == DTYPE_UINT8 && d1 == DTYPE_UINT8 ? DTYPE_UINT8 : DTYPE_INT8;
    if (lp.requant_mode < 0) out_dtype = DTYPE_INT32;
  }
  GraphEdge* out = outs[0];
  out->set_type(QYNET_NEURON);
  out->set_data_type(out_dtype);

  const int dims0 = ins[0]->get_shape_size();
  const int dims1 = ins[1]->get_shape_size();
  QY_ASSERT(dims0 >= 2 && dims1 >= 2, "layer_id:%d, operand dims %d and %d should be at least 2",
            id, dims0, dims1);
  const int dims = std::max(dims0, dims1);
  const int* s0 = ins[0]->param.shape;
  const int* s1 = ins[1]->param.shape;
  // The transpose flags swap these local copies only; the shapes stored on the edges stay as they
  // are.
  int in0_rows = s0[dims0 - 2], in0_cols = s0[dims0 - 1];
  int in1_rows = s1[dims1 - 2], in1_cols = s1[dims1 - 1];
  if (lp.L_trans) std::swap(in0_rows, in0_cols);
  if (lp.R_trans) std::swap(in1_rows, in1_cols);
  QY_ASSERT((in0_cols) == (in1_rows), "in0_cols=%d vs in1_rows=%d", in0_cols, in1_rows);
  int shape[8];
  // Batch dimensions are matched from the right, and a missing leading one counts as 1. For
  // [4,1,2,3] times [5,3,6], i=2 pairs 1 with 5 and i=3 pairs 4 with the missing one, giving
  // [4,5,2,6].
  for (int i = 2; i < dims; ++i) {
    const int p0 = dims0 - 1 - i;
    const int p1 = dims1 - 1 - i;
    const int dim0 = p0 < 0 ? 1 : s0[p0];
    const int dim1 = p1 < 0 ? 1 : s1[p1];
    // The condition is written as it is reported.
    // clang-format off
    QY_ASSERT(dim0 == dim1 || dim0==1 || dim1==1,
              "dim0:%d and dim1:%d should be equal or be equal to 1", dim0, dim1);
    // clang-format on
    shape[dims - 1 - i] = std::max(dim0, dim1);
  }
  shape[dims - 2] = in0_rows;
  shape[dims - 1] = in1_cols;
  out->set_shape(shape, dims);
  return true;
}

void qycompiler_batchmatmullayer::local_layer_proc() {
  const batch_matmul_layer_param& lp = param->layer_param_u.batch_matmul_param;
  const int left = in_tensors.at(0);
  const int right = in_tensors.at(1);
  const int out = out_tensors.at(0);
  left_dtype = net_graph->get_tensor_data_type(left);
  right_dtype = net_graph->get_tensor_data_type(right);
  output_dtype = net_graph->get_tensor_data_type(out);
  // Optional inputs follow the two operands, bias first and then the right zero point. The zero
  // point is thus input 2 without a bias and input 3 with one.
  int next = 2;
  bias_offset = 0;
  if (lp.has_bias) {
    bias_dtype = net_graph->get_tensor_data_type(in_tensors.at(next));
    bias_offset = get_local_offset(time_step, in_tensors.at(next), ts_idx);
    ++next;
  }
  // Only the 8-bit kernel reads a right zero point; a float layer's record
  // leaves the flag clear and brings no such input.
  if (lp.R_zp_is_const != 1 && next < static_cast<int>(in_tensors.size())) {
    right_zp_offset = get_local_offset(time_step, in_tensors.at(next), ts_idx);
  } else if (lp.R_zp_is_const != 1 && (left_dtype == DTYPE_INT8 || left_dtype == DTYPE_UINT8)) {
    QY_FATAL_NO_TRACE("%s: an 8-bit batch matmul without a constant right zero point has no "
                      "zero point input",
                      layer_label(net_graph, net_graph->get_layer_by_id(layer_id)).c_str());
  }
  left_offset = get_local_offset(time_step, left, ts_idx);
  right_offset = get_local_offset(time_step, right, ts_idx);
  output_offset = get_local_offset(time_step, out, ts_idx);
  // A negative address is replaced by offset 0.
  const int buffer = get_local_buffer_addr();
  imm_offset = buffer >= 0 ? buffer : 0;
  get_tensor_slice_shape(net_graph, left, left_shape);
  // A coefficient on the right is described by its tensor dimensions, while a computed right
  // operand is described by its current slice.
  if (net_graph->get_tensor_by_id(right)->is_coeff()) {
    net_graph->get_tensor_dim(right, right_shape, 4, false);
  } else {
    get_tensor_slice_shape(net_graph, right, right_shape);
  }
  qytpu_forward_local();
}

}  // namespace qycompiler
