// Regions of element-wise-like layers over two-dimensional tensors (three
// for concatenation) get one more leading dimension, so that the former
// sizes land on the channel and height positions of the layer groups.
#include <algorithm>
#include <vector>

#include "graph/graph_internal.h"
#include "graph/qycompiler_net_graph.h"
#include "qycompiler_log.h"
#include "qycompiler_utils.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

namespace {

bool has_tensor(const std::vector<GraphEdge*>& v, const GraphEdge* t) {
  return std::find(v.begin(), v.end(), t) != v.end();
}

TensorSet next_expand_dim_edges(const GraphNode* layer, const GraphEdge* via) {
  if (layer == nullptr || layer->outs.empty()) return {};
  if (!layer->can_be_local() && !layer->is(QYNET_TILE)) return {};
  static constexpr layer_type kTypes[] = {
      QYNET_ELTWISE_BINARY, QYNET_ELTWISE, QYNET_CONST_BINARY, QYNET_BROADCAST_BINARY,
      QYNET_ACTIVE,         QYNET_REDUCE_FULL, QYNET_LUT,      QYNET_RELU,
      QYNET_PRELU,          QYNET_CONCAT,  QYNET_DTYPE_CONVERT, QYNET_TILE,
      QYNET_SELECT,         QYNET_BINARY_SHIFT};
  if (std::find(std::begin(kTypes), std::end(kTypes), layer->get_type()) == std::end(kTypes))
    return {};
  if (via != nullptr && !has_tensor(layer->ins, via) && !has_tensor(layer->outs, via)) return {};
  const layer_param_u_t& u = layer->param.layer_param_u;
  if (layer->is(QYNET_REDUCE_FULL) && u.reduce_full_param.keep_dims == 0 &&
      u.reduce_full_param.axis_num == 0)
    return {};
  if (layer->is(QYNET_PRELU) && u.prelu_param.channel_shared != 1) return {};
  if (layer->is(QYNET_TILE) &&
      (u.tile_param.coeff_is_fixed == 0 || layer->ins.empty() || layer->ins[0]->param.dims <= 1))
    return {};
  const bool concat = layer->is(QYNET_CONCAT);
  if (concat && !layer->ins.empty() &&
      TPUInfo::get_data_byte_size(layer->ins[0]->get_data_type()) == 4) {
    int h = 0, c = 0;
    for (const GraphEdge* t : layer->ins) {
      h = std::max(h, t->get_height(GROUP_NORMAL));
      c = std::max(c, t->get_channels());
    }
    if (static_cast<int64_t>(h) * c > 31) return {};
  }
  std::vector<GraphEdge*> cands;
  if (layer->is(QYNET_LUT)) {
    if (!layer->ins.empty()) cands.push_back(layer->ins[0]);
  } else {
    for (GraphEdge* t : layer->ins) {
      if (t->is_neuron()) cands.push_back(t);
    }
  }
  if (cands.empty()) return {};
  // An 8-bit tensor in 4N interleaves batch items: no dimension is added.
  const bool store_modes = layer->chip().has_store_modes();
  for (const GraphEdge* t : cands) {
    if (concat ? t->param.dims > 3 : t->param.dims != 2) return {};
    if (!concat && store_modes && get_type_len(t->get_data_type()) == 1) return {};
  }
  const GraphEdge* ref = via != nullptr ? via : cands[0];
  for (const GraphEdge* t : cands) {
    if (tensor_param_has_same_shape(t->param, ref->param)) continue;
    if (layer->is(QYNET_BROADCAST_BINARY) &&
        (t->get_elem_num() == 1 || ref->get_elem_num() == 1))
      continue;
    return {};
  }
  TensorSet result(cands.begin(), cands.end());
  result.insert(layer->outs[0]);
  if (via != nullptr) result.erase(const_cast<GraphEdge*>(via));
  return result;
}

tensor_param expanded(const GraphEdge* t) {
  tensor_param p(QYNET_NEURON, t->get_data_type());
  const int d = std::max(t->param.dims, 0);
  p.dims = d + 1;
  p.shape[0] = 1;
  std::copy(t->param.shape, t->param.shape + d, p.shape + 1);
  std::copy(p.shape, p.shape + 8, p.shape_dyn);
  return p;
}

void expand_coeff_dims(NetGraph* net, GraphEdge* tensor) {
  const std::vector<GraphNode*> consumers = tensor->outs;
  for (GraphNode* l : consumers) {
    const bool eltwise = l->is(QYNET_ELTWISE_BINARY);
    if (!eltwise && !l->is(QYNET_BROADCAST_BINARY) && !l->is(QYNET_BINARY_SHIFT) &&
        !l->is(QYNET_SCALE))
      continue;
    const std::vector<GraphEdge*> ins = l->ins;
    for (GraphEdge* c : ins) {
      if (c == tensor || !c->is_const()) continue;
      if (c->outs.size() > 1) c = net->clone_coeff_to_layer(c, l);
      if (eltwise) {
        c->set_type(QYNET_COEFF_NEURON);
        c->set_shape(tensor->param.shape, tensor->param.dims, false);
      } else {
        int shape[8];
        const int dims = expand_shape(c->param.shape, c->param.dims, 0, 1, shape);
        c->set_shape(shape, dims, false);
      }
    }
  }
}

}  // namespace

