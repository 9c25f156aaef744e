// What the binary layers share, whether a chip serves them through the
// general layer or through the generic classes: the output data-type rule,
// the device-or-host decision and the host folds.
#ifndef QYCOMPILER_LAYERS_BINARY_HOST_FOLD_H_
#define QYCOMPILER_LAYERS_BINARY_HOST_FOLD_H_

#include <cstdint>
#include <string>
#include <vector>

#include "cmd_gen/qycompiler_cmdgen_ctrl.h"
#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "qycompiler_log.h"
#include "qycompiler_utils.h"

namespace qycompiler {
namespace binary_fold {

// Two operands stay on the device unless both are small host values.
inline bool computes_on_device(const std::vector<GraphEdge*>& ins) {
  const GraphEdge* a = ins[0];
  const GraphEdge* b = ins[1];
  if (a->is(DTYPE_INT32) && (a->get_elem_num() > 8 || b->get_elem_num() > 8)) return true;
  if (a->is_neuron() || b->is_neuron()) return true;
  return a->is_coeff() && b->is_coeff();
}

inline bool is_float_or_int32(DATA_TYPE_T t) {
  return t == DTYPE_FP32 || t == DTYPE_FP16 || t == DTYPE_BFP16 || t == DTYPE_INT32;
}

// An integer operand's scale of 0 is a builder's unset default (it knew no
// operand type): the kernels would multiply the operand by it, so it is 1.
inline void integer_scale_at_least_one(DATA_TYPE_T operand, int32_t& scale) {
  const bool is_float = operand == DTYPE_FP32 || operand == DTYPE_FP16 || operand == DTYPE_BFP16;
  if (!is_float && operand != DTYPE_UNKNOWN && scale == 0) scale = 1;
}

// Comparisons give FP32; other operations keep the input's type; narrow
// integer types keep the type the output was built with.
inline void set_binary_out_dtype(DATA_TYPE_T in_dtype, GraphEdge* out, int binary_op) {
  if (is_float_or_int32(in_dtype)) {
    out->set_data_type(is_logical_binary_op(binary_op) ? DTYPE_FP32 : in_dtype);
  }
  // One line naming the layer: the type is the caller's to declare.
  if (out->get_data_type() == DTYPE_UNKNOWN) {
    const std::string layer = out->in != nullptr ? layer_label(nullptr, out->in) : "a binary layer";
    QY_FATAL_NO_TRACE(
        "%s: output %s of a binary operation on %s data has no data type (ASSERT info: "
        "out->get_data_type()=%d vs DTYPE_UNKNOWN=%d); an 8- or 16-bit result keeps the type it "
        "was built with: declare the output's type where the layer is added",
        layer.c_str(), out->get_name().c_str(), get_data_type_string(in_dtype).c_str(),
        out->get_data_type(), DTYPE_UNKNOWN);
  }
}

// The start of the inference of a two-operand binary class: with both
// operands small host values the layer becomes a shape operation, inferred
// as one (false); otherwise the integer operands' scales are set, the output
// takes its type and both operands move to the device (true).
inline bool place_binary_operands(NetGraph* net, int id, std::vector<GraphEdge*>& ins,
                                  GraphEdge* out, eltwise_binary_layer_param& lp) {
  if (!computes_on_device(ins)) {
    // Small host operands: the operation becomes a shape operation.
    for (GraphEdge*& in : ins) in = net->insert_device2host_layer_for_input(in, id);
    net->get_layer_param(id).layer_type = QYNET_SHAPE_OP;
    net->layer_inference(id);
    return false;
  }
  for (int k = 0; k < 2; ++k) {
    integer_scale_at_least_one(ins[k]->get_data_type(), lp.bottom_scale[k]);
  }
  set_binary_out_dtype(ins[0]->get_data_type(), out, lp.binary_op);
  for (GraphEdge*& in : ins) in = net->insert_host2device_layer_for_input(in, id);
  return true;
}

// A ReLU merged into the layer that writes `out` (its limit, when above 0,
// an upper bound too) applies to the values the host computed for it, as
// the layer's own run applies it; a NaN stays NaN.
template <typename T>
void apply_merged_relu(GraphEdge* out) {
  const GraphNode* layer = out->in;
  if (layer == nullptr || !layer->param.if_relu) return;
  const float limit = layer->param.relu_upper_limit;
  T* y = static_cast<T*>(out->param.host_mem.data());
  const int64_t n = static_cast<int64_t>(out->param.host_mem.mem_size() / sizeof(T));
  for (int64_t i = 0; i < n; ++i) {
    if (y[i] < T(0)) y[i] = T(0);
    if (limit > 0 && static_cast<float>(y[i]) > limit) y[i] = static_cast<T>(limit);
  }
}

// out = a op b with numpy broadcasting, for operands with host data; shapes
// that cannot broadcast stop in broadcast_data before any element is read.
template <typename T>
void fold_binary(const GraphEdge* a, const GraphEdge* b, int binary_op, GraphEdge* out,
                 DATA_TYPE_T out_dtype) {
  out->param.host_mem.alloc(out->get_elem_num(), out_dtype);
  int out_shape[MAX_SHAPE_DIMS];
  broadcast_data<T>(static_cast<const T*>(a->param.host_mem.data()), a->param.shape, a->param.dims,
                    static_cast<const T*>(b->param.host_mem.data()), b->param.shape, b->param.dims,
                    binary_op, static_cast<T*>(out->param.host_mem.data()), out_shape);
  apply_merged_relu<T>(out);
}

// out = in op k (k op in when inversed) for an operand with host data; the
// constant is a 0-dimensional operand on its side of the operator.
template <typename T>
void fold_const_binary(const GraphEdge* in, T k, bool inversed, int binary_op, GraphEdge* out) {
  const int no_shape[1] = {1};
  const T* x = static_cast<const T*>(in->param.host_mem.data());
  T* y = static_cast<T*>(out->param.host_mem.data());
  int out_shape[MAX_SHAPE_DIMS];
  if (inversed) {
    broadcast_data<T>(&k, no_shape, 0, x, in->param.shape, in->param.dims, binary_op, y, out_shape);
  } else {
    broadcast_data<T>(x, in->param.shape, in->param.dims, &k, no_shape, 0, binary_op, y, out_shape);
  }
  apply_merged_relu<T>(out);
}

}  // namespace binary_fold
}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_BINARY_HOST_FOLD_H_
