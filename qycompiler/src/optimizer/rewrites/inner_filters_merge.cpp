// Rules that fold a cheap layer after a heavy one into the heavy layer's
// record: bias additions, PReLU, requantisation, ReLU and multiply-shift.
#include "graph/qycompiler_basics.h"
#include "optimizer/rewrites/inner_filters.h"
#include "optimizer/rewrites/inner_filters_coeff.h"
#include "qycompiler_log.h"

namespace qycompiler {

namespace {

bool is_unsigned(DATA_TYPE_T t) {
  return t == DTYPE_UINT8 || t == DTYPE_UINT16 || t == DTYPE_UINT32;
}

// delete_layer_with_ins ends the process unless the layer has one input,
// read by it alone, and one output.
bool deletable_with_ins(const GraphNode* layer) {
  return layer->ins.size() == 1 && layer->outs.size() == 1 && layer->ins[0]->outs.size() == 1;
}

}  // namespace

bool qy_filter_biasadd(Graph* graph, GraphNode* layer) {
  if (!layer->is(QYNET_BIASADD) || layer->outs.size() != 1) return false;
  for (GraphEdge* t : layer->ins) {
    GraphNode* p = t->in;
    if (t->get_data_type() != DTYPE_FP32 || p == nullptr || p->param.if_relu) return false;
    if (t->outs.size() != 1) continue;
    if (p->is(QYNET_FC) && p->param.layer_param_u.fc_param.have_bias != 1) {
      if (!extra_inputs_are_coeffs(layer)) return false;
      p->param.layer_param_u.fc_param.have_bias = 1;
      graph->merge_layer_to_pre(p, layer);
      return true;
    }
    if ((p->is(QYNET_CONV) || p->is(QYNET_CONV3D)) && p->ins.size() <= 2) {
      if (!extra_inputs_are_coeffs(layer) || layer->ins.size() != 2) return false;
      graph->merge_layer_to_pre(p, layer);
      if (p->ins.size() > 2) p->ins[2]->set_type(QYNET_COEFF);
      if (p->is(QYNET_CONV)) {
        p->param.layer_param_u.conv_param.have_bias = 1;
      } else {
        p->param.layer_param_u.conv3d_param.have_bias = 1;
      }
      return true;
    }
    const const_binary_layer_param& cb = p->param.layer_param_u.const_binary_param;
    if (p->is(QYNET_CONST_BINARY) && p->ins.size() == 1 &&
        p->ins[0]->get_data_type() == DTYPE_FP32 && cb.inversed == 0 &&
        (cb.binary_op == BINARY_ADD || cb.binary_op == BINARY_SUB)) {
      // (x + v) + b == x + (b + v): the constant joins the bias.
      if (layer->ins.size() < 2 || !layer->ins[1]->is_const() ||
          layer->ins[1]->get_data_type() != DTYPE_FP32)
        return false;
      const float v = cb.binary_op == BINARY_ADD ? cb.b_value : -cb.b_value;
      if (!graph->delete_layer_with_outs(p)) return false;
      GraphEdge* bias = own_coeff(graph, layer->ins[1], layer);
      const int n = bias->get_elem_num();
      float* b = fold_values(bias, n);
      for (int i = 0; i < n; ++i) b[i] += v;
      return true;
    }
  }
  return false;
}

bool qy_filter_prelu(Graph* graph, GraphNode* layer) {
  if (!layer->is(QYNET_PRELU) || layer->outs.size() != 1 || !extra_inputs_are_coeffs(layer))
    return false;
  for (GraphEdge* t : layer->ins) {
    GraphNode* p = t->in;
    if (t->outs.size() != 1 || p == nullptr || !p->is(QYNET_FC)) continue;
    if (t->get_data_type() != DTYPE_FP32 || !p->can_merge_relu(0.0f)) continue;
    fc_layer_param& fc = p->param.layer_param_u.fc_param;
    const prelu_layer_param& pr = layer->param.layer_param_u.prelu_param;
    fc.if_activated = 1;
    fc.active_layer_type = QYNET_PRELU;
    fc.channel_shared = pr.channel_shared;
    fc.shared_slope = pr.shared_slope;
    graph->merge_layer_to_pre(p, layer);
    return true;
  }
  return false;
}

bool qy_filter_requant(Graph* graph, GraphNode* layer) {
  if (!layer->is(QYNET_INT32_REQUANT) || layer->ins.empty() || layer->outs.size() != 1)
    return false;
  GraphEdge* in = layer->ins[0];
  if (in->outs.size() != 1) return false;
  GraphNode* p = in->in;
  const int32_requant_layer_param& rq = layer->param.layer_param_u.int32_requant_param;
  if (p == nullptr || in->get_data_type() != DTYPE_INT32) return false;
  if (rq.out_dtype != DTYPE_INT8 && rq.out_dtype != DTYPE_UINT8) return false;

  if (p->is(QYNET_FC) && rq.is_perchannel == 0) {
    if (!extra_inputs_are_coeffs(layer)) return false;
    fc_layer_param& fc = p->param.layer_param_u.fc_param;
    fc.asymmetric = 1;
    fc.requant_mode = rq.mode;
    fc.mul_val = rq.mul_value;
    fc.shift_val = rq.shift_value;
    fc.offset_val = rq.offset_value;
    fc.round_mode = rq.round_mode;
    graph->merge_layer_to_pre(p, layer);
    return true;
  }
  if (p->is(QYNET_BATCH_MATMUL) && rq.is_perchannel == 0) {
    if (!extra_inputs_are_coeffs(layer)) return false;
    batch_matmul_layer_param& bm = p->param.layer_param_u.batch_matmul_param;
    bm.requant_mode = rq.mode;
    bm.reserved_i32 = rq.mul_value;  // the multiplier of the fused requantisation
    bm.shift_val = rq.shift_value;
    bm.offset_val = rq.offset_value;
    bm.reserved_tail = rq.round_mode;  // and its rounding mode
    graph->merge_layer_to_pre(p, layer);
    return true;
  }
  conv_layer_param& conv = p->param.layer_param_u.conv_param;
  // A ReLU the convolution applies to its sums has no place in the fused
  // kernels: the requantisation then stays a layer of its own.
  if (p->is(QYNET_CONV) && rq.is_perchannel != 0 && rq.mode == 2 && conv.requant_merged != 1 &&
      p->param.if_relu == 0) {
    // The per-channel coefficients move to the convolution.
    if (layer->ins.size() != 2) return false;
    conv.requant_merged = 1;
    conv.requant_round_mode = rq.round_mode;
    GraphEdge* coeffs = layer->remove_input(1);
    coeffs->set_type(QYNET_COEFF_ALIGN);
    p->add_input(coeffs, -1);
    QY_ASSERT(graph->delete_layer_with_ins(layer));
    return true;
  }
  return false;
}

bool qy_filter_fp_requant(Graph* graph, GraphNode* layer) {
  if (!layer->is(QYNET_FP32_REQUANT) || !deletable_with_ins(layer)) return false;
  GraphNode* p = layer->ins[0]->in;
  if (p == nullptr) return false;
  const fp32_requant_layer_param& rq = layer->param.layer_param_u.fp32_requant_param;
  if (rq.mode != 1 || rq.is_perchannel != 0) return false;
  if (p->is(QYNET_POOL) && p->param.layer_param_u.pool_param.quant_mode == 2) {
    pool_layer_param& pool = p->param.layer_param_u.pool_param;
    pool.quant_flag = 1;
    pool.out_dtype = layer->outs[0]->get_data_type();
    pool.quant_scale = rq.scale_value;
    pool.quant_offset = rq.offset_value;
    pool.round_mode = rq.round_mode;
  } else if (p->is(QYNET_POOL3D) && p->param.layer_param_u.pool3d_param.quant_mode == 2) {
    pool3d_layer_param& pool = p->param.layer_param_u.pool3d_param;
    pool.quant_flag = 1;
    pool.quant_scale = rq.scale_value;
    pool.quant_offset = rq.offset_value;
    pool.round_mode = rq.round_mode;
  } else {
    return false;
  }
  return graph->delete_layer_with_ins(layer);
}

bool qy_filter_relu(Graph* graph, GraphNode* layer) {
  if (!layer->is(QYNET_RELU)) return false;
  QY_ASSERT(layer->ins.size() == 1, "layer->ins.size: %d should be 1\n",
            static_cast<int>(layer->ins.size()));
  GraphEdge* t = layer->ins[0];
  GraphNode* p = t->in;
  if (p == nullptr || p->is(QYNET_SPLIT) || layer->outs.size() != 1) return false;
  const float limit = layer->param.relu_upper_limit;
  // An unsigned input is never negative: the ReLU can only clip nothing.
  const bool no_op = is_unsigned(t->get_data_type()) && limit <= 0 && t->outs.size() == 1;
  if (!no_op) {
    if (t->outs.size() != 1) return false;
    // A multiply-shift record has no ReLU (a fused one keeps only the
    // limit): the ReLU would be lost on a signed result.
    if (p->is(QYNET_MULSHIFT) || p->param.if_mulshift) return false;
    if (p->is(QYNET_CONCAT)) {
      for (GraphEdge* e : p->ins) {
        if (e->in == nullptr || e->outs.size() > 1 || !e->in->can_merge_relu(limit)) return false;
      }
      for (GraphEdge* e : p->ins) {
        graph->set_tensor_compare_ignored(e->in->outs[0]);
        graph->propagate_relu_val(e->in, layer);
      }
      // The producers rectify now: the ReLU goes, and the join's result is
      // its output. Kept, it would leave the join holding rectified values
      // under the unrectified tensor's name.
      return graph->delete_layer_with_ins(layer, true);
    } else if (p->can_merge_relu(limit)) {
      graph->propagate_relu_val(p, layer);
    } else {
      return false;
    }
  }
  return graph->delete_layer_with_ins(layer);
}

bool qy_filter_mulshift(Graph* graph, GraphNode* layer) {
  if (!layer->is(QYNET_MULSHIFT) || layer->ins.empty()) return false;
  GraphEdge* t = layer->ins[0];
  GraphNode* p = t->in;
  if (p == nullptr) return false;
  // A shared input would still be read unshifted by the others.
  if (!deletable_with_ins(layer)) return false;
  const int out_sign = layer->outs[0]->get_sign();
  const int in_sign = t->get_sign();
  if (!p->can_merge_mulshift()) return false;
  if (in_sign == 1 && out_sign == 0) p->param.imm_buffer_flag = 1;
  p->param.if_mulshift = 1;
  p->param.mul_val = layer->param.mul_val;
  p->param.rshift_num = layer->param.rshift_num;
  t->set_sign(out_sign);
  return graph->delete_layer_with_ins(layer);
}

bool qy_filter_eltwise_binary_biasadd(Graph*, GraphNode* layer) {
  if (!layer->is(QYNET_ELTWISE_BINARY) || layer->ins.size() < 2) return false;
  const GraphEdge* a = layer->ins[0];
  const GraphEdge* b = layer->ins[1];
  if (!b->is_coeff() || b->get_data_type() != DTYPE_FP32) return false;
  const int dims = a->param.dims;
  if (b->param.dims != dims || dims <= 1 || dims > 8) return false;
  if (b->param.shape[1] != a->param.shape[1]) return false;
  for (int i = 0; i < dims; ++i) {
    if (i != 1 && b->param.shape[i] != 1) return false;
  }
  const eltwise_binary_layer_param eb = layer->param.layer_param_u.eltwise_binary_param;
  if (eb.binary_op != BINARY_ADD) return false;
  // Retyped in place: the bias-add record shares the storage.
  layer->param.layer_type = QYNET_BIASADD;
  layer->param.layer_param_u.biasadd_param.bottom_coeff = eb.bottom_scale[0];
  layer->param.layer_param_u.biasadd_param.in_rshift_num = eb.rshift_num[0];
  return true;
}

}  // namespace qycompiler
