// Rules that drop layers whose only purpose is to give an operand the shape
// of another, fold constant fills into their consumers and turn a
// nearest-neighbour interpolation by an integer factor into an upsample.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "binary_op_codes.h"
#include "graph/graph_internal.h"
#include "graph/qycompiler_basics.h"
#include "optimizer/rewrites/inner_filters.h"
#include "qycompiler_log.h"
#include "qycompiler_utils.h"

namespace qycompiler {

namespace {

// The PyTorch nearest-neighbour mode of INTERP.
constexpr int kTorchNearest = 5;

bool is_fill_dtype(int dtype) { return dtype == DTYPE_FP32 || dtype == DTYPE_INT32; }

// Height and width as the group layouts read them: dim 2 (1 below three
// dims) and the product of the dims from 3 on.
void height_width(const GraphEdge* t, int64_t* h, int64_t* w) {
  const int dims = t->param.dims;
  *h = dims > 2 ? t->param.shape[2] : 1;
  *w = 1;
  for (int i = 3; i < dims; ++i) *w *= t->param.shape[i];
}

// The fill's value word as the float the select record holds.
float fill_value_as_float(const constant_fill_layer_param& p) {
  if (p.dtype == DTYPE_INT32) return static_cast<float>(static_cast<int32_t>(p.value));
  float f;
  std::memcpy(&f, &p.value, sizeof(f));
  return f;
}

}  // namespace

bool qy_filter_dynamic_tile(Graph* /*graph*/, GraphNode* layer) {
  if (!layer->is(QYNET_TILE) || layer->ins.size() != 2) return false;
  GraphEdge* counts = layer->ins[1];
  GraphNode* holder = counts->in;
  if (holder == nullptr || !holder->is(QYNET_SHAPE_CONST) || holder->ins.empty()) return false;
  const GraphEdge* stored = holder->ins[0];
  tile_layer_param& p = layer->param.layer_param_u.tile_param;
  // The record holds eight counts.
  if (!stored->has_host_data() || stored->param.host_mem.mem_size() > sizeof(p.tile_coeff))
    return false;
  stored->mem_copyto(p.tile_coeff);
  p.coeff_is_fixed = 1;
  layer->remove_input(1);
  return true;
}

bool qy_filter_tile_binary(Graph* graph, GraphNode* layer) {
  if (!layer->is(QYNET_TILE) || layer->ins.size() != 1 || layer->outs.size() != 1) return false;
  GraphEdge* out = layer->outs[0];
  if (out->outs.size() != 1 || !out->outs[0]->is(QYNET_ELTWISE_BINARY)) return false;
  GraphNode* binary = out->outs[0];
  binary->param.layer_type = QYNET_BROADCAST_BINARY;
  binary->replace_input(out, layer->ins[0]);
  graph->delete_layer_with_inout(layer);
  return true;
}

bool qy_filter_broadcast_like(Graph* graph, GraphNode* layer) {
  if (!layer->is(QYNET_BROADCAST_LIKE) || layer->ins.size() != 2 || layer->outs.size() != 1)
    return false;
  GraphEdge* x = layer->ins[0];
  GraphEdge* y = layer->ins[1];
  GraphEdge* o = layer->outs[0];
  bool changed = false;
  const std::vector<GraphNode*> readers = o->outs;
  for (GraphNode* next_layer : readers) {
    if (!next_layer->is(QYNET_ELTWISE_BINARY)) continue;
    std::vector<GraphEdge*> next_ins;
    for (GraphEdge* t : next_layer->ins) {
      if (t != o) next_ins.push_back(t);
    }
    QY_ASSERT(next_ins.size() == 1, "next_layer ins size:%d should be 1",
              static_cast<int>(next_ins.size()));
    if (next_ins[0] != y) continue;
    next_layer->replace_input(o, x);
    next_layer->param.layer_type = QYNET_BROADCAST_BINARY;
    changed = true;
  }
  if (o->outs.empty()) {
    graph->delete_layer_with_inout(layer);
    return true;
  }
  return changed;
}

bool qy_filter_constant_fill(Graph* graph, GraphNode* layer) {
  if (!layer->is(QYNET_CONSTANT_FILL) || layer->ins.size() != 1 || layer->outs.size() != 1)
    return false;
  const constant_fill_layer_param const_param = layer->param.layer_param_u.constant_fill_param;
  if (!is_fill_dtype(const_param.dtype)) return false;
  GraphEdge* s = layer->ins[0];
  GraphEdge* o = layer->outs[0];
  bool changed = false;
  const std::vector<GraphNode*> readers = o->outs;
  for (GraphNode* next_layer : readers) {
    if (!next_layer->is(QYNET_CONST_BINARY)) continue;
    QY_ASSERT(const_param.dtype == next_layer->ins[0]->get_data_type(),
              "const_param data_type:%d and next_layer ins[0] data_shape:%d should be equal",
              const_param.dtype, next_layer->ins[0]->get_data_type());
    const const_binary_layer_param c = next_layer->param.layer_param_u.const_binary_param;
    uint32_t word = 0;
    if (const_param.dtype == DTYPE_FP32) {
      float a;
      std::memcpy(&a, &const_param.value, sizeof(a));
      float b = c.b_value;
      if (c.inversed) std::swap(a, b);
      const float r = shape_binary_func<float>(a, b, c.binary_op);
      std::memcpy(&word, &r, sizeof(r));
    } else {
      int a = static_cast<int32_t>(const_param.value);
      int b = float_to_int32_trunc(c.b_value);
      if (c.inversed) std::swap(a, b);
      const int r = shape_binary_func<int>(a, b, c.binary_op);
      std::memcpy(&word, &r, sizeof(r));
    }
    next_layer->param.layer_type = QYNET_CONSTANT_FILL;
    constant_fill_layer_param& f = next_layer->param.layer_param_u.constant_fill_param;
    f = constant_fill_layer_param();
    f.dtype = const_param.dtype;
    f.type_len = const_param.type_len;
    const size_t len = static_cast<size_t>(std::min(std::max(const_param.type_len, 0), 4));
    std::memcpy(&f.value, &word, len);
    next_layer->replace_input(o, s);
    changed = true;
  }
  if (!o->outs.empty()) return changed;
  graph->disable_output(s->name);
  layer->remove_input(s);
  QY_ASSERT(graph->delete_layer_with_inout(layer));
  graph->remove_disabled_outputs();
  return true;
}

bool qy_filter_select(Graph* graph, GraphNode* layer) {
  if (!layer->is(QYNET_SELECT) || layer->ins.size() <= 1 || layer->outs.empty()) return false;
  GraphEdge* out = layer->outs[0];
  const bool merges_only = std::all_of(out->outs.begin(), out->outs.end(),
                                       [](const GraphNode* c) { return c->is(QYNET_MERGE); });
  const bool from_host = std::all_of(layer->ins.begin(), layer->ins.end(), [](const GraphEdge* t) {
    return t->in != nullptr && t->in->is(QYNET_HOST2DEVICE) && !t->in->ins.empty();
  });
  if (layer->ins.size() == 3 && merges_only && from_host) {
    layer->param.layer_type = QYNET_SHAPE_SELECT;
    // Each tensor once: a tensor read twice is rewired in both places at
    // once, and its move may go with it.
    for (GraphEdge* t : distinct(layer->ins)) {
      GraphNode* h2d = t->in;
      layer->replace_input(t, h2d->ins[0]);
      if (t->outs.empty()) graph->delete_layer_with_inout(h2d);
    }
    out->set_type(QYNET_NEURON_SHAPE);
    return true;
  }

  select_layer_param& p = layer->param.layer_param_u.select_param;
  std::vector<GraphEdge*> kept = {layer->ins[0]};
  size_t cursor = 1;
  bool folded = false;
  auto fold = [&](int32_t* is_const, float* value) {
    if (*is_const != 0 || cursor >= layer->ins.size()) return;
    GraphEdge* t = layer->ins[cursor++];
    const GraphNode* fill = t->in;
    if (fill != nullptr && fill->is(QYNET_CONSTANT_FILL) &&
        (t->is(DTYPE_FP32) || t->is(DTYPE_INT32))) {
      *is_const = 1;
      *value = fill_value_as_float(fill->param.layer_param_u.constant_fill_param);
      folded = true;
    } else {
      kept.push_back(t);
    }
  };
  fold(&p.s0_is_const, &p.s0_value);
  fold(&p.s1_is_const, &p.s1_value);
  if (!folded) return false;
  const std::vector<GraphEdge*> old = layer->ins;
  for (GraphEdge* t : old) {
    if (std::find(kept.begin(), kept.end(), t) == kept.end()) layer->remove_input(t);
  }
  layer->ins = kept;
  return true;
}

bool qy_filter_interp_to_upsample(Graph* /*graph*/, GraphNode* layer) {
  if (!layer->is(QYNET_INTERP) || layer->ins.size() != 1 || layer->outs.empty()) return false;
  if (layer->param.layer_param_u.interp_param.platform_sp != kTorchNearest) return false;
  int64_t ih, iw, oh, ow;
  height_width(layer->ins[0], &ih, &iw);
  height_width(layer->outs[0], &oh, &ow);
  if (ih <= 0 || iw <= 0 || oh % ih != 0 || ow % iw != 0 || oh / ih != ow / iw) return false;
  const int64_t f = oh / ih;
  if (f == 1) {
    layer->param.layer_type = QYNET_IDENTITY;
  } else {
    layer->param.layer_type = QYNET_UPSAMPLE;
    layer->param.layer_param_u.upsample_param.size = static_cast<int32_t>(f);
  }
  return true;
}

}  // namespace qycompiler
