// Rules that remove layers which only hold or re-label data: constant
// holders, squeezes and expansions of coefficients, and reshape, squeeze and
// transpose chains that give back the shape or order they started from.
#include <algorithm>
#include <cstring>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "optimizer/rewrites/inner_filters.h"
#include "qycompiler_log.h"

namespace qycompiler {

namespace {

bool no_output_is_read(const GraphNode* layer) {
  return std::all_of(layer->outs.begin(), layer->outs.end(),
                     [](const GraphEdge* o) { return o->outs.empty(); });
}

// Leaves the consumer list of the shape input (the last input) and drops it.
void detach_last_input(GraphNode* layer) {
  GraphEdge* shape = layer->ins.back();
  layer->ins.pop_back();
  if (std::find(layer->ins.begin(), layer->ins.end(), shape) == layer->ins.end()) {
    shape->outs.erase(std::remove(shape->outs.begin(), shape->outs.end(), layer),
                      shape->outs.end());
  }
}

bool shape_from_const(const GraphNode* layer) {
  if (layer->ins.size() < 2) return false;
  const GraphNode* p = layer->ins[1]->in;
  return p != nullptr && p->is(QYNET_SHAPE_CONST);
}

// The readers of `out` read `in` instead; `out` goes on the black list and
// the layers left feeding nothing are removed.
void bypass(Graph* graph, GraphEdge* out, GraphEdge* in) {
  const std::vector<GraphNode*> readers = out->outs;
  for (GraphNode* r : readers) r->replace_input(out, in);
  graph->disable_output(out->name);
  graph->remove_disabled_outputs();
}

}  // namespace

bool qy_filter_shape_const(Graph* graph, GraphNode* layer) {
  if (!layer->is(QYNET_SHAPE_CONST) || layer->outs.empty()) return false;
  GraphEdge* out = layer->outs[0];
  if (out->outs.size() != 1 || !out->outs[0]->is(QYNET_HOST2DEVICE)) return false;
  // Removal takes the layer's inputs with it; it must own them alone.
  if (!can_delete_with_ins(layer)) return false;
  out->set_type(QYNET_COEFF);
  out->outs[0]->param.layer_type = QYNET_COEFF2NEURON;
  QY_ASSERT(graph->delete_layer_with_ins(layer), "layer is not deleted");
  return true;
}

bool qy_filter_coeff(Graph* graph, GraphNode* layer) {
  // A constant the net was built to return is no useless layer: it stays
  // for the model to write that output.
  for (const GraphEdge* out : layer->outs) {
    if (out->outs.empty() && graph->is_kept_output(out->name)) return false;
  }
  // The same for the device copy of such a constant, which took the name
  // of its input.
  if (layer->is(QYNET_COEFF2NEURON) && !layer->ins.empty() && !layer->outs.empty() &&
      layer->outs[0]->outs.empty() && graph->is_kept_output(layer->ins[0]->name))
    return false;
  if (layer->is(QYNET_COEFF_LAYER)) {
    return can_delete_with_ins(layer) && graph->delete_layer_with_ins(layer);
  }
  if ((layer->is(QYNET_SHAPE_CONST) || layer->is(QYNET_COEFF2NEURON)) && !layer->outs.empty() &&
      layer->outs[0]->outs.empty()) {
    return no_output_is_read(layer) && graph->delete_layer_with_inout(layer);
  }
  return qy_filter_shape_const(graph, layer);
}

bool qy_filter_coeff_squeeze_or_expand(Graph* graph, GraphNode* layer) {
  if (layer->ins.empty() || layer->outs.size() != 1) return false;
  GraphEdge* in = layer->ins[0];
  if (!in->is_coeff()) return false;
  // The coefficient is folded into this layer's output: other readers
  // would lose it.
  if (layer->ins.size() != 1 || in->outs.size() != 1) return false;
  if (GraphNode* p = in->in) {
    if (!can_delete_with_ins(p)) return false;
    graph->delete_layer_with_ins(p);
  }
  GraphEdge* out = layer->outs[0];
  out->set_type(in->param.tensor_type);
  out->param.host_mem = in->param.host_mem;
  return graph->delete_layer_with_ins(layer);
}

bool qy_filter_identity_squeeze_or_expand(Graph* graph, GraphNode* layer) {
  if (layer->ins.empty() || layer->outs.empty()) return false;
  GraphEdge* in = layer->ins[0];
  GraphNode* prev = in->in;
  if (prev == nullptr || prev->ins.empty() || !prev->is_reshape() || prev->is(QYNET_SHAPE_ASSIGN))
    return false;
  GraphEdge* pin = prev->ins[0];
  GraphEdge* out = layer->outs[0];
  if (!tensor_param_has_same_shape(pin->param, out->param)) return false;
  if (!out->outs.empty()) {
    if (pin->in != nullptr) std::swap(pin->name, out->name);
    const std::vector<GraphNode*> readers = out->outs;
    for (GraphNode* r : readers) r->replace_input(out, pin);
    graph->disable_output(out->name);
  } else {
    layer->replace_input(in, pin);
    layer->param.layer_type = QYNET_IDENTITY;
    graph->disable_output(in->name);
  }
  graph->remove_disabled_outputs();
  return true;
}

bool qy_filter_identity_transpose(Graph* graph, GraphNode* layer) {
  if (layer->ins.size() != 1 || layer->outs.empty()) return false;
  GraphEdge* in = layer->ins[0];
  const int n = std::min(in->param.dims, 8);
  int* order = layer->param.layer_param_u.transpose_param.order;
  if (identical_order(order, n)) return graph->delete_layer_with_outs(layer);
  GraphNode* prev = in->in;
  if (in->outs.size() != 1 || prev == nullptr || prev->ins.size() > 1 ||
      !prev->is(QYNET_TRANSPOSE) || prev->ins.empty() || prev->ins[0]->param.dims != in->param.dims)
    return false;
  const int* prev_order = prev->param.layer_param_u.transpose_param.order;
  int composed[8];
  for (int i = 0; i < n; ++i) {
    // A malformed order cannot be composed.
    if (order[i] < 0 || order[i] >= n) return false;
    composed[i] = prev_order[order[i]];
  }
  std::copy(composed, composed + n, order);
  if (!graph->delete_layer_with_outs(prev)) return true;
  if (identical_order(order, n)) graph->delete_layer_with_outs(layer);
  return true;
}

bool qy_filter_reshape(Graph* graph, GraphNode* layer) {
  if (!layer->is(QYNET_RESHAPE) || layer->ins.empty() || layer->outs.empty()) return false;
  GraphEdge* in = layer->ins[0];
  if (in->outs.size() > 1) return false;
  const reshape_layer_param& r = layer->param.layer_param_u.reshape_param;
  const int used = std::min(std::max(r.new_shape_size, 0), 8);
  if (in->param.dims == r.new_shape_size) {
    bool same = true;
    for (int i = 0; i < used; ++i) {
      const int v = r.new_shape[i];
      same = same && (v == in->param.shape[i] || v == -1 || v == 0);
    }
    if (same) return can_delete_with_ins(layer) && graph->delete_layer_with_ins(layer);
  }
  GraphNode* prev = in->in;
  if (prev == nullptr) return false;
  GraphEdge* out = layer->outs[0];
  // A net output is not bypassed: its name would leave the model.
  if ((prev->is_reshape() || prev->is(QYNET_SHAPE_ASSIGN)) && !prev->ins.empty() &&
      !out->outs.empty() && tensor_param_has_same_shape(prev->ins[0]->param, out->param)) {
    bypass(graph, out, prev->ins[0]);
    return true;
  }
  if (prev->is(QYNET_RESHAPE) && used > 0) {
    int positive = 0;
    for (int i = 0; i < used; ++i) positive += r.new_shape[i] > 0;
    if (positive == used || (positive == used - 1 && r.new_shape[used - 1] == -1)) {
      return prev->ins.size() == 1 && graph->delete_layer_with_outs(prev);
    }
  }
  return false;
}

bool qy_filter_shape_reshape(Graph* graph, GraphNode* layer) {
  if (!layer->is(QYNET_SHAPE_RESHAPE) || !shape_from_const(layer) || layer->outs.empty())
    return false;
  GraphEdge* in = layer->ins[0];
  GraphEdge* out = layer->outs[0];
  if (tensor_param_has_same_shape(in->param, out->param)) {
    // The removal refuses a net output whose input feeds other layers:
    // tested before anything is detached.
    if (layer->ins.size() != 2 || layer->outs.size() != 1 ||
        (out->outs.empty() && in->outs.size() > 1))
      return false;
    detach_last_input(layer);
    QY_ASSERT(graph->delete_layer_with_outs(layer));
    return true;
  }
  GraphNode* prev = in->in;
  if (prev == nullptr || !prev->is(QYNET_SHAPE_RESHAPE) || !shape_from_const(prev) ||
      !tensor_param_has_same_shape(prev->ins[0]->param, out->param))
    return false;
  GraphEdge* pin = prev->ins[0];
  const std::vector<GraphNode*> readers = out->outs;
  for (GraphNode* r : readers) r->replace_input(out, pin);
  detach_last_input(layer);
  QY_ASSERT(graph->delete_layer_with_inout(layer));
  if (in->outs.empty()) {
    GraphNode* pre_layer = prev;
    detach_last_input(pre_layer);
    QY_ASSERT(graph->delete_layer_with_inout(pre_layer));
  }
  return true;
}

bool qy_try_to_make_shape_const(Graph* graph, GraphNode* layer) {
  return graph->try_to_make_shape_const_layer(layer);
}

}  // namespace qycompiler