void NetGraph::expand_dim_op() {
  join_connected_regions(
      graph,
      [this](GraphNode* layer, LayerSet& layers, TensorSet& tensors) {
        get_connected_layers(layer, next_expand_dim_edges, layers, tensors);
      },
      [this](LayerSet& layers, TensorSet& tensors) { insert_expand_dim_op(layers, tensors); });
}

void NetGraph::insert_expand_dim_op(LayerSet& layers, TensorSet& tensors) {
  for (GraphEdge* edge : tensors) {
    QY_ASSERT(edge->param.dims < 4);
    if (edge->in == nullptr || layers.count(edge->in) == 0) {
      LayerSet to_layers;
      for (GraphNode* c : edge->outs) {
        if (layers.count(c)) to_layers.insert(c);
      }
      QY_ASSERT(to_layers.size() > 0);
      GraphEdge* t = graph->add_tensor(edge->name + "@expand_dims", expanded(edge));
      layer_param p(QYNET_EXPAND_DIM);
      p.layer_param_u.expand_dim_param.axis = 0;
      p.layer_param_u.expand_dim_param.ndims = 1;
      GraphNode* l = graph->add_layer(p, std::vector<GraphEdge*>{}, std::vector<GraphEdge*>{t});
      insert_layer_between(l, edge, to_layers);
      expand_coeff_dims(this, l->outs[0]);
    } else {
      LayerSet outside;
      for (GraphNode* c : edge->outs) {
        if (layers.count(c) == 0) outside.insert(c);
      }
      if (!outside.empty() || edge->outs.empty()) {
        GraphEdge* t = graph->add_tensor(edge->name + "@squeeze_dims", edge->param);
        layer_param p(QYNET_SQUEEZE_DIM);
        p.layer_param_u.squeeze_dim_param.axis_list[0] = 0;
        p.layer_param_u.squeeze_dim_param.axis_num = 1;
        GraphNode* l = graph->add_layer(p, std::vector<GraphEdge*>{}, std::vector<GraphEdge*>{t});
        insert_layer_between(l, edge, outside);
      }
      const tensor_param e = expanded(edge);
      edge->set_shape(e.shape, e.dims, false);
      expand_coeff_dims(this, edge);
    }
  }
  for (GraphNode* l : layers) {
    layer_param_u_t& u = l->param.layer_param_u;
    if (l->is(QYNET_REDUCE_FULL)) {
      const int n = std::min(std::max(u.reduce_full_param.axis_num, 0), 8);
      for (int i = 0; i < n; ++i) {
        if (u.reduce_full_param.axis_list[i] >= 0) ++u.reduce_full_param.axis_list[i];
      }
    } else if (l->is(QYNET_SCALE)) {
      if (u.scale_param.shape_axis >= 0) ++u.scale_param.shape_axis;
    } else if (l->is(QYNET_CONCAT)) {
      if (u.concat_param.concat_axis >= 0) ++u.concat_param.concat_axis;
      layer_inference(l->id);
    } else if (l->is(QYNET_TILE)) {
      int32_t* c = u.tile_param.tile_coeff;
      std::copy_backward(c, c + 7, c + 8);
      c[0] = 1;
    }
  }
}

}  // namespace qycompiler
