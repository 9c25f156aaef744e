// Rules over shape tensors: shapes, orders, split sizes and slice bounds
// known at compile time move into layer parameters, and shape computations
// move to where they cost less.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "layers/slice/qycompiler_splittflayer.h"
#include "optimizer/rewrites/inner_filters.h"
#include "optimizer/rewrites/inner_filters_coeff.h"
#include "qycompiler_log.h"

namespace qycompiler {

namespace {

bool from_shape_const(const GraphEdge* t) {
  return t->in != nullptr && t->in->is(QYNET_SHAPE_CONST);
}

// The int32 values of a shape tensor whose first extent is at most `cap`;
// false when they are missing or do not fit.
bool shape_values(const GraphEdge* t, int cap, std::vector<int32_t>& v) {
  // A tensor without dimensions counts as zero values. The values are copied out, so v stays good
  // when the caller drops the tensor.
  const int n = t->param.dims >= 1 ? t->param.shape[0] : 0;
  const HostMem& m = t->param.host_mem;
  if (n < 0 || n > cap || m.data_type() != DTYPE_INT32 || m.int_data() == nullptr ||
      m.mem_size() < static_cast<uint64_t>(n) * 4)
    return false;
  v.assign(m.int_data(), m.int_data() + n);
  return true;
}

// The first value of a one-element int32 constant.
bool first_value(const GraphEdge* t, int32_t& v) {
  const HostMem& m = t->param.host_mem;
  if (m.data_type() != DTYPE_INT32 || m.int_data() == nullptr || m.mem_size() < 4) return false;
  v = m.int_data()[0];
  return true;
}

// Drops a shape input; its SHAPE_CONST goes once nothing reads it.
void drop_shape_input(Graph* graph, GraphNode* layer, GraphEdge* t) {
  layer->remove_input(t);
  GraphNode* pre_layer = t->in;
  if (t->outs.empty() && pre_layer != nullptr && pre_layer->is(QYNET_SHAPE_CONST))
    graph->delete_layer_with_inout(pre_layer);
}

void zero_record(GraphNode* layer) {
  // The records of the layer types share layer_param_u, so after a change of type the old fields
  // would be read as parameters of the new one. Clear first, then fill in.
  std::memset(&layer->param.layer_param_u, 0, sizeof(layer->param.layer_param_u));
}

// A layer of `param` reading `in` that writes a new tensor `name` of `desc`.
GraphNode* add_single(Graph* graph, layer_param param, GraphEdge* in, const std::string& name,
                      const tensor_param& desc) {
  GraphEdge* out = graph->create_edge(name, desc);
  std::vector<GraphEdge*> ins;
  if (in != nullptr) ins.push_back(in);
  return graph->add_layer(param, ins, {out});
}

// The fill's one value, converted by the fill's data type.
bool fill_value(const constant_fill_layer_param& f, float& v) {
  const uint32_t w = f.value;
  switch (f.dtype) {
    case DTYPE_FP32:
      std::memcpy(&v, &w, 4);
      return true;
    case DTYPE_INT32:
      v = static_cast<float>(static_cast<int32_t>(w));
      return true;
    // The low bits are read with the sign of the type: 0xFF is -1 as INT8 and 255 as UINT8.
    case DTYPE_INT8:
      v = static_cast<int8_t>(w & 0xff);
      return true;
    case DTYPE_UINT8:
      v = static_cast<uint8_t>(w & 0xff);
      return true;
    case DTYPE_INT16:
      v = static_cast<int16_t>(w & 0xffff);
      return true;
    case DTYPE_UINT16:
      v = static_cast<uint16_t>(w & 0xffff);
      return true;
    default:
      return false;
  }
}

// The begin and end constants of a four-input slice, read up front so that
// a slice without values is left alone before anything changes.
bool slice_bounds_known(const std::vector<GraphNode*>& slices) {
  for (const GraphNode* l : slices) {
    // Slices with another number of inputs need no constants. For four inputs this check has to
    // come before rebuild_slice_inputs(), which ignores the result of first_value().
    if (l->ins.size() != 4) continue;
    int32_t v;
    if (!first_value(l->ins[1], v) || !first_value(l->ins[2], v)) return false;
  }
  return true;
}

GraphEdge* const_value(Graph* graph, int32_t v) {
  const int shape[1] = {1};
  return graph->add_shape_const_layer("const_value_" + std::to_string(v), shape, 1, DTYPE_INT32, &v,
                                      -1);
}

void rebuild_slice_inputs(Graph* graph, GraphNode* slice_layer) {
  if (slice_layer->ins.size() == 1) {
    // The sliced shape has gained an entry at the front, so bounds counted from the start move by
    // one, while negative ones, counted from the end, still fit. With {8,16} replaced by {1,8,16},
    // the 8 was at 0 to 1 and is now at 1 to 2.
    stride_slice_layer_param& sp = slice_layer->param.layer_param_u.stride_slice_param;
    if (sp.begin_index[0] >= 0) ++sp.begin_index[0];
    if (sp.end_index[0] >= 0) ++sp.end_index[0];
    slice_layer->shape_infer();
    return;
  }
  if (slice_layer->ins.size() != 4) {
    QY_ASSERT(0, "slice_layer->ins.size()=%d", static_cast<int>(slice_layer->ins.size()));
  }
  const std::vector<GraphEdge*> old = slice_layer->ins;
  int32_t b = 0, e = 0;
  first_value(old[1], b);
  first_value(old[2], e);
  GraphEdge* begin = b < 0 ? old[1] : const_value(graph, b + 1);
  GraphEdge* end = e < 1 ? old[2] : const_value(graph, e + 1);
  // Inputs go by position, so all four are taken off and put back in order. Tensors of negative
  // bounds are used again as they are.
  for (GraphEdge* t : old) slice_layer->remove_input(t);
  for (GraphEdge* t : {old[0], begin, end, old[3]}) slice_layer->add_input(t, -1);
  slice_layer->shape_infer();
}

}  // namespace

bool all_next_layers_is_const_shape_slice(GraphNode* layer, std::vector<GraphNode*>& slices) {
  // The result is handed over at the end, so slices is unchanged on false. An output without
  // readers passes and adds nothing to the list.
  std::vector<GraphNode*> found;
  for (GraphEdge* o : layer->outs) {
    for (GraphNode* c : o->outs) {
      if (!c->is(QYNET_SHAPE_SLICE) || c->ins.empty() || c->ins[0] != o || o->param.dims != 1)
        return false;
      for (size_t i = 1; i < c->ins.size(); ++i) {
        if (!from_shape_const(c->ins[i])) return false;
      }
      found.push_back(c);
    }
  }
  slices = found;
  return true;
}

bool qy_filter_const_shape_ref(Graph* graph, GraphNode* layer) {
  if (!layer->is(QYNET_SHAPE_REF) || layer->ins.empty() || layer->outs.empty()) return false;
  GraphEdge* coeff = layer->ins[0];
  GraphEdge* out = layer->outs[0];
  // The constant holds the shape values: without them there is none.
  if (!coeff->is_coeff() || !out->has_host_data()) return false;
  // The new input takes over the output's parameters, so the layer no longer depends on the
  // coefficient, which can be released. The layer changes type in place, and its output and
  // readers stay connected.
  tensor_param p = out->param;
  p.tensor_type = QYNET_NEURON_SHAPE;
  p.const_flag = 1;
  GraphEdge* in = graph->add_tensor(out->name + "_in", p);
  layer->replace_input(coeff, in);
  release_if_unused(graph, coeff);
  layer->param.layer_type = QYNET_SHAPE_CONST;
  return true;
}

bool qy_filter_transpose_shape_ref(Graph* graph, GraphNode* layer) {
  if (!layer->is(QYNET_SHAPE_REF) || layer->ins.empty() || layer->outs.size() != 1) return false;
  GraphEdge* t = layer->ins[0];
  GraphNode* trans = t->in;
  if (trans == nullptr || !trans->is(QYNET_TRANSPOSE) || trans->ins.size() != 1) return false;
  // The shape after a transpose is the shape before it with its entries permuted, so no data has
  // to be transposed to find it: {1,8,16,32} under {0,2,3,1} gives {1,16,32,8}.
  int order[8];
  std::copy(trans->param.layer_param_u.transpose_param.order,
            trans->param.layer_param_u.transpose_param.order + 8, order);
  auto make_reorder = [&order](layer_param& p, const GraphEdge* shape) {
    std::memset(&p.layer_param_u, 0, sizeof(p.layer_param_u));
    p.layer_type = QYNET_SHAPE_REORDER;
    shape_reorder_layer_param& r = p.layer_param_u.shape_reorder_param;
    // The first extent of a shape tensor is its number of entries, that is the rank. Both paths
    // below call shape_infer() before make_reorder() so that it is known here.
    r.order_num = std::min(std::max(shape->param.shape[0], 0), 8);
    std::copy(order, order + 8, r.order);
    std::fill(r.order + r.order_num, r.order + 8, 0);
  };
  // With no other reader the two layers change roles in place: the transpose becomes the
  // SHAPE_REF, and the old SHAPE_REF reorders its result. t then holds a shape instead of data, so
  // the comparison is switched off for it.
  if (t->outs.size() == 1) {
    trans->param.layer_type = QYNET_SHAPE_REF;
    t->set_type(QYNET_NEURON_SHAPE);
    graph->set_layer_compare_ignored(trans);
    trans->shape_infer();
    make_reorder(layer->param, t);
    layer->shape_infer();
    return true;
  }
  // The transpose has other readers and must stay. The SHAPE_REF goes around it, its output now
  // holds the shape in the old order, and a new layer between that output and its readers permutes
  // it.
  layer->replace_input(t, trans->ins[0]);
  QY_ASSERT(layer->shape_infer());
  GraphEdge* o = layer->outs[0];
  graph->set_tensor_compare_ignored(o);
  layer_param p(QYNET_SHAPE_REORDER);
  make_reorder(p, o);
  GraphNode* reorder = graph->create_node(p);
  reorder->add_output(graph->create_edge(o->name + "@shape_reorder", tensor_param()), -1);
  graph->insert_layer_between(reorder, o, LayerSet(o->outs.begin(), o->outs.end()));
  reorder->shape_infer();
  return true;
}

bool qy_filter_shape_assign_active(Graph* graph, GraphNode* layer) {
  if (!layer->is(QYNET_SHAPE_ASSIGN) || layer->ins.empty() || layer->outs.empty()) return false;
  GraphEdge* x = layer->ins[0];
  GraphEdge* a = layer->outs[0];
  if (a->outs.size() != 1) return false;
  GraphNode* act = a->outs[0];
  if (!(act->is(QYNET_RELU) || act->is(QYNET_ACTIVE)) || act->ins.size() != 1 ||
      act->outs.size() != 1)
    return false;
  GraphEdge* f = act->outs[0];
  // A net output would end up under the reshape's name.
  if (f->outs.empty()) return false;
  for (const GraphNode* c : f->outs) {
    if (c->is(QYNET_OUTPUT)) return false;
  }
  // Taken before the rewiring: once the assign reads f, it is itself a reader of f and would be
  // turned to its own output a. The chain x, assign, a, act, f becomes x, act, f, assign, a, and
  // the old readers of f take a.
  const std::vector<GraphNode*> readers = f->outs;
  act->replace_input(a, x);
  layer->replace_input(x, f);
  for (GraphNode* c : readers) c->replace_input(f, a);
  a->set_data_type(f->get_data_type());
  act->shape_infer();
  graph->set_layer_compare_ignored(layer);
  return true;
}

bool qy_filter_const_shape_assign(Graph* graph, GraphNode* layer) {
  if (!layer->is(QYNET_SHAPE_ASSIGN) || layer->ins.size() < 2) return false;
  GraphEdge* shape_tensor = layer->ins[1];
  GraphNode* pre_layer = shape_tensor->in;
  QY_ASSERT(pre_layer);
  if (!pre_layer->is(QYNET_SHAPE_CONST)) return false;
  QY_ASSERT(shape_tensor->param.dims == 1, "in_tensor dims:%d should be 1",
            shape_tensor->param.dims);
  // The record holds eight entries.
  std::vector<int32_t> v;
  // Read before the type changes, so a shape without usable values leaves the layer as it was.
  if (!shape_values(shape_tensor, 8, v)) return false;
  layer->param.layer_type = QYNET_RESHAPE;
  zero_record(layer);
  reshape_layer_param& r = layer->param.layer_param_u.reshape_param;
  r.new_shape_size = static_cast<int32_t>(v.size());
  std::copy(v.begin(), v.end(), r.new_shape);
  r.reserved = -1;
  drop_shape_input(graph, layer, shape_tensor);
  return true;
}

bool qy_filter_shape_expand(Graph* graph, GraphNode* layer) {
  if (!layer->is(QYNET_SHAPE_EXPAND_NDIMS) || layer->ins.empty()) return false;
  const expand_dim_layer_param& e = layer->param.layer_param_u.expand_dim_param;
  GraphEdge* v = layer->ins[0];
  GraphNode* slice = v->in;
  if (e.ndims != 1 || v->outs.size() != 1 || slice == nullptr || !slice->is(QYNET_SHAPE_SLICE))
    return false;
  // The slice drops axis k and the expand puts it back, so clearing the shrink bit does the work
  // of both. Slicing entry 1 of {1,8,16} with shrink gives a scalar 8; an expand at axis -1 has k
  // = -1 + 0 + 1 = 0 and makes it {8}.
  const int k = e.axis < 0 ? e.axis + v->param.dims + 1 : e.axis;
  int32_t& shrink = slice->param.layer_param_u.stride_slice_param.shrink_axis_mask;
  // The mask must be that one bit, since other dropped axes would shift the position. k stops at
  // 30 because 1 << 31 does not fit an int. All tests come before the mask is cleared.
  if (k < 0 || k > 30 || shrink != (1 << k) || !can_delete_with_ins(layer)) return false;
  shrink = 0;
  return graph->delete_layer_with_ins(layer);
}

bool qy_filter_shaperef_squeeze(Graph* graph, GraphNode* layer) {
  if (!layer->is(QYNET_SQUEEZE_DIM) || layer->ins.empty() || layer->outs.empty()) return false;
  const squeeze_dim_layer_param& q = layer->param.layer_param_u.squeeze_dim_param;
  // Squeezing axis 0 takes the first entry off the shape, so a SHAPE_REF can read the unsqueezed
  // tensor instead if its slices move by one.
  if (q.axis_num != 1 || q.axis_list[0] != 0) return false;
  GraphEdge* x = layer->ins[0];
  GraphEdge* y = layer->outs[0];
  bool rewired = false;
  const std::vector<GraphNode*> readers = y->outs;
  for (GraphNode* r : readers) {
    std::vector<GraphNode*> slices;
    // Tested before the rewiring, because a reader that is not a slice with constant bounds would
    // see the extra entry.
    if (!r->is(QYNET_SHAPE_REF) || !all_next_layers_is_const_shape_slice(r, slices) ||
        !slice_bounds_known(slices))
      continue;
    r->replace_input(y, x);
    r->shape_infer();
    graph->set_layer_compare_ignored(r);
    rewired = true;
    for (GraphNode* slice_layer : slices) rebuild_slice_inputs(graph, slice_layer);
  }
  // Without a rewiring, an output that has no readers may be a net output, so the squeeze stays.
  if (rewired && y->outs.empty()) graph->delete_layer_with_inout(layer);
  return rewired;
}

bool qy_filter_transpose_shapeassign(Graph* graph, GraphNode* layer) {
  if (!layer->is(QYNET_TRANSPOSE) || layer->ins.empty() || layer->outs.empty()) return false;
  GraphEdge* y = layer->outs[0];
  // The readers move to the first transpose's input: a net output would go.
  if (y->outs.empty()) return false;
  GraphEdge* cur = layer->ins[0];
  int assigns = 0;
  // Skips the shape assigns between the two transposes. They can go with the pair: if the orders
  // cancel and y has the shape of the first transpose's input, the assigned shape equals the one
  // that transpose produced.
  while (cur->in != nullptr && cur->in->is(QYNET_SHAPE_ASSIGN) && !cur->in->ins.empty()) {
    cur = cur->in->ins[0];
    ++assigns;
  }
  GraphNode* first = cur->in;
  if (first == nullptr || assigns == 0 || !first->is(QYNET_TRANSPOSE) || first->ins.empty() ||
      !tensor_param_has_same_shape(first->ins[0]->param, y->param))
    return false;
  const int n = std::min(y->param.dims, 8);
  const int* o1 = first->param.layer_param_u.transpose_param.order;
  const int* o2 = layer->param.layer_param_u.transpose_param.order;
  int c[8];
  // c is the order of both transposes together, c[j] = o1[o2[j]]. {0,2,3,1} followed by {0,3,1,2}
  // gives {0,1,2,3}.
  for (int j = 0; j < n; ++j) {
    const int k = o2[j] < 0 ? o2[j] + n : o2[j];
    if (k < 0 || k >= n) return false;
    c[j] = o1[k];
  }
  if (!identical_order(c, n)) return false;
  GraphEdge* src = first->ins[0];
  const std::vector<GraphNode*> readers = y->outs;
  for (GraphNode* r : readers) r->replace_input(y, src);
  graph->disable_output(y->name);
  graph->remove_disabled_outputs();
  return true;
}

bool qy_filter_dynamic_transpose(Graph*, GraphNode* layer) {
  if (!layer->is(QYNET_TRANSPOSE) || layer->ins.size() < 2 || !from_shape_const(layer->ins[1]))
    return false;
  GraphEdge* order_tensor = layer->ins[1];
  QY_ASSERT(order_tensor->get_elem_num() == layer->ins[0]->param.dims,
            "order_tensor dims:%d ,layer ins[0] dims:%d should equal", order_tensor->get_elem_num(),
            layer->ins[0]->param.dims);
  std::vector<int32_t> v;
  // shape_values() goes by the first extent, so the comparison with the element count turns down
  // an order held in several dimensions, such as {2,2}, of which two values would be read.
  if (!shape_values(order_tensor, 8, v) ||
      static_cast<int>(v.size()) != order_tensor->get_elem_num())
    return false;
  std::copy(v.begin(), v.end(), layer->param.layer_param_u.transpose_param.order);
  layer->remove_input(order_tensor);
  return true;
}

bool qy_filter_splittf_param(Graph* graph, GraphNode* layer) {
  if (!layer->is(QYNET_SPLIT_TF) || layer->ins.size() < 2 || !from_shape_const(layer->ins[1]))
    return false;
  GraphEdge* split_tensor = layer->ins[1];
  QY_ASSERT(split_tensor->param.host_mem.mem_size() > 0,
            "split_tensor host mem size:%d should larger than 0",
            static_cast<int>(split_tensor->param.host_mem.mem_size()));
  split_tf_layer_param_t& param = layer->param.layer_param_u.split_tf_layer_param;
  const int n = split_tensor->get_elem_num();
  const HostMem& m = split_tensor->param.host_mem;
  if (m.data_type() != DTYPE_INT32 || m.mem_size() < static_cast<uint64_t>(n) * 4) return false;
  param.split_num = n;
  QY_ASSERT(param.split_num < MAX_SPLIT_OUTPUT_NUM,
            "split_tensor elem num:%d should less than MAX_SPLIT_OUTPUT_NUM: 8", n);
  // Copied before the drop, which may delete the tensor that m refers to.
  std::copy(m.int_data(), m.int_data() + n, param.split_size);
  drop_shape_input(graph, layer, split_tensor);
  return true;
}

bool qy_filter_splittf(Graph* graph, GraphNode* layer) {
  if (!layer->is(QYNET_SPLIT_TF) || layer->ins.empty() || layer->outs.empty()) return false;
  GraphEdge* x = layer->ins[0];
  if (x->is_const() && (x->is(DTYPE_FP32) || x->is(DTYPE_INT32))) {
    // For a constant input the parts become constants of the same kind. All must hold data before
    // one is touched, and they are taken off the layer before it is released, so that their
    // readers keep them.
    for (const GraphEdge* o : layer->outs) {
      if (!o->has_host_data()) return false;
    }
    const std::vector<GraphEdge*> outs = layer->outs;
    for (GraphEdge* o : outs) {
      o->set_type(x->param.tensor_type);
      o->param.const_flag = x->param.const_flag;
      layer->remove_output(o);
    }
    const std::vector<GraphEdge*> ins = layer->ins;
    for (GraphEdge* t : ins) {
      layer->remove_input(t);
      release_if_unused(graph, t);
    }
    graph->release_node(layer);
    return true;
  }
  split_tf_layer_param_t& sp = layer->param.layer_param_u.split_tf_layer_param;
  const int dims = x->param.dims;
  const int a = sp.axis < 0 ? sp.axis + dims : sp.axis;
  if (a < 0 || a >= dims || dims > 8) return false;
  const reshape_layer_param* ref = nullptr;
  int m = -1, sum = 0;
  std::vector<GraphNode*> reshapes;
  for (const GraphEdge* o : layer->outs) {
    if (o->outs.size() != 1 || !o->outs[0]->is(QYNET_RESHAPE)) return false;
    GraphNode* r = o->outs[0];
    const reshape_layer_param& rp = r->param.layer_param_u.reshape_param;
    // m is the place of the split axis after the reshape, if as many axes follow it as before. For
    // x {2,3,4} split on axis 2 into two {2,3,2} parts, each reshaped to {6,2}, m is 2 + 2 - 3 =
    // 1. One reshape to {6,4} before a split on axis 1 does the same.
    const int om = rp.new_shape_size + a - o->param.dims;
    if (ref == nullptr) {
      ref = &rp;
      m = om;
      if (rp.new_shape_size < 1 || rp.new_shape_size > 8 || m < 0 || m >= rp.new_shape_size)
        return false;
    } else {
      if (om != m || rp.new_shape_size != ref->new_shape_size) return false;
      for (int i = 0; i < rp.new_shape_size; ++i) {
        if (i != m && rp.new_shape[i] != ref->new_shape[i]) return false;
      }
    }
    if (r->ins.size() != 1) return false;
    if (m < o->param.dims) sum += rp.new_shape[m];
    reshapes.push_back(r);
  }
  // The parts must add up to the whole axis, 2 + 2 = 4 in that example. This is the last refusal;
  // the graph is unchanged up to here.
  if (sum != x->param.shape[a]) return false;
  layer_param p(QYNET_RESHAPE);
  // Copied now, because ref points into the record of a reshape that is deleted below.
  p.layer_param_u.reshape_param = *ref;
  p.layer_param_u.reshape_param.new_shape[m] = x->param.shape[a];
  sp.axis = m;
  for (GraphNode* r : reshapes) graph->delete_layer_with_ins(r);
  tensor_param desc(x->param.tensor_type, x->get_data_type());
  GraphNode* reshape = graph->create_node(p);
  reshape->add_output(graph->create_edge(x->name + "@reshaped", desc), -1);
  // Only this split moves to the reshaped tensor; other readers of x keep x. The reshape is
  // inferred first, as the split's shapes follow from its output.
  LayerSet to;
  to.insert(layer);
  graph->insert_layer_between(reshape, x, to);
  reshape->shape_infer();
  layer->shape_infer();
  return true;
}

bool qy_filter_constfill_concat(Graph* graph, GraphNode* layer) {
  if (!layer->is(QYNET_CONCAT) || layer->ins.size() != 2) return false;
  GraphEdge* normal_tensor = layer->ins[0];
  GraphEdge* f = layer->ins[1];
  GraphNode* fill = f->in;
  // The fill and its shape tensor must serve this concat alone, since both are given a new use
  // below.
  if (!f->is_neuron() || fill == nullptr || !fill->is(QYNET_CONSTANT_FILL) || fill->ins.empty() ||
      fill->outs.size() != 1 || fill->ins[0]->outs.size() >= 2 || f->outs.size() >= 2 ||
      normal_tensor->param.dims > 4)
    return false;
  GraphEdge* pad_tensor = fill->ins[0];
  QY_ASSERT(pad_tensor->is(QYNET_NEURON_SHAPE), "pad_tensor is not QYNET_NEURON_SHAPE:7");
  QY_ASSERT(pad_tensor->get_data_type() == DTYPE_INT32,
            "pad tensor data_type:%d should be DTYPE_INT32:6", pad_tensor->get_data_type());
  QY_ASSERT(pad_tensor->param.dims == 1, "pad_tensor dims:%d should be 1", pad_tensor->param.dims);
  QY_ASSERT(pad_tensor->param.shape[0] == normal_tensor->param.dims,
            "pad_tensor shape[0]:%d ,normal_tensor dims:%d should equal",
            pad_tensor->param.shape[0], normal_tensor->param.dims);
  std::vector<int32_t> extents;
  float pad_val = 0;
  if (!shape_values(pad_tensor, 8, extents) ||
      !fill_value(fill->param.layer_param_u.constant_fill_param, pad_val))
    return false;
  const int dims = normal_tensor->param.dims;
  // Inputs of a concat can differ on its own axis alone, so the first differing extent marks that
  // axis. Equal shapes do not show it, and the rule gives up.
  int i = 0;
  while (i < dims && normal_tensor->param.shape[i] == extents[i]) ++i;
  if (i == dims) return false;

  fill->remove_input(pad_tensor);
  layer_param sp(QYNET_SHAPE_SLICE);
  stride_slice_layer_param& s = sp.layer_param_u.stride_slice_param;
  s.shape_size = 1;
  s.begin_index[0] = i;
  s.end_index[0] = i + 1;
  s.stride[0] = 1;
  GraphNode* slice =
      add_single(graph, sp, pad_tensor, pad_tensor->name + "@slice", pad_tensor->param);
  slice->shape_infer();

  const std::vector<GraphEdge*> old = fill->ins;
  for (GraphEdge* t : old) fill->remove_input(t);
  // The fill becomes the layer that computes the paddings, so its output f is already the second
  // input of the concat, which becomes the PAD.
  fill->param.layer_type = QYNET_SHAPE_PACK;
  zero_record(fill);
  // Paddings are a before and after pair per axis, and the slice's value is the amount after axis
  // i. For dims 4 and i = 1 that makes 3 zeros, the value n and 4 zeros: {0,0,0,n,0,0,0,0}. The
  // sequence left, slice, right has to be kept when the inputs are added.
  const std::vector<int32_t> left(2 * i + 1, 0), right(2 * (dims - i - 1), 0);
  const int left_n[1] = {static_cast<int>(left.size())};
  graph->add_shape_const_layer(pad_tensor->name + "@left0", left_n, 1, DTYPE_INT32, left.data(),
                               fill->id);
  fill->add_input(slice->outs[0], -1);
  if (i + 1 < dims) {
    const int right_n[1] = {static_cast<int>(right.size())};
    graph->add_shape_const_layer(pad_tensor->name + "@right0", right_n, 1, DTYPE_INT32,
                                 right.data(), fill->id);
  }
  fill->shape_infer();
  graph->set_layer_compare_ignored(fill);

  layer->param.layer_type = QYNET_PAD;
  zero_record(layer);
  layer->param.layer_param_u.pad_param.pad_val = pad_val;
  layer->param.layer_param_u.pad_param.pad_mode = 0;
  layer->shape_infer();
  return true;
}

bool qy_filter_strideslice_const(Graph* graph, GraphNode* layer) {
  if (!layer->is(QYNET_STRIDESLICE)) return false;
  stride_slice_layer_param& s = layer->param.layer_param_u.stride_slice_param;
  if ((s.shrink_axis_mask & s.new_axis_mask & s.ellipsis_mask) != 0 || layer->ins.size() != 4)
    return false;
  std::vector<int32_t> v[3];
  // All three tensors are read before the record is written, so a missing one leaves the layer
  // unchanged.
  for (int i = 0; i < 3; ++i) {
    // The record holds eight entries per array.
    if (!from_shape_const(layer->ins[i + 1]) || !shape_values(layer->ins[i + 1], 8, v[i]))
      return false;
  }
  std::copy(v[0].begin(), v[0].end(), s.begin_index);
  std::copy(v[1].begin(), v[1].end(), s.end_index);
  std::copy(v[2].begin(), v[2].end(), s.stride);
  const std::vector<GraphEdge*> bounds(layer->ins.begin() + 1, layer->ins.end());
  for (GraphEdge* t : bounds) {
    // One tensor may serve as two of the bounds, and the first drop may have removed and deleted
    // it. Its address is therefore looked up among the inputs before it is used.
    if (std::find(layer->ins.begin(), layer->ins.end(), t) != layer->ins.end())
      drop_shape_input(graph, layer, t);
  }
  return true;
}

}  // namespace qycompiler
