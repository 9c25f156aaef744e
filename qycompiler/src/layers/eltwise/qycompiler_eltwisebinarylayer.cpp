/*
 * Combines two tensors of equal shape element by element. Inference places the operands, describes
 * the output, records which operands are coefficients and folds 32-bit data held on the host; a
 * layer with two constant inputs turns into a coefficient layer. The buffer size relies on the
 * recorded flags, so inference has to run first. The local step then collects offsets and one
 * slice shape for the chip's forward call.
 */
#include "layers/eltwise/qycompiler_eltwisebinarylayer.h"

#include <algorithm>
#include <vector>

#include "../binary_host_fold.h"
#include "../layer_local_slice.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

using namespace binary_fold;

std::string qycompiler_eltwisebinarylayer::get_specific_op(int id) {
  const int op = net_graph->get_layer_param(id).layer_param_u.eltwise_binary_param.binary_op;
  return get_binary_op_string(op) + qycompiler_layer::get_specific_op(id);
}

bool qycompiler_eltwisebinarylayer::tensor_inference(int id) {
  std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  // The condition is reported as written.
  // clang-format off
  QY_ASSERT(ins.size()==2, "layer_id:%d, ins.size():%d should be 2", id,
            static_cast<int>(ins.size()));
  // clang-format on
  GraphEdge* out = net_graph->get_layer_output_edges(id).at(0);
  eltwise_binary_layer_param& lp =
      net_graph->get_layer_param(id).layer_param_u.eltwise_binary_param;
  const DATA_TYPE_T t = ins[0]->get_data_type();
  // A false result finishes inference as a success, and the flags, shape and folding below are not
  // touched.
  if (!place_binary_operands(net_graph, id, ins, out, lp)) return true;
  GraphEdge* in0 = ins[0];
  GraphEdge* in1 = ins[1];
  // No broadcasting happens here: after placement both operands must agree in rank and in each
  // extent.
  QY_ASSERT(in0->param.dims == in1->param.dims, "dims0=%d, dims1=%d", in0->param.dims,
            in1->param.dims);
  for (int i = 0; i < in0->param.dims; ++i) {
    QY_ASSERT(in0->param.shape[i] == in1->param.shape[i], "shape0[%d]=%d, shape1[%d]=%d", i,
              in0->param.shape[i], i, in1->param.shape[i]);
  }
  out->set_type(QYNET_NEURON);
  out->set_shape(in0->param.shape, in0->param.dims);
  lp.a_is_coeff = in0->is_coeff();
  lp.b_is_coeff = in1->is_coeff();
  const bool foldable = t == DTYPE_INT32 || t == DTYPE_FP32;
  if (foldable && in0->has_host_data() && in1->has_host_data()) {
    // Comparisons store 0.0 and 1.0 as FP32, the output's type.
    if (t == DTYPE_INT32) {
      fold_binary<int>(in0, in1, lp.binary_op, out, out->get_data_type());
    } else {
      fold_binary<float>(in0, in1, lp.binary_op, out, DTYPE_FP32);
    }
  }
  // The folded data now stands for the layer, so its inputs are dropped and the output takes the
  // first input's tensor type in place of the neuron type set above. That type is read before the
  // inputs are removed.
  if (foldable && in0->is_const() && in1->is_const()) {
    const TENSOR_TYPE_T kind = in0->get_type();
    GraphNode* node = net_graph->get_layer_by_id(id);
    // The higher index goes first, so removing it cannot renumber the other input.
    node->remove_input(1);
    node->remove_input(0);
    net_graph->get_layer_param(id).layer_type = QYNET_COEFF_LAYER;
    out->set_type(kind);
  }
  return true;
}

int qycompiler_eltwisebinarylayer::get_local_buffer_size(int id, const int** shapes) {
  const std::vector<int> ins = net_graph->get_layer_input_tensors(id);
  // The condition is reported as written.
  // clang-format off
  QY_ASSERT(ins.size()==2, "layer_id:%d, ins.size():%d should be 2", id,
            static_cast<int>(ins.size()));
  // clang-format on
  const eltwise_binary_layer_param& lp =
      net_graph->get_layer_param(id).layer_param_u.eltwise_binary_param;
  // The first shape serves both operands, since inference requires them to be equal.
  const int n = shapes[0][0], c = shapes[0][1], h = shapes[0][2], w = shapes[0][3];
  const bool is_coeff[2] = {lp.a_is_coeff != 0, lp.b_is_coeff != 0};
  int size = 0;
  for (int k = 0; k < 2; ++k) {
    // An operand is rescaled into the buffer before the operation.
    if (is_coeff[k] || (lp.bottom_scale[k] == 1 && lp.rshift_num[k] == 0)) continue;
    const DATA_TYPE_T dt = net_graph->get_tensor_data_type(ins[k]);
    const int eu = chip().get_eu_num(dt);
    // Each rescaled operand adds its own space. With 64 NPUs and 64 units for an 8-bit type, a
    // 1x64x10x10 slice takes 1 * 1 * 2 * 64 * 1 = 128 bytes, so two such operands take 256.
    size +=
        n * ceiling_func(c, chip().get_npu_num()) * ceiling_func(h * w, eu) * eu * get_type_len(dt);
  }
  return size;
}

void qycompiler_eltwisebinarylayer::local_layer_proc() {
  const int a = in_tensors.at(0), b = in_tensors.at(1), out = out_tensors.at(0);
  input_a_offset = get_local_offset(time_step, a, ts_idx);
  input_b_offset = get_local_offset(time_step, b, ts_idx);
  output_offset = get_local_offset(time_step, out, ts_idx);
  // A negative address becomes offset 0.
  imm_offset = std::max(get_local_buffer_addr(), 0);
  get_tensor_slice_shape(net_graph, a, input_shape);
  qytpu_forward_local();
}

}  // namespace qycompiler
