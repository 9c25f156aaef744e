// Rules that fold per-channel affine layers (batch normalisation, scale)
// into the convolution before them, and constant arithmetic into a scale.
// On QY7102 the merged coefficients stay as extra inputs with the flags
// set; every other chip folds them into weights, bias or statistics.
#include <cmath>
#include <cstdio>
#include <iostream>

#include "graph/qycompiler_basics.h"
#include "optimizer/rewrites/inner_filters.h"
#include "optimizer/rewrites/inner_filters_coeff.h"
#include "qycompiler_log.h"
#include "qycompiler_net_config.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

namespace {

bool is_conv_or_conv3d(const GraphNode* l) { return l->is(QYNET_CONV) || l->is(QYNET_CONV3D); }

int conv_groups(const GraphNode* l) {
  return l->is(QYNET_CONV) ? l->param.layer_param_u.conv_param.groups
                           : l->param.layer_param_u.conv3d_param.groups;
}

uint8_t& conv_using_bias(GraphNode* l) {
  return l->is(QYNET_CONV) ? l->param.layer_param_u.conv_param.have_bias
                           : l->param.layer_param_u.conv3d_param.have_bias;
}

// The folds assume plain [oc][ic/groups][kernel] weights and a separate bias.
void check_plain_weight_layout(const GraphNode* layer) {
  const int is_conv = layer->is(QYNET_CONV) ? 1 : 0;
  const conv_layer_param& conv_param = layer->param.layer_param_u.conv_param;
  const int use_winograd = is_conv ? conv_param.use_winograd : 0;
  const int merge_weight_bias = is_conv ? conv_param.merge_weight_bias : 0;
  QY_ASSERT(2 != use_winograd,
            "use_winograd = is_conv? conv_param.use_winograd: 0. is_conv:%d, use_winograd "
            "shouldn't be 2\n",
            is_conv);
  QY_ASSERT(0 == merge_weight_bias,
            "is_conv? conv_param.merge_weight_bias: 0. is_conv:%d, merge_weight_bias:%d should be "
            "0\n",
            is_conv, merge_weight_bias);
}

// weight[oc][...] *= factor[oc] over the weight's oc channels.
void scale_weight_per_output_channel(const GraphNode* layer, GraphEdge* weight,
                                     const float* factor) {
  const int64_t g = layer->ins[0]->param.C() / conv_groups(layer);
  const int64_t n = weight->param.C();
  const int64_t k = static_cast<int64_t>(weight->param.H()) * weight->param.W();
  float* w = fold_values(weight, n * k * g);
  for (int64_t oc = 0; oc < n; ++oc) {
    for (int64_t i = 0; i < k * g; ++i) w[oc * k * g + i] *= factor[oc];
  }
}

void update_batchnorm_mergeto_conv_coeff(Graph* graph, GraphNode* layer) {
  check_plain_weight_layout(layer);
  QY_ASSERT(5 == layer->ins.size() || 4 == layer->ins.size(),
            "layer ins size:%d should be 4 or 5\n layer->ins = [in_tensor, mean, variance, scale, "
            "(scale_bias)]\n",
            static_cast<int>(layer->ins.size()));
  GraphEdge* variance = layer->remove_input(static_cast<int>(layer->ins.size()) - 1);
  GraphEdge* weight = own_coeff(graph, layer->ins[1], layer);
  QY_ASSERT(DTYPE_FP32 == weight->param.data_type, "weight data_type:%d should be DTYPE_FP32:0\n",
            weight->param.data_type);
  QY_ASSERT(DTYPE_FP32 == variance->param.data_type,
            "variance data_type:%d should be DTYPE_FP32:0\n", variance->param.data_type);
  QY_ASSERT(weight->param.shape[1] == variance->param.shape[1],
            "weight shape:%d should be equal to variance shape:%d\n", weight->param.shape[1],
            variance->param.shape[1]);
  const int n = weight->param.C();
  const float* var = fold_values(variance, n);
  scale_weight_per_output_channel(layer, weight, var);

  GraphEdge* mean = own_coeff(graph, layer->ins.back(), layer);
  if (layer->ins.size() == 3) {
    // No bias yet: the scaled mean is the bias, under its own name.
    float* m = fold_values(mean, n);
    for (int c = 0; c < n; ++c) m[c] = var[c] * m[c];
  } else {
    layer->remove_input(mean);
    GraphEdge* bias = own_coeff(graph, layer->ins[2], layer);
    QY_ASSERT(bias->param.C() == mean->param.C(),
              "bias param.C:%d should be equal to mean param.C:%d. C: return dims>1?shape[1]:1\n",
              bias->param.C(), mean->param.C());
    const float* m = fold_values(mean, n);
    float* b = fold_values(bias, n);
    for (int c = 0; c < n; ++c) b[c] = (m[c] + b[c]) * var[c];
    release_if_unused(graph, mean);
  }
  conv_using_bias(layer) = 1;
  std::cout << "id:" << variance->id << " name:" << variance->name
            << " outnum:" << variance->outs.size()
            << " out:" << (variance->outs.empty() ? -1 : variance->outs[0]->id) << std::endl;
  release_if_unused(graph, variance);
  layer->param.if_batchnorm = 0;
}

void update_scale_mergeto_conv_coeff(Graph* graph, GraphNode* layer) {
  check_plain_weight_layout(layer);
  const int count = static_cast<int>(layer->ins.size());
  QY_ASSERT(5 == layer->ins.size() || 4 == layer->ins.size() || 3 == layer->ins.size(),
            "layer ins size:%d should be 4 or 5 or 3\n layer->ins = [in_tensor, weight, (bias), "
            "scale (scale_bias)]\n",
            count);
  const int k = layer->param.if_scale_bias ? count - 2 : count - 1;
  GraphEdge* scale = layer->remove_input(k);
  const bool has_bias = conv_using_bias(layer) != 0;
  GraphEdge* weight = own_coeff(graph, layer->ins[1], layer);
  QY_ASSERT(DTYPE_FP32 == weight->param.data_type, "weight data_type:%d should be DTYPE_FP32:0\n",
            weight->param.data_type);
  QY_ASSERT(DTYPE_FP32 == scale->param.data_type, "scale data_type:%d should be DTYPE_FP32:0\n",
            scale->param.data_type);
  QY_ASSERT(weight->param.C() == scale->param.C(),
            "weight param.C:%d should be equal to scale param.C:%d. C: return dims>1?shape[1]:1\n",
            weight->param.C(), scale->param.C());
  const int n = weight->param.C();
  const float* s = fold_values(scale, n);
  scale_weight_per_output_channel(layer, weight, s);

  if (has_bias) {
    GraphEdge* bias = own_coeff(graph, layer->ins[2], layer);
    QY_ASSERT(bias->param.C() == scale->param.C(),
              "bias param.C:%d should be equal to scale param.C:%d. C: return dims>1?shape[1]:1\n",
              bias->param.C(), scale->param.C());
    float* b = fold_values(bias, n);
    if (layer->param.if_scale_bias) {
      GraphEdge* scale_bias = layer->remove_input(static_cast<int>(layer->ins.size()) - 1);
      QY_ASSERT(bias->param.C() == scale_bias->param.C(),
                "bias param.C:%d should be equal to scale_bias param.C:%d. C: return "
                "dims>1?shape[1]:1\n",
                bias->param.C(), scale_bias->param.C());
      const float* sb = fold_values(scale_bias, n);
      for (int c = 0; c < n; ++c) b[c] = s[c] * b[c] + sb[c];
      release_if_unused(graph, scale_bias);
      layer->param.if_scale_bias = 0;
    } else {
      for (int c = 0; c < n; ++c) b[c] = s[c] * b[c];
    }
  }
  // Without a bias of its own a scale bias, when there is one, is now the
  // convolution's bias; the flag says a bias input exists only when it does.
  if (layer->ins.size() >= 3) conv_using_bias(layer) = 1;
  release_if_unused(graph, scale);
  layer->param.if_scale = 0;
}

// The reciprocal stand-ins of near-zero products: a product of +-1e-20
// pairs with a mean shift of +-1e20 times the scale bias.
constexpr double kTinyProduct = 1e-6;

void update_scale_mergeto_batchnorm_coeff(Graph* graph, GraphNode* layer) {
  QY_ASSERT(5 == layer->ins.size() || 4 == layer->ins.size(),
            "layer ins size:%d should be 4 or 5\n layer->ins = [in_tensor, mean, variance, scale, "
            "(scale_bias)]\n",
            static_cast<int>(layer->ins.size()));
  GraphEdge* mean = own_coeff(graph, layer->ins[1], layer);
  GraphEdge* variance = own_coeff(graph, layer->ins[2], layer);
  GraphEdge* scale = layer->remove_input(3);
  const int n = mean->param.C();
  QY_ASSERT(DTYPE_FP32 == mean->param.data_type, "mean data_type:%d should be DTYPE_FP32:0\n",
            mean->param.data_type);
  QY_ASSERT(DTYPE_FP32 == scale->param.data_type, "scale data_type:%d should be DTYPE_FP32:0\n",
            scale->param.data_type);
  QY_ASSERT(mean->param.C() == scale->param.C(),
            "mean param.C:%d should be equal to scale param.C:%d. C: return dims>1?shape[1]:1\n",
            mean->param.C(), scale->param.C());
  float* m = fold_values(mean, n);
  float* v = fold_values(variance, n);
  const float* s = fold_values(scale, n);
  if (layer->param.if_scale_bias) {
    GraphEdge* scale_bias = layer->remove_input(static_cast<int>(layer->ins.size()) - 1);
    QY_ASSERT(DTYPE_FP32 == scale_bias->param.data_type,
              "scale_bias data_type:%d should be DTYPE_FP32:0\n", scale_bias->param.data_type);
    QY_ASSERT(mean->param.C() == scale_bias->param.C(),
              "mean param.C:%d should be equal to scale_bias param.C:%d. C: return "
              "dims>1?shape[1]:1\n",
              mean->param.C(), scale_bias->param.C());
    const float* sb = fold_values(scale_bias, n);
    for (int c = 0; c < n; ++c) {
      const float f = v[c] * s[c];
      if (std::fabs(static_cast<double>(f)) > kTinyProduct) {
        m[c] = sb[c] / f + m[c];
      } else {
        const double big = f >= 0 ? 1e20 : -1e20;  // a NaN product takes -1e20
        m[c] = static_cast<float>(big * sb[c] + m[c]);
      }
    }
    release_if_unused(graph, scale_bias);
    layer->param.if_scale_bias = 0;
  }
  for (int c = 0; c < n; ++c) {
    const float f = v[c] * s[c];
    if (std::fabs(static_cast<double>(f)) > kTinyProduct) {
      v[c] = f;
    } else {
      v[c] = f >= 0 ? 1e-20f : -1e-20f;
    }
  }
  release_if_unused(graph, scale);
  layer->param.if_scale = 0;
}

}  // namespace

