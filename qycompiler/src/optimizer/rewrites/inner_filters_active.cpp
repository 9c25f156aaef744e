// Rules that recognise activation functions spelled as chains of primitive
// layers and replace each chain by the one layer the chips run directly:
// parametric ReLU, hard-swish, SiLU, Mish, log-softmax and a softmax that
// reads 8-bit data with its dequantisation scale.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "binary_op_codes.h"
#include "graph/qycompiler_basics.h"
#include "optimizer/rewrites/inner_filters.h"
#include "qycompiler_log.h"
#include "qycompiler_utils.h"

namespace qycompiler {

namespace {

// Constants are matched bit for bit.
bool same_float(float a, float b) { return std::memcmp(&a, &b, sizeof(float)) == 0; }

bool is_const_binary(const GraphNode* l, int op, float value) {
  if (l == nullptr || !l->is(QYNET_CONST_BINARY)) return false;
  const const_binary_layer_param& p = l->param.layer_param_u.const_binary_param;
  return p.binary_op == op && same_float(p.b_value, value);
}

bool is_active(const GraphNode* l, int type) {
  return l != nullptr && l->is(QYNET_ACTIVE) &&
         l->param.layer_param_u.active_param.active_type == type;
}

bool is_eltwise_binary(const GraphNode* l, int op) {
  return l != nullptr && l->is(QYNET_ELTWISE_BINARY) &&
         l->param.layer_param_u.eltwise_binary_param.binary_op == op;
}

GraphNode* only_consumer(const GraphEdge* t) { return t->outs.size() == 1 ? t->outs[0] : nullptr; }

GraphNode* first_consumer(const GraphEdge* t) { return t->outs.empty() ? nullptr : t->outs[0]; }

bool reads(const GraphNode* l, const GraphEdge* t) {
  return std::find(l->ins.begin(), l->ins.end(), t) != l->ins.end();
}

// The float nearest to 1/6.
constexpr uint32_t kOneSixthBits = 0x3E2AAAABu;

float one_sixth() {
  float f;
  std::memcpy(&f, &kOneSixthBits, sizeof(f));
  return f;
}

// Slopes whose extents, aligned to the input's last axes, are 1 but on the
// input's axis 1, where they equal its channels.
bool slopes_along_channels(const GraphEdge* slope, const GraphEdge* x) {
  const int xd = x->param.dims, sd = slope->param.dims;
  if (xd < 2 || sd > xd) return false;
  for (int k = 0; k < sd; ++k) {
    const int axis = xd - sd + k, extent = slope->param.shape[k];
    if (extent != (axis == 1 ? x->param.shape[1] : 1) && extent != 1) return false;
  }
  return slope->get_elem_num() == x->param.shape[1];
}

}  // namespace

bool qy_filter_multilayers_to_prelu(Graph* graph, GraphNode* layer) {
  if (!layer->is(QYNET_RELU) || layer->ins.empty() || layer->outs.size() != 1) return false;
  // A clipped ReLU plus the negative branch is no PReLU.
  if (layer->param.relu_upper_limit > 0) return false;
  GraphEdge* x = layer->ins[0];
  GraphEdge* r = layer->outs[0];
  if (x->outs.size() != 2 || r->outs.size() != 1) return false;
  GraphNode* next1_layer = x->outs[0] == layer ? x->outs[1] : x->outs[0];
  if (!is_const_binary(next1_layer, BINARY_MIN, 0.0f) || next1_layer->outs.size() != 1)
    return false;
  GraphNode* next2_layer = first_consumer(next1_layer->outs[0]);
  if (next2_layer == nullptr || !next2_layer->is(QYNET_BINARY_SHIFT) ||
      next2_layer->param.layer_param_u.binary_shift_param.binary_op != BINARY_MUL ||
      next2_layer->ins.empty() || next2_layer->ins[0] != next1_layer->outs[0] ||
      next2_layer->outs.size() != 1)
    return false;
  GraphNode* next3_layer = first_consumer(next2_layer->outs[0]);
  if (!is_eltwise_binary(next3_layer, BINARY_ADD) || first_consumer(r) != next3_layer ||
      next3_layer->ins.size() != 2 || next3_layer->outs.size() != 1)
    return false;

  const binary_shift_layer_param shift = next2_layer->param.layer_param_u.binary_shift_param;
  // The chip's PReLU reads one slope per channel (axis 1): a product with
  // slopes along another axis (a two-axis input given a leading axis for
  // the layer groups) stays the three layers it is.
  if (shift.b_is_const == 0 &&
      (next2_layer->ins.size() < 2 || !slopes_along_channels(next2_layer->ins[1], x)))
    return false;
  layer->param.layer_type = QYNET_PRELU;
  prelu_layer_param& p = layer->param.layer_param_u.prelu_param;
  p.channel_shared = shift.b_is_const != 0;
  p.shared_slope = static_cast<float>(shift.b_const_val);
  p.rshift_bit = shift.rshift_num;

  next1_layer->remove_input(x);
  if (next2_layer->ins.size() > 1) layer->add_input(next2_layer->remove_input(1));
  next3_layer->remove_input(next3_layer->ins[0] == r ? next3_layer->ins[1] : next3_layer->ins[0]);
  QY_ASSERT(graph->delete_layer_with_ins(next3_layer));
  QY_ASSERT(graph->delete_layer_with_ins(next2_layer));
  QY_ASSERT(graph->delete_layer_with_inout(next1_layer));
  return true;
}

bool qy_filter_constbinary_to_hswish(Graph* graph, GraphNode* layer) {
  if (!is_const_binary(layer, BINARY_ADD, 3.0f) || layer->ins.size() != 1 ||
      layer->outs.size() != 1)
    return false;
  GraphEdge* x = layer->ins[0];
  if (x->outs.size() != 2) return false;
  GraphNode* clip = only_consumer(layer->outs[0]);
  if (clip == nullptr || !clip->is(QYNET_RELU) || !same_float(clip->param.relu_upper_limit, 6.0f) ||
      clip->outs.size() != 1)
    return false;
  GraphNode* mul = only_consumer(clip->outs[0]);
  if (!is_eltwise_binary(mul, BINARY_MUL) || mul->ins.size() != 2 || mul->outs.size() != 1)
    return false;
  const bool operands = (mul->ins[0] == clip->outs[0] && mul->ins[1] == x) ||
                        (mul->ins[1] == clip->outs[0] && mul->ins[0] == x);
  if (!operands) return false;
  GraphNode* div = only_consumer(mul->outs[0]);
  if (!is_const_binary(div, BINARY_MUL, one_sixth()) || div->outs.size() != 1) return false;

  layer->param.layer_type = QYNET_ACTIVE;
  layer->param.result_add = 0;
  layer->param.inplace_flag = 0;
  // min(max(x + c0, 0), c2) * x / c1
  active_layer_param& a = layer->param.layer_param_u.active_param;
  a = active_layer_param();
  a.active_type = ACTIVE_HSWISH;
  a.coeffs[0] = 3.0f;
  a.coeffs[1] = 6.0f;
  a.coeffs[2] = 6.0f;
  // The removals hand the clip on to the new layer; only the last layer's
  // own activation belongs to the result.
  const uint8_t if_relu = div->param.if_relu;
  const float upper = div->param.relu_upper_limit;

  mul->remove_input(x);
  QY_ASSERT(graph->delete_layer_with_ins(div, true));
  QY_ASSERT(graph->delete_layer_with_ins(mul));
  QY_ASSERT(graph->delete_layer_with_ins(clip, true));
  layer->param.if_relu = if_relu;
  layer->param.relu_upper_limit = upper;
  return true;
}

bool qy_filter_eltwisebinary_to_silu(Graph* graph, GraphNode* layer) {
  if (!is_eltwise_binary(layer, BINARY_MUL) || layer->ins.size() != 2) return false;
  for (const GraphEdge* t : layer->ins) {
    if (!t->is(DTYPE_FP32)) return false;
  }
  for (int i = 0; i < 2; ++i) {
    GraphEdge* x = layer->ins[i];
    GraphEdge* in_tensor_to_del = layer->ins[1 - i];
    GraphNode* sig = in_tensor_to_del->in;
    if (x->outs.size() != 2 || in_tensor_to_del->outs.size() != 1 || sig == nullptr ||
        !reads(sig, x) || std::find(x->outs.begin(), x->outs.end(), sig) == x->outs.end() ||
        !is_active(sig, ACTIVE_SIGMOID))
      continue;
    layer->param.layer_type = QYNET_ACTIVE;
    layer->param.layer_param_u = sig->param.layer_param_u;
    layer->param.layer_param_u.active_param.active_type = ACTIVE_SILU;
    layer->remove_input(in_tensor_to_del);
    QY_ASSERT(graph->delete_layer_with_inout(in_tensor_to_del->in));
    return true;
  }
  return false;
}

bool qy_filter_active_mish(Graph* graph, GraphNode* layer) {
  if (!is_active(layer, ACTIVE_SOFT_PLUS) || layer->ins.empty() || layer->outs.size() != 1)
    return false;
  GraphEdge* x = layer->ins[0];
  GraphEdge* old_out = layer->outs[0];
  // Past its threshold the soft-plus is x: x tanh(x) equals mish only where
  // tanh rounds to 1 in single precision (from about 9.01). A NaN threshold
  // is never passed.
  const active_layer_param& sp = layer->param.layer_param_u.active_param;
  if (old_out->outs.size() != 1 || !x->is(DTYPE_FP32) || !same_float(sp.coeffs[0], 1.0f) ||
      sp.coeffs[1] < 10.0f)
    return false;
  GraphNode* tanh = old_out->outs[0];
  if (!is_active(tanh, ACTIVE_TANH) || tanh->outs.size() != 1) return false;
  GraphNode* mul = only_consumer(tanh->outs[0]);
  if (!is_eltwise_binary(mul, BINARY_MUL) || mul->outs.size() != 1 ||
      std::find(x->outs.begin(), x->outs.end(), mul) == x->outs.end())
    return false;

  layer->param.layer_param_u.active_param.active_type = ACTIVE_MISH;
  mul->remove_input(x);
  GraphEdge* out = mul->remove_output(0);
  layer->replace_output(old_out, out);
  graph->delete_layer_with_inout(mul);
  graph->delete_layer_with_inout(tanh);
  return true;
}

bool qy_filter_dtype_convert_softmax(Graph* graph, GraphNode* layer) {
  if (!layer->is(QYNET_SOFTMAX) || layer->ins.empty()) return false;
  GraphNode* pre_layer = layer->ins[0]->in;
  if (pre_layer == nullptr || !pre_layer->is(QYNET_CONST_BINARY) ||
      pre_layer->param.layer_param_u.const_binary_param.binary_op != BINARY_MUL ||
      pre_layer->ins.size() != 1 || pre_layer->outs.size() != 1 ||
      pre_layer->outs[0]->outs.size() > 1)
    return false;
  GraphNode* prepre_layer = pre_layer->ins[0]->in;
  if (prepre_layer == nullptr || !prepre_layer->is(QYNET_DTYPE_CONVERT) ||
      prepre_layer->ins.size() != 1 || !is_int8(prepre_layer->ins[0]->param.data_type) ||
      prepre_layer->outs.size() != 1 || prepre_layer->outs[0]->outs.size() >= 2)
    return false;
  const float scale = pre_layer->param.layer_param_u.const_binary_param.b_value;
  QY_ASSERT(graph->delete_layer_with_outs(prepre_layer));
  QY_ASSERT(graph->delete_layer_with_outs(pre_layer));
  layer->param.layer_param_u.softmax_param.scale_val = scale;
  return true;
}

bool qy_filter_log_softmax(Graph* graph, GraphNode* layer) {
  if (!layer->is(QYNET_SOFTMAX) || layer->outs.size() != 1) return false;
  GraphNode* ln = only_consumer(layer->outs[0]);
  if (!is_active(ln, ACTIVE_LN) || ln->ins.size() != 1 || ln->outs.size() != 1) return false;
  softmax_layer_param& p = layer->param.layer_param_u.softmax_param;
  if (p.log == 1) return false;
  p.log = 1;
  graph->delete_layer_with_ins(ln);
  return true;
}

}  // namespace qycompiler
