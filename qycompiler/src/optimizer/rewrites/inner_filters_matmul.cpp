// Rules that fold transposes into reductions, arg layers and batch matmuls,
// merge chained reductions, let an arg deliver the value a sibling reduction
// computes, and move data movement in front of an expand so that the expand
// works last.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "batch_matmul_limits.h"
#include "graph/qycompiler_basics.h"
#include "optimizer/rewrites/inner_filters.h"
#include "qycompiler_log.h"
#include "qycompiler_utils.h"
#include "qycpu_params.h"
#include "qyfunc/qytpu_arch_info.h"
#include "reduce_full_limits.h"

namespace qycompiler {

namespace {

// Codes of reduce_method. The arg rules pair an arg method of 0 with the maximum and any other
// with the minimum.
constexpr int kReduceMax = 2;
constexpr int kReduceMin = 3;
constexpr int kCpuGather = 9;

int norm_axis(int axis, int dims) { return axis < 0 ? axis + dims : axis; }

bool only_consumer(const GraphEdge* t, const GraphNode* l) {
  return t->outs.size() == 1 && t->outs[0] == l;
}

const int* order_of(const GraphNode* l) { return l->param.layer_param_u.transpose_param.order; }

// Only as many leading entries as given are compared, so {0,2} accepts both {0,2,1,3} and
// {0,2,3,1}. Entries are taken as stored; a negative axis does not match.
bool order_is(const GraphNode* l, std::initializer_list<int> want) {
  int i = 0;
  for (int v : want) {
    if (order_of(l)[i++] != v) return false;
  }
  return true;
}

// An edge without readers may still be a result of the net, so the rules ask this before they drop
// an output that looks unused.
bool is_graph_output(const Graph* graph, const GraphEdge* t) {
  std::vector<GraphEdge*> ins, outs;
  graph->get_subnet_input_output_tensors(ins, outs);
  return std::find(outs.begin(), outs.end(), t) != outs.end();
}

// True when the axes of a rank-d transpose that are not in `dropped` keep
// their relative order: dropping those axes then gives the same layout on
// either side of the transpose.
bool keeps_order_of_others(const int* order, int d, const std::vector<bool>& dropped_out) {
  // dropped_out is indexed by output position. For order {0,2,3,1}, dropping position 3 leaves 0,
  // 2, 3, which ascends. Dropping position 1 leaves 0, 3, 1 and fails.
  int last = -1;
  for (int p = 0; p < d; ++p) {
    if (dropped_out[p]) continue;
    const int o = norm_axis(order[p], d);
    if (o < last) return false;
    last = o;
  }
  return true;
}

GraphNode* add_single(Graph* graph, layer_param p, GraphEdge* in, GraphEdge* out) {
  return graph->add_layer(p, std::vector<GraphEdge*>{in}, std::vector<GraphEdge*>{out});
}

// The layer starts without an input; the caller splices it into an edge with insert_layer_between
// and infers its shape afterwards.
GraphNode* new_transpose(Graph* graph, std::initializer_list<int> order, GraphEdge* out) {
  layer_param p(QYNET_TRANSPOSE);
  std::copy(order.begin(), order.end(), p.layer_param_u.transpose_param.order);
  return graph->add_layer(p, std::vector<GraphEdge*>{}, std::vector<GraphEdge*>{out});
}

}  // namespace

// ---- reductions and arg ----

bool qy_filter_multi_reduce(Graph* graph, GraphNode* layer) {
  // Folds a reduction into the one behind it: the later layer takes the union of both axis lists
  // and reads the first one's input. Reducing {1,8,7,7} over axis 2 and then over axis 3 becomes
  // one reduction over {2,3}.
  if (layer->ins.empty()) return false;
  GraphEdge* m = layer->ins[0];
  GraphNode* pre_layer = m->in;
  if (pre_layer == nullptr || !pre_layer->is(QYNET_REDUCE_FULL) || !only_consumer(m, layer) ||
      pre_layer->ins.empty() || pre_layer->outs.size() != 1)
    return false;
  const reduce_full_layer_param& r1 = pre_layer->param.layer_param_u.reduce_full_param;
  reduce_full_layer_param& r2 = layer->param.layer_param_u.reduce_full_param;
  // Kept dimensions make axis numbers mean the same in both layers. With them dropped, the second
  // list would count axes of a smaller tensor.
  if (r1.reduce_method != r2.reduce_method || r1.keep_dims == 0 || r2.keep_dims == 0) return false;
  const int d = pre_layer->ins[0]->param.dims;
  if (d <= 0 || d > 8) return false;
  // Both lists are gathered in one mask, so an axis named twice counts once and the merged list
  // holds no duplicates.
  int mask[8] = {0};
  axis_list_to_mask(r1.axis_list, std::min(r1.axis_num, 8), d, mask);
  axis_list_to_mask(r2.axis_list, std::min(r2.axis_num, 8), d, mask);
  // Two reductions the kernels take stay two where their union alternates
  // kept and reduced axes past the kernels' four.
  int merged[8];
  const int count = mask_to_axis_list(mask, d, merged);
  if (reduce_full_limits::merged_dims(pre_layer->ins[0]->param.shape, d, merged, count) > 4)
    return false;
  // r2 is written only after the limit check has passed, so a refusal leaves the second reduction
  // as it was.
  r2.axis_num = count;
  std::copy(merged, merged + count, r2.axis_list);
  layer->replace_input(m, pre_layer->ins[0]);
  QY_ASSERT(graph->delete_layer_with_inout(pre_layer), "ASSERT info: pre_layer is not deleted\n");
  return true;
}

// Lets a reduction read the transpose's input by renaming its axes. For order {0,2,3,1}, reducing
// positions 1 and 2 becomes reducing axes 2 and 3. This works only while the axes that remain come
// out in the same order.
bool qy_filter_reduce_tranpose(Graph* graph, GraphNode* layer) {
  if (layer->ins.empty()) return false;
  GraphEdge* t = layer->ins[0];
  GraphNode* trans = t->in;
  reduce_full_layer_param& r = layer->param.layer_param_u.reduce_full_param;
  // With kept dimensions the output would still show the transposed layout through its axes of
  // extent 1, so that form is not handled.
  if (trans == nullptr || !trans->is(QYNET_TRANSPOSE) || r.keep_dims != 0 || trans->ins.empty())
    return false;
  const int dims = t->param.dims;
  if (dims <= 0 || dims > 8) return false;
  const int n = std::min(r.axis_num, 8);
  const int* order = order_of(trans);
  std::vector<int> axes(n);
  // An empty axis list marks all axes as reduced. No axis order is left to preserve, so the checks
  // and the rewriting of the list are skipped.
  std::vector<bool> reduced(dims, n <= 0);
  for (int i = 0; i < n; ++i) {
    const int axis = norm_axis(r.axis_list[i], dims);
    // clang-format off
    QY_ASSERT(axis>=0 && axis < dims, "ASSERT info: 0 <= axis:%d < in_dims:%d\n", axis, dims);
    // clang-format on
    axes[i] = norm_axis(order[axis], dims);
    reduced[axis] = true;
  }
  if (n > 0) {
    // Counts the remaining axes that the transpose moves. Two or more are refused even if their
    // order is kept: with order {0,2,3,1} and position 3 reduced, axes 2 and 3 both shift, and the
    // transpose stays. In the example with positions 1 and 2 reduced, only axis 1 moves.
    int moved = 0;
    for (int p = 0; p < dims; ++p) {
      const int o = norm_axis(order[p], dims);
      if (o != p && std::find(axes.begin(), axes.end(), o) == axes.end()) ++moved;
    }
    if (moved >= 2 || !keeps_order_of_others(order, dims, reduced)) return false;
    // The transpose stays where the moved axes would alternate past the
    // reduction kernels' four and the present ones do not.
    if (reduce_full_limits::merged_dims(trans->ins[0]->param.shape, dims, axes.data(), n) > 4 &&
        reduce_full_limits::merged_dims(t->param.shape, dims, r.axis_list, n) <= 4)
      return false;
    // The list changes only here, after the last refusal, because the limit check above still
    // needs the old axes.
    std::copy(axes.begin(), axes.end(), r.axis_list);
  }
  // Other readers of the transpose keep it.
  layer->replace_input(t, trans->ins[0]);
  if (t->outs.empty()) graph->delete_layer_with_inout(trans);
  return true;
}

bool qy_filter_transpose_arg(Graph* graph, GraphNode* layer) {
  // Runs the arg on the transpose's input and rebuilds the old index layout with a squeeze and an
  // expand. Those two only drop and insert an axis of extent 1, whereas the transpose would move
  // the whole input.
  if (layer->ins.empty() || layer->outs.empty()) return false;
  GraphEdge* t = layer->ins[0];
  GraphNode* trans = t->in;
  if (trans == nullptr || !trans->is(QYNET_TRANSPOSE) || trans->ins.empty()) return false;
  // The transpose is deleted below, so nothing else may read its output.
  for (GraphEdge* o : trans->outs) {
    if (!only_consumer(o, layer)) return false;
  }
  // Only the index output is laid out again: the values must be unused.
  if (layer->outs.size() > 2 ||
      (layer->outs.size() == 2 &&
       (!layer->outs[1]->outs.empty() || is_graph_output(graph, layer->outs[1]))))
    return false;
  arg_layer_param& a = layer->param.layer_param_u.arg_param;
  const int dims = t->param.dims;
  if (dims <= 0 || dims > 8) return false;
  const int old = norm_axis(a.axis, dims);
  if (old < 0 || old >= dims) return false;
  // The searched axis shrinks to extent 1 and may sit anywhere; the others must keep their order,
  // or a squeeze and an expand could not restore the layout.
  std::vector<bool> dropped(dims, false);
  dropped[old] = true;
  if (!keeps_order_of_others(order_of(trans), dims, dropped)) return false;

  // With order {0,2,3,1}, an arg over position 3 becomes one over axis 1. The order is read before
  // the transpose is deleted.
  a.axis = norm_axis(order_of(trans)[old], dims);
  layer->replace_input(t, trans->ins[0]);
  graph->delete_layer_with_inout(trans);
  layer->shape_infer();
  GraphEdge* y = layer->outs[0];
  // The readers are copied before the squeeze is attached. Taken later, the list would hold the
  // squeeze too, which would then be made to read its own descendant.
  const std::vector<GraphNode*> readers = y->outs;

  layer_param sq(QYNET_SQUEEZE_DIM);
  // For an input {1,8,4,4} searched over axis 1, the index is {1,1,4,4}. The squeeze gives {1,4,4}
  // and the expand at old = 3 gives {1,4,4,1}, the shape the transposed form had.
  sq.layer_param_u.squeeze_dim_param.axis_list[0] = a.axis;
  sq.layer_param_u.squeeze_dim_param.axis_num = 1;
  GraphEdge* squeezed = graph->create_edge(y->name + "$$arg_squeeze", y->param);
  add_single(graph, sq, y, squeezed)->shape_infer();
  layer_param ex(QYNET_EXPAND_DIM);
  ex.layer_param_u.expand_dim_param.axis = old;
  ex.layer_param_u.expand_dim_param.ndims = 1;
  GraphEdge* expanded = graph->create_edge(y->name + "$$arg_expand", y->param);
  add_single(graph, ex, squeezed, expanded)->shape_infer();
  for (GraphNode* c : readers) c->replace_input(y, expanded);
  // A net output keeps its name on the re-laid tensor.
  if (readers.empty()) {
    std::swap(y->name, expanded->name);
  }
  return true;
}

// An arg finds the extreme value along with its position. If a sibling reduces the same tensor
// over the same single axis by the matching method, that reduction is released and the arg
// delivers its result as a second output. An arg that already has two outputs is not taken.
bool qy_filter_arg_reducefull(Graph* graph, GraphNode* layer) {
  if (layer->ins.empty() || layer->outs.size() != 1) return false;
  GraphEdge* x = layer->ins[0];
  if (x->outs.size() < 2) return false;
  const arg_layer_param& a = layer->param.layer_param_u.arg_param;
  const int wanted = a.method != 0 ? kReduceMin : kReduceMax;
  // The reduction's axis is counted from the front, the arg's may be negative.
  const int axis = norm_axis(a.axis, x->param.dims);
  GraphNode* r = nullptr;
  for (GraphNode* c : x->outs) {
    // Candidates must be plain reductions with one input and one output; the first that fits is
    // used, and further ones keep their own layer.
    if (c == layer || !c->is(QYNET_REDUCE_FULL) || c->outs.size() != 1 || c->ins.size() != 1)
      continue;
    const reduce_full_layer_param& rp = c->param.layer_param_u.reduce_full_param;
    if (rp.reduce_method == wanted && rp.axis_num == 1 &&
        norm_axis(rp.axis_list[0], x->param.dims) == axis) {
      r = c;
      break;
    }
  }
  if (r == nullptr) return false;
  // The flag is read before the release below, after which r must not be used.
  const bool keep = r->param.layer_param_u.reduce_full_param.keep_dims != 0;
  GraphEdge* v = r->outs[0];
  // Both edges are detached first, so that x and v outlive the reduction.
  r->remove_input(x);
  r->remove_output(v);
  graph->release_node(r);
  if (keep) {
    layer->add_output(v, -1);
  } else {
    // The arg's value output keeps the searched axis with extent 1, while this reduction had
    // dropped it. A new edge takes the arg's values and a squeeze turns them into the shape the
    // readers of v expect.
    GraphEdge* w = graph->create_edge(layer->outs[0]->name + "@val", v->param);
    layer_param sq(QYNET_SQUEEZE_DIM);
    sq.layer_param_u.squeeze_dim_param.axis_list[0] = axis;
    sq.layer_param_u.squeeze_dim_param.axis_num = 1;
    add_single(graph, sq, w, v);
    layer->add_output(w, -1);
    std::swap(v->name, w->name);
  }
  // The arg comes first, since the squeeze infers its shape from the arg's new second output.
  layer->shape_infer();
  if (!keep) layer->outs[1]->outs[0]->shape_infer();
  return true;
}

// Drops arg outputs that nobody needs. With neither needed, the layer goes; with only the index
// needed, the value output goes; with only the values needed, the arg becomes a plain reduction.
bool qy_filter_arg_remove_useless_output(Graph* graph, GraphNode* layer) {
  if (layer->outs.size() != 2) return false;
  bool useless[2];
  for (int i = 0; i < 2; ++i) {
    GraphEdge* o = layer->outs[i];
    useless[i] = o->outs.empty() && !is_graph_output(graph, o);
  }
  if (!useless[0] && !useless[1]) return false;
  if (useless[0] && useless[1]) {
    QY_ASSERT(graph->delete_layer_with_inout(layer));
    return true;
  }
  if (useless[1]) {
    layer->remove_output(layer->outs[1]);
    return true;
  }
  // A copy, not a reference: the reduction's parameters share the union, and writing them would
  // destroy the axis and method still to be read.
  const arg_layer_param a = layer->param.layer_param_u.arg_param;
  // Removing the index output makes the values outs[0], which the data type below is read from.
  layer->remove_output(layer->outs[0]);
  layer->param.layer_type = QYNET_REDUCE_FULL;
  reduce_full_layer_param& r = layer->param.layer_param_u.reduce_full_param;
  // The arg's values keep the searched axis, so the reduction must keep it too for the output
  // shape to stay the same.
  r.keep_dims = 1;
  r.reduce_method = a.method != 0 ? kReduceMin : kReduceMax;
  r.axis_num = 1;
  // The reduction kernels take axes counted from the front only.
  r.axis_list[0] = layer->ins.empty() ? a.axis : norm_axis(a.axis, layer->ins[0]->param.dims);
  r.out_dtype = layer->outs[0]->param.data_type;
  return true;
}

// ---- expands ----

bool is_single_expand_axis(GraphNode* expand, int* axis) {
  // Finds the one axis that the expand really broadcasts. {1,1,5} to {1,4,5} gives axis 1: axis 0
  // stays 1, and axis 2 is not 1 at the input. No such axis or several give false, and axis is
  // then left unwritten; it may be null if only the answer matters.
  const expand_layer_param& e = expand->param.layer_param_u.expand_param;
  const GraphEdge* x = expand->ins[0];
  if (x->param.dims != e.output_dim || e.output_dim > 8) return false;
  int found = -1, count = 0;
  for (int i = 0; i < e.output_dim; ++i) {
    // Target extents of 0 or below do not count as a broadcast.
    if (x->param.shape[i] == 1 && e.output_shape[i] > 0 && e.output_shape[i] != 1) {
      found = i;
      ++count;
    }
  }
  if (count != 1) return false;
  if (axis != nullptr) *axis = found;
  return true;
}

// Puts a selection ahead of the expand, so that it works on the smaller tensor, or removes it when
// it picks along the broadcast axis.
bool qy_filter_expand_index_select(Graph* graph, GraphNode* layer) {
  if (layer->ins.size() != 1 || layer->outs.size() != 1) return false;
  GraphEdge* e = layer->outs[0];
  if (e->outs.size() != 1) return false;
  GraphNode* sel = e->outs[0];
  const bool gather = sel->is(static_cast<CPU_LAYER_TYPE_T>(kCpuGather));
  // The expanded tensor must be the data being selected from; an expand that feeds the indices is
  // no match.
  if (!(sel->is(QYNET_INDEX_SELECT) || gather) || sel->ins.size() < 2 || sel->ins[0] != e ||
      sel->outs.size() != 1)
    return false;
  expand_layer_param& ep = layer->param.layer_param_u.expand_param;
  int s = gather ? sel->cpu_param<cpu_gather>(nullptr)->axis
                 : sel->param.layer_param_u.index_select_param.dim;
  s = norm_axis(s, ep.output_dim);
  int ax = -1;
  GraphEdge* idx = sel->ins[1];
  // One-dimensional indices keep the rank, so the result differs from the expanded shape only in
  // extent s.
  if (s < 0 || s >= ep.output_dim || !is_single_expand_axis(layer, &ax) || idx->param.dims != 1)
    return false;
  // Either way the expand ends up producing the final shape, whose extent on axis s is the number
  // of indices.
  ep.output_shape[s] = idx->param.shape[0];
  if (ax == s) {
    // Every value along the broadcast axis is the same: the selection only
    // sets the extent, which the expand now gives itself.
    layer->shape_infer();
    GraphEdge* g = sel->outs[0];
    // The selection lets go of e, and its readers move over to e. Then the names trade places, so
    // the tensor that lives on carries the name of the selection's result. From there g->name is
    // the expand's old name, and that is the output being disabled.
    sel->remove_input(e);
    const std::vector<GraphNode*> readers = g->outs;
    for (GraphNode* c : readers) c->replace_input(g, e);
    std::swap(e->name, g->name);
    graph->disable_output(g->name);
    graph->remove_disabled_outputs();
    return true;
  }
  // The two layers trade parameters, and thereby roles, while the edges stay put. For {1,10}
  // expanded to {4,10} with three indices on axis 1, the first layer now selects {1,3} and the
  // second expands it to {4,3}.
  std::swap(layer->param, sel->param);
  GraphEdge* indices = sel->ins[1];
  // The index input belongs to the selection and has to follow its parameters to the first layer.
  sel->remove_input(indices);
  layer->add_input(indices, -1);
  // The edge between the layers now carries the selected, not yet expanded data, so it has nothing
  // to be compared with.
  graph->set_tensor_compare_ignored(e);
  layer->shape_infer();
  sel->shape_infer();
  return true;
}

// Transposes the small tensor first and expands it afterwards. {1,1,5} expanded to {1,4,5} and
// transposed by {0,2,1} becomes a transpose to {1,5,1} followed by an expand to {1,5,4}.
bool qy_filter_expand_transpose(Graph* graph, GraphNode* layer) {
  if (layer->ins.size() != 1 || layer->outs.size() != 1) return false;
  GraphEdge* e = layer->outs[0];
  if (e->outs.size() != 1 || !e->outs[0]->is(QYNET_TRANSPOSE)) return false;
  GraphNode* trans = e->outs[0];
  expand_layer_param& expand_param = layer->param.layer_param_u.expand_param;
  // Equal ranks are needed because the transpose's order is applied to the unexpanded tensor
  // without change.
  if (layer->ins[0]->param.dims != expand_param.output_dim || trans->outs.empty()) return false;
  const GraphEdge* trans_out = trans->outs[0];
  QY_ASSERT((trans_out->param.dims) == (expand_param.output_dim),
            "ASSERT info: trans_out->param.dims=%d vs expand_param.output_dim=%d\n",
            trans_out->param.dims, expand_param.output_dim);
  // The target shape is put into the transposed layout before the swap, while expand_param still
  // refers to the expand's own parameters; after it, the same reference would see the transpose.
  for (int i = 0; i < std::min(expand_param.output_dim, 8); ++i)
    expand_param.output_shape[i] = trans_out->param.shape[i];
  std::swap(layer->param, trans->param);
  layer->shape_infer();
  trans->shape_infer();
  graph->set_tensor_compare_ignored(e);
  return true;
}

// Removes an expand that only repeats batches in front of a batch matmul, which then reads the
// unexpanded operand. The last two axes must be untouched by the expand, since they are the matrix
// itself.
bool qy_filter_expand_batch_matmul(Graph* graph, GraphNode* layer) {
  if (layer->ins.size() != 1 || layer->outs.size() != 1) return false;
  GraphEdge* x = layer->ins[0];
  GraphEdge* e = layer->outs[0];
  if (e->outs.size() != 1 || !e->outs[0]->is(QYNET_BATCH_MATMUL)) return false;
  GraphNode* mm = e->outs[0];
  const expand_layer_param& p = layer->param.layer_param_u.expand_param;
  const int d = p.output_dim;
  if (d != x->param.dims || d <= 1 || d > 8 || x->param.shape[d - 1] != p.output_shape[d - 1] ||
      x->param.shape[d - 2] != p.output_shape[d - 2] || mm->ins.size() < 2)
    return false;
  // The other operand must carry the expanded batch extents itself, or the
  // product would come out with fewer batches.
  const GraphEdge* other = mm->ins[0] == e ? mm->ins[1] : mm->ins[0];
  if (other == e || other->param.dims != d) return false;
  for (int i = 0; i < d - 2; ++i) {
    if (other->param.shape[i] != p.output_shape[i]) return false;
  }
  // The matmul is moved to x first, which leaves the expand's output without a reader when the
  // layer is deleted.
  mm->replace_input(e, x);
  graph->delete_layer_with_inout(layer);
  return true;
}

// ---- batch matmul ----

bool qy_filter_transpose_with_batch_matmul(Graph* graph, GraphNode* layer) {
  // Uses (A.B)' = B'.A' to trade a transpose on one operand for one on the other operand and one
  // on the product, with the operands swapped.
  if (layer->ins.empty() || layer->outs.size() != 1) return false;
  GraphEdge* t = layer->outs[0];
  if (t->outs.size() != 1 || !t->outs[0]->is(QYNET_BATCH_MATMUL) || !t->is(DTYPE_FP32))
    return false;
  GraphNode* mm = t->outs[0];
  // Bias and zero-point inputs sit at fixed places behind the operands.
  if (mm->ins.size() != 2) return false;
  GraphEdge* l = mm->ins[0];
  GraphEdge* r = mm->ins[1];
  if (l == r) return false;
  for (GraphEdge* o : {l, r}) {
    // Both operands get replaced or transposed, so neither may be a constant or have other
    // readers.
    if (o->is_coeff() || o->param.dims != 3 || o->outs.size() != 1) return false;
  }
  if (layer->ins[0]->param.dims != 3 || !order_is(layer, {0, 2, 1})) return false;
  // The strict comparison also stops the rule from undoing itself. After the rewrite the two
  // extents have changed places, so the new transposes meet the opposite relation and are refused.
  if (r->param.shape[2] >= l->param.shape[1]) return false;
  batch_matmul_layer_param& bp = mm->param.layer_param_u.batch_matmul_param;
  if (bp.hdim_is_batch != 0) return false;
  GraphEdge* y = mm->outs[0];
  // Without a reader there is no place to put the transpose that restores the product's layout.
  if (y->outs.empty()) return false;

  GraphEdge* o = l == t ? r : l;
  GraphEdge* o_trans =
      graph->create_edge(o->name + "@trans", tensor_param(QYNET_NEURON, o->param.data_type));
  GraphNode* new_layer = new_transpose(graph, {0, 2, 1}, o_trans);
  // The other operand gets its transpose while the inputs are still in their old order; only
  // afterwards is the old transpose removed and the pair swapped.
  graph->insert_layer_between(new_layer, o, LayerSet{mm});
  QY_ASSERT(new_layer->shape_infer());
  graph->delete_layer_with_outs(layer);
  std::swap(mm->ins[0], mm->ins[1]);
  // (A.B)' = B'.A': the operands trade places and so do their flags.
  std::swap(bp.L_trans, bp.R_trans);
  std::swap(bp.L_zp_is_const, bp.R_zp_is_const);
  std::swap(bp.L_zp_const_val, bp.R_zp_const_val);
  mm->shape_infer();
  const int order[3] = {0, 2, 1};
  // The edge y now holds the transposed product, so it is compared through the order {0,2,1},
  // which is its own inverse.
  graph->set_tensor_compare_transposed(y, order, 3, false);
  GraphEdge* y_trans =
      graph->create_edge(y->name + "@trans", tensor_param(QYNET_NEURON, y->param.data_type));
  GraphNode* trans_layer = new_transpose(graph, {0, 2, 1}, y_trans);
  // The readers are taken as a set before the splice, so that they receive the restored layout and
  // not y itself.
  const LayerSet readers(y->outs.begin(), y->outs.end());
  graph->insert_layer_between(trans_layer, y, readers);
  QY_ASSERT(trans_layer->shape_infer());
  return true;
}

// Tries the requantization behind the matmul first, then folds operand transposes into the
// matmul's flags. The value returned tells whether any of these steps changed the graph, so later
// refusals return result and not false.
bool qy_filter_batch_matmul(Graph* graph, GraphNode* layer) {
  bool result = false;
  if (!layer->outs.empty() && !layer->outs[0]->outs.empty() &&
      layer->outs[0]->outs[0]->is(QYNET_INT32_REQUANT))
    result = qy_filter_requant(graph, layer->outs[0]->outs[0]);
  if (layer->ins.size() < 2) return result;
  batch_matmul_layer_param& bp = layer->param.layer_param_u.batch_matmul_param;
  if (layer->ins[1]->is(DTYPE_FP32)) return result;

  // Yields the transpose that makes an operand, but only if this matmul is its sole reader;
  // otherwise it has to stay for the others.
  auto transposed_for = [layer](GraphEdge* t) -> GraphNode* {
    GraphNode* p = t->in;
    return p != nullptr && p->is(QYNET_TRANSPOSE) && !p->ins.empty() && only_consumer(t, layer)
               ? p
               : nullptr;
  };
  GraphEdge* r = layer->ins[1];
  GraphNode* pr = transposed_for(r);
  // At rank 3, swapping the last two axes is just what R_trans expresses, so the flag is toggled
  // and the transpose removed, provided a kernel takes the resulting pair of flags.
  if (pr != nullptr && r->param.dims == 3 && order_is(pr, {0, 2, 1}) &&
      batch_matmul_limits::trans_fits(bp.L_trans != 0, !bp.R_trans)) {
    bp.R_trans = !bp.R_trans;
    graph->delete_layer_with_outs(pr);
    result = true;
  }
  // Both inputs are read afresh because deleting the transpose may have put another edge in the
  // right operand's place.
  GraphEdge* l = layer->ins[0];
  r = layer->ins[1];
  GraphNode* pl = transposed_for(l);
  if (pl == nullptr) return result;
  pr = transposed_for(r);
  // Both 4-D operands must bring axis 2 forward to position 1. The rule then leaves the data in
  // place and has the matmul treat that axis as the batch, so folding one operand alone would not
  // do.
  if (pr == nullptr || l->param.dims != 4 || r->param.dims != 4 || !order_is(pl, {0, 2}) ||
      !order_is(pr, {0, 2}) || layer->outs.empty())
    return result;
  // No kernel transposes the left operand alone: such transposes stay.
  const bool L_trans = order_is(pl, {0, 2, 3, 1}) ? !bp.L_trans : bp.L_trans != 0;
  // Order {0,2,1,3} leaves the matrix axes as 1, 3, in their stored order. {0,2,3,1} gives 3, 1, a
  // transposed matrix, so the operand's flag is toggled.
  const bool R_trans = order_is(pr, {0, 2, 3, 1}) ? !bp.R_trans : bp.R_trans != 0;
  if (!batch_matmul_limits::trans_fits(L_trans, R_trans)) return result;
  // All refusals lie behind this point. From here the flags, the operands and the output layout
  // must change together.
  bp.hdim_is_batch = !bp.hdim_is_batch;
  bp.L_trans = L_trans ? 1 : 0;
  bp.R_trans = R_trans ? 1 : 0;
  graph->delete_layer_with_outs(pl);
  graph->delete_layer_with_outs(pr);
  GraphEdge* y = layer->outs[0];
  tensor_param desc(y->param.tensor_type, y->param.data_type);
  // The matmul now writes its batch axis at position 2, so extents 1 and 2 of the product are
  // exchanged: {2,8,5,6} turns into {2,5,8,6}.
  int shape[8];
  std::copy(y->param.shape, y->param.shape + 4, shape);
  std::swap(shape[1], shape[2]);
  GraphEdge* transed = graph->create_edge(y->name + "@transed", desc);
  transed->set_shape(shape, y->param.dims);
  // The original edge moves to the output of the new transpose, so readers still see the old name
  // and shape.
  layer->replace_output(y, transed);
  layer_param tp(QYNET_TRANSPOSE);
  const int order[4] = {0, 2, 1, 3};
  std::copy(order, order + 4, tp.layer_param_u.transpose_param.order);
  graph->add_layer(tp, std::vector<GraphEdge*>{transed}, std::vector<GraphEdge*>{y});
  return true;
}

// Rewrites a fully connected layer as a batch matmul with a batch of 1. Operands and result get
// rank 3, with reshapes where the existing shapes do not fit.
bool qy_filter_fc_to_batch_matmul(Graph* graph, GraphNode* layer) {
  if (!layer->is(QYNET_FC) || layer->ins.size() < 2 || layer->outs.empty()) return false;
  GraphEdge* x = layer->ins[0];
  GraphEdge* w = layer->ins[1];
  GraphEdge* y = layer->outs[0];
  const DATA_TYPE_T xt = x->param.data_type;
  const fc_layer_param& fp0 = layer->param.layer_param_u.fc_param;
  if (!graph->chip().fc_as_batch_matmul()) return false;
  // Taken are the two 16-bit float types, and one-byte types when the layer is asymmetric or its
  // output is 32-bit integer; other types stay fully connected.
  if (!(xt == DTYPE_FP16 || xt == DTYPE_BFP16 ||
        (get_type_len(xt) == 1 && (fp0.asymmetric || y->is(DTYPE_INT32)))))
    return false;
  if (!y->outs.empty() && y->outs[0]->is(QYNET_INT32_REQUANT))
    qy_filter_requant(graph, y->outs[0]);
  // The output and the parameters are read again because the requantization rule may have changed
  // both. The parameters are copied, as the union is zeroed before they are used.
  y = layer->outs[0];
  const fc_layer_param fp = layer->param.layer_param_u.fc_param;

  auto set_rank = [](GraphEdge* t, int rank, const int* shape) { t->set_shape(shape, rank); };
  // k is the shared extent and n the output width. An input {2,3,4} with weights {4,10} gives k =
  // 4, n = 10 and m = 24 / 4 = 6, thus {1,6,4} times {1,4,10}.
  const int k = w->param.shape[0];
  int n = 1;
  for (int i = 1; i < w->param.dims; ++i) n *= w->param.shape[i];
  if (k <= 0) return false;
  const int m = x->get_elem_num() / k;
  const int b = 1;

  layer->param.layer_type = QYNET_BATCH_MATMUL;
  std::memset(&layer->param.layer_param_u, 0, sizeof(layer->param.layer_param_u));
  batch_matmul_layer_param& bp = layer->param.layer_param_u.batch_matmul_param;
  // A weight zero point that is not constant takes an input of its own. Three inputs therefore
  // mean a bias only if the zero point is constant; otherwise it takes a fourth.
  bp.has_bias = (fp.kzp_is_const && layer->ins.size() > 2) ||
                (!fp.kzp_is_const && layer->ins.size() > 3);
  bp.L_zp_is_const = 1;
  bp.L_zp_const_val = 0;
  bp.R_zp_is_const = fp.kzp_is_const ? 1 : 0;
  bp.R_zp_const_val = fp.kzp_value;
  bp.requant_mode = fp.requant_mode;
  bp.reserved_i32 = fp.mul_val;
  bp.shift_val = fp.shift_val;
  bp.offset_val = fp.offset_val;
  bp.reserved_tail = fp.round_mode;

  // Bias and zero point carry one value per output column and are shaped to line up with the last
  // axis of the product.
  const int row[3] = {1, 1, n};
  if (bp.has_bias) {
    GraphEdge* bias = layer->ins[2];
    QY_ASSERT(bias->is_coeff());
    set_rank(bias, 3, row);
  }
  if (bp.R_zp_is_const != 1) {
    // The zero point comes after the bias if there is one, so it is found from the back in both
    // cases.
    GraphEdge* rzp = layer->ins.back();
    QY_ASSERT(rzp->is_coeff());
    set_rank(rzp, 3, row);
  }
  auto reshape_into = [graph](GraphEdge* t, const int* shape, int rank) {
    layer_param p(QYNET_RESHAPE);
    reshape_layer_param& r = p.layer_param_u.reshape_param;
    r.new_shape_size = rank;
    std::copy(shape, shape + rank, r.new_shape);
    r.reserved = t->id;
    tensor_param desc(t->param.tensor_type, t->param.data_type);
    GraphEdge* out = graph->create_edge(t->name + "@reshaped", desc);
    GraphNode* l = graph->add_layer(p, std::vector<GraphEdge*>{}, std::vector<GraphEdge*>{out});
    return l;
  };
  const int wshape[3] = {1, k, n};
  // Constant weights just get a new shape, as their elements stay in order. Weights computed by
  // another layer get a reshape in front, unless they already fit.
  if (w->is_coeff()) {
    set_rank(w, 3, wshape);
    w->set_type(QYNET_COEFF_ALIGN);
  } else if (!w->is_same_shape(wshape, 3)) {
    GraphNode* l = reshape_into(w, wshape, 3);
    graph->insert_layer_between(l, w, LayerSet{layer});
    l->shape_infer();
  }
  const int xshape[3] = {b, m, k};
  if (!x->is_same_shape(xshape, 3)) {
    GraphNode* l = reshape_into(x, xshape, 3);
    graph->insert_layer_between(l, x, LayerSet{layer});
    l->shape_infer();
  }
  // The old shape is saved before y is overwritten. The layer keeps writing y, now as {1,m,n}, and
  // a reshape behind it gives readers the earlier shape, {2,3,10} in the example.
  const int old_dims = y->param.dims;
  int old_shape[8];
  std::copy(y->param.shape, y->param.shape + 8, old_shape);
  const int yshape[3] = {b, m, n};
  const bool same = old_dims == 3 && y->is_same_shape(yshape, 3);
  set_rank(y, 3, yshape);
  if (!same) {
    GraphNode* l = reshape_into(y, old_shape, old_dims);
    const LayerSet readers(y->outs.begin(), y->outs.end());
    graph->insert_layer_between(l, y, readers);
    l->param.layer_param_u.reshape_param.reserved = y->id;
    l->shape_infer();
  }
  // Comes last, when both operands have their final shapes.
  layer->shape_infer();
  return true;
}

}  // namespace qycompiler