bool qy_filter_merge_weight(Graph* graph, GraphNode* layer) {
  if (!conv_batchnorm_scale_layer_optimize) return false;
  const bool is_scale = layer->is(QYNET_SCALE);
  const bool is_batchnorm = layer->is(QYNET_BATCHNORM);
  if (!is_scale && !is_batchnorm) return false;
  // merge_layer_to_pre takes over constant inputs only.
  if (!extra_inputs_are_coeffs(layer) || layer->outs.size() != 1) return false;
  const bool fold = graph->chip().folds_bn_scale_into_coeffs();
  for (GraphEdge* t : layer->ins) {
    if (t->outs.size() != 1 || t->get_data_type() != DTYPE_FP32) continue;
    GraphNode* p = t->in;
    if (p == nullptr || p->param.if_relu) continue;
    if (!p->is(QYNET_BATCHNORM) && !is_conv_or_conv3d(p)) continue;

    if (is_scale && !p->param.if_scale &&
        layer->param.layer_param_u.scale_param.shape_axis_num == 1) {
      const scale_layer_param& sp = layer->param.layer_param_u.scale_param;
      p->param.if_scale = 1;
      p->param.if_scale_bias = layer->ins.size() > 2 ? 1 : 0;
      p->param.if_relu = layer->param.if_relu;
      if (p->is(QYNET_BATCHNORM)) {
        batchnorm_layer_param& bp = p->param.layer_param_u.batchnorm_param;
        bp.if_activated = 1;
        bp.active_layer_type = QYNET_SCALE;
        bp.scale_axis = sp.shape_axis;
        bp.scale_axis_num = sp.shape_axis_num;
      } else if (p->is(QYNET_CONV)) {
        p->param.layer_param_u.conv_param.scale_axis = sp.shape_axis;
        p->param.layer_param_u.conv_param.scale_axis_num = sp.shape_axis_num;
      } else {
        p->param.layer_param_u.conv3d_param.scale_axis = sp.shape_axis;
        p->param.layer_param_u.conv3d_param.scale_axis_num = sp.shape_axis_num;
      }
      graph->merge_layer_to_pre(p, layer);
      if (fold) {
        if (p->is(QYNET_BATCHNORM)) {
          update_scale_mergeto_batchnorm_coeff(graph, p);
        } else {
          update_scale_mergeto_conv_coeff(graph, p);
        }
      }
      return true;
    }
    if (is_batchnorm && is_conv_or_conv3d(p) && !p->param.if_batchnorm) {
      p->param.if_batchnorm = 1;
      p->param.if_relu = layer->param.if_relu;
      if (layer->ins.size() > 1) layer->ins[1]->set_type(QYNET_COEFF);
      graph->merge_layer_to_pre(p, layer);
      if (fold) update_batchnorm_mergeto_conv_coeff(graph, p);
      return true;
    }
  }
  return false;
}

bool qy_filter_scale_fix8b_batchnorm(Graph* graph, GraphNode* layer) {
  if (!layer->is(QYNET_SCALE) || layer->ins.empty() || layer->outs.size() != 1) return false;
  GraphEdge* t = layer->ins[0];
  if (!is_int8(t->get_data_type()) || t->outs.size() != 1) return false;
  GraphNode* p = t->in;
  if (p == nullptr || !p->is(QYNET_BATCHNORM) || p->param.if_scale) return false;
  // The scale's constant inputs go first: the deletion takes one-input
  // layers only, and a computed scale input cannot simply be dropped.
  for (size_t i = 1; i < layer->ins.size(); ++i) {
    if (!layer->ins[i]->is_const() || layer->ins[i] == t) return false;
  }
  drop_const_inputs(graph, layer);
  return graph->delete_layer_with_ins(layer);
}

bool qy_filter_scale_constbinary(Graph* graph, GraphNode* layer) {
  if (!layer->is(QYNET_SCALE) || layer->ins.size() < 2) return false;
  GraphEdge* s = layer->ins[1];
  GraphEdge* t = layer->ins[0];
  if (!s->is_const() || s->get_data_type() != DTYPE_FP32) return false;
  if (t->get_data_type() != DTYPE_FP32 || t->outs.size() != 1) return false;
  GraphNode* p = t->in;
  if (p == nullptr || p->ins.size() != 1 || p->ins[0]->get_data_type() != DTYPE_FP32) return false;
  const const_binary_layer_param& cb = p->param.layer_param_u.const_binary_param;
  if (!p->is(QYNET_CONST_BINARY) || cb.inversed != 0 || p->param.if_relu) return false;
  const float v = cb.b_value;
  const int m = s->get_elem_num();

  if (cb.binary_op == BINARY_MUL) {
    // (x * v) * s == x * (v * s)
    if (!graph->delete_layer_with_outs(p)) return false;
    s = own_coeff(graph, s, layer);
    float* sv = fold_values(s, m);
    for (int i = 0; i < m; ++i) sv[i] = sv[i] * v;
    return true;
  }
  if (cb.binary_op != BINARY_ADD && cb.binary_op != BINARY_SUB) return false;
  // (x + w) * s + b == x * s + (w * s + b): the shift joins the next bias.
  if (layer->outs.size() != 1 || layer->outs[0]->outs.size() != 1) return false;
  GraphNode* next = layer->outs[0]->outs[0];
  if (next->ins.size() < 2 || next->ins[0]->get_data_type() != DTYPE_FP32) return false;
  if (layer->param.layer_param_u.scale_param.shape_axis_num != 1) return false;
  if (!next->is(QYNET_BIASADD)) return false;
  GraphEdge* bias = next->ins[1];
  if (!bias->is_const() || bias->get_data_type() != DTYPE_FP32 || bias->get_elem_num() < m)
    return false;
  const float w = cb.binary_op == BINARY_ADD ? v : -v;
  const float* sv = fold_values(s, m);
  float* bv = fold_values(own_coeff(graph, bias, next), m);
  for (int i = 0; i < m; ++i) bv[i] = w * sv[i] + bv[i];
  return graph->delete_layer_with_outs(p);
}

}  // namespace qycompiler
