// Rules that remove or cheapen data movement: transposes that keep the
// element order, transposes moved behind broadcasts, strided slices merged,
// folded through transposes or turned into reversals, concats undone by
// splits, reductions and activations moved across concats, and phase slices
// gathered into one space-to-depth layer.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "cmd_gen/qycompiler_cmdgen_ctrl.h"
#include "depth2space_limits.h"
#include "graph/qycompiler_basics.h"
#include "layers/qycompiler_layer_factory.h"
#include "layers/qycompiler_layer_type.h"
#include "optimizer/rewrites/inner_filters.h"
#include "qycompiler_log.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

namespace {

// Negative axes count from the back, so -1 at rank 4 becomes 3. The result is not range checked:
// -5 at rank 4 stays negative.
int norm_axis(int axis, int dims) { return axis < 0 ? axis + dims : axis; }

bool only_consumer(const GraphEdge* t, const GraphNode* l) {
  return t->outs.size() == 1 && t->outs[0] == l;
}

bool has_single_consumer_of(const GraphEdge* t, layer_type type) {
  return t->outs.size() == 1 && t->outs[0]->is(type);
}

// Entry p names the input axis that lands at output position p. The pointer goes into the layer's
// parameter union, so it must be read before that union is cleared or given to another layer type.
const int* order_of(const GraphNode* l) { return l->param.layer_param_u.transpose_param.order; }

// Why a layer the transpose move made or changed has no output shape: on a
// chip without that layer kind the net cannot be compiled at all, so the
// line names the chip that can.
std::string uninferred_after_move(const Graph* graph, const GraphNode* layer,
                                  const std::string& moved) {
  const TPUInfo& chip = graph->chip();
  std::string why = layer_label(nullptr, layer) + " (made by moving " + moved +
                    " behind a broadcast) cannot infer its output shape";
  // The chip hint is added only when the registry has no class of this kind for the chip. Any
  // other failed inference reports the first part alone. A kind without an enum name is printed as
  // its number.
  if (!QycompilerLayerRegistry::has_class(chip.get_qytpu_arch(), layer->get_type())) {
    const char* kind = get_layer_type_enum_name(layer->get_type());
    why += std::string(": the ") + chip.qytpu_name() + " has no " +
           (kind != nullptr ? kind : std::to_string(layer->get_type())) +
           " layer; compile for the QY7104X (--target=QY7104X)";
  }
  return why;
}

}  // namespace

// A set mask bit means the bound was left out: begin is then 0 and end is the extent. Indices
// without a mask bit come back as stored, so an end of -1 on an extent of 8 stays -1 and does not
// compare equal to the whole axis.
void get_slice_param(const stride_slice_layer_param& p, const int* in_shape, int axis, int& begin,
                     int& end, int& stride) {
  begin = (p.begin_mask >> axis) & 1 ? 0 : p.begin_index[axis];
  end = (p.end_mask >> axis) & 1 ? in_shape[axis] : p.end_index[axis];
  stride = p.stride[axis];
}

// Collects the axes on which the slice does something. On {1,3,8,8} with stride 2 on the last two
// axes this gives {2,3}. The empty set has two meanings, a slice that changes nothing and one with
// ellipsis, shrink or new-axis bits, so callers must read it as "leave alone" rather than as
// "no-op".
std::set<int> get_slice_dims(GraphNode* slice) {
  std::set<int> dims;
  const stride_slice_layer_param& p = slice->param.layer_param_u.stride_slice_param;
  if (p.ellipsis_mask != 0 || p.shrink_axis_mask != 0 || p.new_axis_mask != 0) return dims;
  const GraphEdge* in = slice->ins[0];
  for (int i = 0; i < std::min(in->param.dims, 8); ++i) {
    int begin, end, stride;
    get_slice_param(p, in->param.shape, i, begin, end, stride);
    if (stride != 1 || begin != 0 || end != in->param.shape[i]) dims.insert(i);
  }
  return dims;
}

// Entries are compared as stored, so an order written with negative axes does not match. A
// {1,224,224,3} tensor leaves such a transpose as {1,3,224,224}.
bool is_order_nhwc_to_nchw(const int* order, int dims) {
  return dims == 4 && order[0] == 0 && order[1] == 3 && order[2] == 1 && order[3] == 2;
}

bool is_order_nchw_to_nhwc(const int* order, int dims) {
  return dims == 4 && order[0] == 0 && order[1] == 2 && order[2] == 3 && order[3] == 1;
}

// ---- transposes ----

bool qy_filter_transpose_to_reshape(Graph* graph, GraphNode* layer) {
  // The decision rests on which extents are 1, so it holds only while the shapes are fixed; a
  // dynamic graph keeps its transposes.
  if (graph->dynamic() || layer->ins.empty() || layer->outs.empty()) return false;
  const GraphEdge* x = layer->ins[0];
  const GraphEdge* y = layer->outs[0];
  if (x->param.N() != y->param.N() && TPUInfo::get_data_byte_size(x->param.data_type) != 4)
    return false;
  const int d = std::min(x->param.dims, 8);
  const int* order = order_of(layer);
  // The span lo to hi covers the positions whose axis moves; outside it the transpose is the
  // identity. If nothing moves, lo stays 8 and hi 0, the count below runs over nothing, and the
  // transpose becomes a reshape as well.
  int lo = 8, hi = 0;
  for (int p = 0; p < d; ++p) {
    if (norm_axis(order[p], d) == p) continue;
    lo = std::min(lo, p);
    hi = std::max(hi, p);
  }
  int moving = 0;
  // Elements keep their order when at most one axis in the span is wider than 1. Order {0,2,3,1}
  // on {1,64,1,1} has the span 1 to 3 with one wide axis and passes. The test is stricter than
  // needed: {1,5,6} with order {1,2,0} counts two wide axes and stays a transpose.
  for (int k = lo; k <= hi; ++k) moving += x->param.shape[k] != 1;
  if (moving >= 2) return false;
  // The fixed positions are noted now because order points into the union that is zeroed below;
  // read after that, each entry would be 0.
  std::vector<int> keep(d);
  for (int p = 0; p < d; ++p) keep[p] = norm_axis(order[p], d) == p;
  layer->param.layer_type = QYNET_RESHAPE;
  reshape_layer_param& r = layer->param.layer_param_u.reshape_param;
  std::memset(&layer->param.layer_param_u, 0, sizeof(layer->param.layer_param_u));
  r.new_shape_size = d;
  std::copy(y->param.shape, y->param.shape + 8, r.new_shape);
  // A position that does not move has the same extent on both sides, so 0 is stored there in place
  // of the number. Only moved positions carry an explicit extent from the output.
  for (int p = 0; p < d; ++p) {
    if (keep[p]) r.new_shape[p] = 0;
  }
  r.reserved = -1;
  return true;
}

// Turns binary(transpose(x), y) into transpose(binary(x, y')), where y' is y laid out like x. This
// is done only when y' costs little: y may be wide on just one axis of the moved span, the last
// one. Everything is checked before the first edit, so a refusal leaves the graph as it was.
bool qy_filter_transpose_with_broadcast_binary(Graph* graph, GraphNode* layer) {
  if (layer->ins.empty() || layer->outs.size() != 1) return false;
  GraphEdge* t = layer->outs[0];
  if (!has_single_consumer_of(t, QYNET_BROADCAST_BINARY)) return false;
  GraphNode* next_layer = t->outs[0];
  if (next_layer->ins.size() != 2) return false;
  GraphEdge* y = next_layer->ins[0] == t ? next_layer->ins[1] : next_layer->ins[0];
  if (y == t) return false;
  // A single element has no order to change, so the transpose is dropped outright and nothing has
  // to be put behind the binary.
  if (t->get_elem_num() == 1) return graph->delete_layer_with_outs(layer);

  const int dims = t->param.dims;
  // The extents of the other operand are read axis by axis of t.
  if (dims <= 0 || dims > 8 || y->param.dims != dims) return false;
  // inv is the inverse permutation: the input axis order[p] ends up at position p. For order
  // {0,3,1,2} it is {0,2,3,1}. It serves to lay out the other operand and to describe the changed
  // tensor at the end.
  const int* order = order_of(layer);
  int inv[8];
  int lo = INT_MAX, hi = INT_MIN;
  for (int p = 0; p < dims; ++p) {
    const int o = norm_axis(order[p], dims);
    inv[o] = p;
    if (o == p) continue;
    lo = std::min(lo, p);
    hi = std::max(hi, p);
  }
  // An identity order leaves lo above hi; there is nothing to move here.
  if (lo > hi) return false;
  // Position hi is left out on purpose. An extent there other than 1 is allowed and is dealt with
  // once the transpose has moved.
  for (int i = lo; i < hi; ++i) {
    if (y->param.shape[i] != 1) return false;
  }
  // The other operand then takes a transpose of its own, which this rule
  // would move back behind the broadcast when the first operand allows the
  // same move: the two would trade places for ever.
  GraphEdge* x = layer->ins[0];
  // The inverse permutation moves the same span, so the first operand is tested over the same
  // positions lo to hi. Constants and an operand of extent 1 at hi need no transpose of their own
  // and cannot start the exchange.
  if (y->param.shape[hi] != 1 && !y->is_coeff() && !x->is_coeff() && x->param.dims == dims &&
      x->param.shape[hi] != 1) {
    bool reversible = true;
    for (int i = lo; i < hi; ++i) reversible = reversible && x->param.shape[i] == 1;
    if (reversible) return false;
  }

  const std::string moved = layer_label(nullptr, layer);
  // The edge and the parameter copy are taken from the old transpose and its output before the
  // deletion below. The new layer starts without an input and gets one when it is spliced in
  // behind the binary.
  GraphEdge* swapped = graph->create_edge(t->name + "swap", t->param);
  layer_param p = layer->param;
  GraphNode* new_layer = graph->add_layer(p, std::vector<GraphEdge*>{}, {swapped});
  graph->delete_layer_with_outs(layer);
  GraphEdge* out = next_layer->outs[0];
  // The readers are copied first because splicing changes the very list they come from.
  const LayerSet readers(out->outs.begin(), out->outs.end());
  graph->insert_layer_between(new_layer, out, readers);

  if (y->param.shape[hi] != 1) {
    // Only one axis in the span is wider than 1, so a constant keeps its element order and needs
    // just a new shape. With order {0,3,1,2}, a constant {1,1,1,8} becomes {1,1,8,1}, which lines
    // up with the transpose's input.
    if (y->is_coeff()) {
      int shape[8];
      for (int j = 0; j < dims; ++j) shape[j] = y->param.shape[inv[j]];
      y->set_shape(shape, dims);
    } else {
      GraphEdge* pre = graph->create_edge(y->name + "@pre_transed", y->param);
      layer_param tp = new_layer->param;
      // The copied parameters bring the layer type along; only the order is exchanged for the
      // inverse, which takes y from the transposed layout back to that of x.
      std::copy(inv, inv + dims, tp.layer_param_u.transpose_param.order);
      GraphNode* trans_layer = graph->add_layer(tp, std::vector<GraphEdge*>{}, {pre});
      graph->insert_layer_between(trans_layer, y, LayerSet{next_layer});
      QY_ASSERT(trans_layer->shape_infer(), "%s",
                uninferred_after_move(graph, trans_layer, moved).c_str());
    }
  }
  // Shapes are inferred in data order: the operand's transpose first, then the binary, then the
  // transpose behind it. Each one reads the shape its predecessor has just set.
  QY_ASSERT(next_layer->shape_infer(), "%s",
            uninferred_after_move(graph, next_layer, moved).c_str());
  QY_ASSERT(new_layer->shape_infer(), "%s", uninferred_after_move(graph, new_layer, moved).c_str());
  GraphEdge* result = new_layer->ins[0];
  // The binary's output now has the layout of x instead of the one it had before, so comparing
  // tensors has to go through the inverse order.
  graph->set_tensor_compare_transposed(result, inv, result->param.dims, false);
  return true;
}

// ---- strided slices ----

bool qy_filter_strideslice_merge(Graph* graph, GraphNode* layer) {
  // Two slices that cut different axes do not affect each other, so the later one can take over
  // the earlier one's cuts and read its input. Cropping axis 1 and then striding axis 2 becomes a
  // single slice that does both.
  if (layer->ins.size() != 1) return false;
  GraphEdge* m = layer->ins[0];
  GraphNode* pre_layer = m->in;
  if (pre_layer == nullptr || !pre_layer->is(QYNET_STRIDESLICE) || pre_layer->ins.size() != 1)
    return false;
  const std::set<int> a1 = get_slice_dims(pre_layer);
  const std::set<int> a2 = get_slice_dims(layer);
  if (a1.empty() || a2.empty()) return false;
  // Two cuts on the same axis would have to be composed, with the second counted inside the first;
  // such pairs stay apart.
  for (int a : a1) {
    if (a2.count(a) != 0) return false;
  }
  const stride_slice_layer_param& s1 = pre_layer->param.layer_param_u.stride_slice_param;
  stride_slice_layer_param& s2 = layer->param.layer_param_u.stride_slice_param;
  // On these axes the later slice took everything, so its entries can be overwritten. Its own axes
  // keep theirs, as their extents are the same before and after the first slice. The mask bits
  // must travel with the indices: with a stale end bit, the copied end_index would be ignored.
  for (int a : a1) {
    s2.begin_index[a] = s1.begin_index[a];
    s2.end_index[a] = s1.end_index[a];
    s2.stride[a] = s1.stride[a];
    s2.begin_mask = (s2.begin_mask & ~(1 << a)) | (s1.begin_mask & (1 << a));
    s2.end_mask = (s2.end_mask & ~(1 << a)) | (s1.end_mask & (1 << a));
  }
  // Other readers of the first slice's output keep that slice alive; it goes only when this layer
  // was the last one.
  layer->replace_input(m, pre_layer->ins[0]);
  if (m->outs.empty()) QY_ASSERT(graph->delete_layer_with_inout(pre_layer));
  return true;
}

// The slice can work in the original layout when the two transposes cancel out. Its parameters are
// then renumbered to the original axes and both transposes are removed.
bool qy_filter_transpose_strideslice_transpose(Graph* graph, GraphNode* layer) {
  if (layer->ins.empty() || layer->outs.empty()) return false;
  GraphEdge* out = layer->outs[0];
  if (!has_single_consumer_of(out, QYNET_TRANSPOSE)) return false;
  GraphNode* next = out->outs[0];
  GraphNode* pre = layer->ins[0]->in;
  if (pre == nullptr || !pre->is(QYNET_TRANSPOSE) || !only_consumer(pre->outs[0], layer))
    return false;
  const int d = pre->ins[0]->param.dims;
  if (d <= 0 || d > 8 || d != out->param.dims) return false;
  int o1[8], o2[8];
  for (int p = 0; p < d; ++p) {
    o1[p] = norm_axis(order_of(pre)[p], d);
    o2[p] = norm_axis(order_of(next)[p], d);
  }
  // Position p of the second transpose reads axis o2[p] of the slice output, which came from
  // original axis o1[o2[p]]. The pair cancels only if that is p at every position. The range test
  // comes first because o2[p] is used as an index.
  for (int p = 0; p < d; ++p) {
    if (o2[p] < 0 || o2[p] >= d || o1[o2[p]] != p) return false;
  }
  const stride_slice_layer_param old = layer->param.layer_param_u.stride_slice_param;
  stride_slice_layer_param s;
  std::memset(&s, 0, sizeof(s));
  s.shape_size = old.shape_size;
  auto move_bit = [](int mask, int from, int to) { return ((mask >> from) & 1) << to; };
  // Slice axis p is original axis o1[p], and the masks move bit by bit the same way. With o1 =
  // {0,2,3,1}, a cut on axis 3 moves to axis 1, so mask value 8 becomes 2.
  for (int p = 0; p < d; ++p) {
    const int a = o1[p];
    s.begin_mask |= move_bit(old.begin_mask, p, a);
    s.end_mask |= move_bit(old.end_mask, p, a);
    s.shrink_axis_mask |= move_bit(old.shrink_axis_mask, p, a);
    s.new_axis_mask |= move_bit(old.new_axis_mask, p, a);
    s.ellipsis_mask |= move_bit(old.ellipsis_mask, p, a);
    s.begin_index[a] = old.begin_index[p];
    s.end_index[a] = old.end_index[p];
    s.stride[a] = old.stride[p];
  }
  layer->param.layer_param_u.stride_slice_param = s;
  graph->delete_layer_with_outs(pre);
  graph->delete_layer_with_ins(next);
  return true;
}

// A slice that walks exactly one whole axis backwards and takes the others whole is a reversal.
// The graph's edges stay as they are; only the layer's type and parameters change.
bool qy_filter_strideslice_reverse(Graph*, GraphNode* layer) {
  if (layer->ins.size() != 1) return false;
  const GraphEdge* x = layer->ins[0];
  const stride_slice_layer_param& p = layer->param.layer_param_u.stride_slice_param;
  if (p.shrink_axis_mask != 0 || p.new_axis_mask != 0 || p.ellipsis_mask != 0) return false;
  const int dims = std::min(x->param.dims, 8);
  int count = 0, axis = -1;
  for (int i = 0; i < dims; ++i) {
    // Both mask bits must be set, which means the axis runs from its last element to its first. A
    // stride of -1 with explicit bounds is not counted and then fails the stride test in the
    // second loop.
    const bool whole = ((p.begin_mask >> i) & 1) && ((p.end_mask >> i) & 1);
    if (p.stride[i] == -1 && whole) {
      ++count;
      axis = i;
    }
  }
  // The reverse layer holds a single axis, so a slice that flips two axes is left alone.
  if (count != 1) return false;
  // Every other axis must be taken whole, or its crop would be lost.
  for (int i = 0; i < dims; ++i) {
    if (i == axis) continue;
    int begin, end, stride;
    get_slice_param(p, x->param.shape, i, begin, end, stride);
    if (stride != 1 || begin != 0 || end != x->param.shape[i]) return false;
  }
  layer->param.layer_type = QYNET_REVERSE;
  // The slice parameters share this union with the reverse ones, so p must not be read from here
  // on.
  std::memset(&layer->param.layer_param_u, 0, sizeof(layer->param.layer_param_u));
  layer->param.layer_param_u.reverse_param.axis = axis;
  return true;
}

// ---- concats ----

bool qy_filter_concat_active(Graph* graph, GraphNode* layer) {
  // Split, the same activation on each piece, then concat along the same axis equals one
  // activation on the whole tensor. The first activation survives, is wired from the split's input
  // to the concat's output, and the rest is released.
  if (layer->ins.empty() || layer->outs.size() != 1) return false;
  GraphEdge* e0 = layer->ins[0];
  GraphNode* base_layer = e0->in;
  if (!only_consumer(e0, layer) || base_layer == nullptr ||
      !(base_layer->is(QYNET_ACTIVE) || base_layer->is(QYNET_RELU)) || base_layer->ins.empty() ||
      base_layer->outs.size() != 1)
    return false;
  GraphEdge* s = base_layer->ins[0];
  GraphNode* split_layer = s->in;
  if (!only_consumer(s, base_layer) || split_layer == nullptr ||
      !split_layer->is(QYNET_SPLIT_TF) || split_layer->ins.size() != 1 ||
      split_layer->outs.size() != layer->ins.size())
    return false;
  const size_t n = layer->ins.size();
  std::vector<GraphNode*> actives;
  for (size_t i = 0; i < n; ++i) {
    GraphEdge* e = layer->ins[i];
    GraphNode* a = e->in;
    // The comparison runs over the raw bytes of type and parameters. Activations that differ in
    // bytes with no effect count as different, which costs only the rewrite.
    if (!only_consumer(e, layer) || a == nullptr || a->ins.size() != 1 || a->outs.size() != 1 ||
        std::memcmp(&a->param, &base_layer->param, sizeof(layer_param)) != 0)
      return false;
    // Split output i goes through activation i to concat input i, and is
    // read by nothing else: the concat then exactly undoes the split.
    if (a->ins[0] != split_layer->outs[i] || !only_consumer(a->ins[0], a)) return false;
    actives.push_back(a);
  }
  const int rank = split_layer->ins[0]->param.dims;
  if (norm_axis(split_layer->param.layer_param_u.split_tf_layer_param.axis, rank) !=
      norm_axis(layer->param.layer_param_u.concat_param.concat_axis, layer->ins[0]->param.dims))
    return false;
  QY_ASSERT(base_layer);
  QY_ASSERT(split_layer);

  GraphEdge* x = split_layer->ins[0];
  GraphEdge* out = layer->outs[0];
  base_layer->ins[0] = x;
  // Only the split's entry is exchanged, so other readers of x keep their places.
  std::replace(x->outs.begin(), x->outs.end(), split_layer, base_layer);
  GraphEdge* old_out = base_layer->outs[0];
  base_layer->outs[0] = out;
  out->in = base_layer;
  // Gathers the edges that lose their purpose: the split's outputs, the concat's other inputs and
  // the survivor's old output. With three pieces that is 3 + 2 + 1 = 6. The survivor already
  // points at x and out, so releasing them does not touch its new wiring.
  std::vector<GraphEdge*> dead = split_layer->outs;
  for (GraphEdge* e : layer->ins) {
    if (e != old_out) dead.push_back(e);
  }
  dead.push_back(old_out);
  for (GraphEdge* e : dead) graph->release_edge(e);
  // Counting starts at 1 because actives[0] is base_layer, which stays.
  for (size_t i = 1; i < n; ++i) graph->release_node(actives[i]);
  graph->release_node(split_layer);
  graph->release_node(layer);
  return true;
}

// Handles two mirrored patterns. First, splits that undo this concat: their readers are sent to
// the concat's inputs. If there are none, a split right before the concat that the concat undoes:
// the readers of the concat are sent to the split's input.
bool qy_filter_concat_splittf(Graph* graph, GraphNode* layer) {
  if (layer->ins.empty() || layer->outs.size() != 1) return false;
  GraphEdge* o = layer->outs[0];
  const int a = norm_axis(layer->param.layer_param_u.concat_param.concat_axis,
                          layer->ins[0]->param.dims);
  auto split_axis = [](const GraphNode* s) {
    return norm_axis(s->param.layer_param_u.split_tf_layer_param.axis, s->ins[0]->param.dims);
  };

  if (!o->outs.empty()) {
    // A copy, since splits are taken out of o->outs while the loop runs. Its size also tells
    // afterwards whether any reader is left.
    const std::vector<GraphNode*> readers = o->outs;
    size_t count = 0;
    for (GraphNode* p : readers) {
      if (!p->is(QYNET_SPLIT_TF) || p->ins.size() != 1 || split_axis(p) != a ||
          p->outs.size() != layer->ins.size())
        continue;
      bool same = true;
      for (size_t j = 0; j < p->outs.size() && same; ++j) {
        // The pieces must match the concat's inputs shape for shape. A piece that nothing reads
        // can pass on only its name, and a net input does not take one, so such a split stays.
        same = tensor_param_has_same_shape(p->outs[j]->param, layer->ins[j]->param) &&
               !(layer->ins[j]->is_input() && p->outs[j]->outs.empty());
      }
      if (!same) continue;
      for (size_t j = 0; j < p->outs.size(); ++j) {
        GraphEdge* piece = p->outs[j];
        GraphEdge* in = layer->ins[j];
        const std::vector<GraphNode*> users = piece->outs;
        for (GraphNode* u : users) u->replace_input(piece, in);
        // The piece's name lives on, but a net input keeps its own.
        if (!in->is_input()) in->name = piece->name;
        // The links are cut before the release because the readers already hang on the concat's
        // input.
        piece->outs.clear();
        piece->in = nullptr;
        graph->release_edge(piece);
      }
      p->outs.clear();
      o->outs.erase(std::remove(o->outs.begin(), o->outs.end(), p), o->outs.end());
      p->ins.clear();
      graph->release_node(p);
      ++count;
    }
    // The concat goes only if all its readers were matching splits; a single other reader still
    // needs the joined tensor.
    if (count == readers.size()) {
      for (GraphEdge* in : layer->ins) in->outs.erase(std::remove(in->outs.begin(), in->outs.end(), layer), in->outs.end());
      graph->release_edge(o);
      graph->release_node(layer);
    }
    // The concat may have been released just now, so the second pattern must not look at it.
    if (count > 0) return true;
  }

  GraphNode* s = layer->ins[0]->in;
  if (s == nullptr || !s->is(QYNET_SPLIT_TF) || s->ins.size() != 1) return false;
  // The concat must read the split's outputs in their order, each once.
  if (s->outs.size() != layer->ins.size()) return false;
  for (size_t j = 0; j < s->outs.size(); ++j) {
    if (layer->ins[j] != s->outs[j] || !only_consumer(s->outs[j], layer)) return false;
  }
  GraphEdge* x = s->ins[0];
  // Even with matching outputs the axes have to agree: splitting on one axis and joining on
  // another rearranges the data.
  if (split_axis(s) != a || !tensor_param_has_same_shape(x->param, o->param)) return false;
  x->outs.erase(std::remove(x->outs.begin(), x->outs.end(), s), x->outs.end());
  for (GraphNode* c : o->outs) {
    // A reader that already uses x elsewhere is not listed twice, while all of its inputs that
    // named o are switched.
    if (std::find(x->outs.begin(), x->outs.end(), c) == x->outs.end()) x->outs.push_back(c);
    std::replace(c->ins.begin(), c->ins.end(), o, x);
  }
  o->outs.clear();
  for (GraphEdge* e : s->outs) {
    e->outs.clear();
    graph->release_edge(e);
  }
  graph->release_edge(o);
  graph->release_node(s);
  graph->release_node(layer);
  return true;
}

// Reduces each concat input on its own and joins the small results. With inputs {1,8,7,7} and
// {1,24,7,7} joined on axis 1 and reduced over axes 2 and 3, the concat then joins {1,8,1,1} and
// {1,24,1,1} instead of the full maps.
bool qy_filter_concat_reduce_full(Graph* graph, GraphNode* layer) {
  if (layer->ins.empty() || layer->outs.size() != 1) return false;
  GraphEdge* o = layer->outs[0];
  if (!has_single_consumer_of(o, QYNET_REDUCE_FULL)) return false;
  GraphNode* r = o->outs[0];
  const reduce_full_layer_param& rp = r->param.layer_param_u.reduce_full_param;
  // Every axis reduced includes the concat axis.
  if (rp.keep_dims == 0 || rp.axis_num <= 0 || r->ins.size() != 1) return false;
  const int rank = layer->ins[0]->param.dims;
  const int axis = norm_axis(layer->param.layer_param_u.concat_param.concat_axis, rank);
  for (int k = 0; k < std::min(rp.axis_num, 8); ++k) {
    if (norm_axis(rp.axis_list[k], rank) == axis) return false;
  }
  // Copied because the loop replaces the concat's inputs as it goes.
  const std::vector<GraphEdge*> ins = layer->ins;
  for (GraphEdge* e : ins) {
    tensor_param desc(QYNET_NEURON, e->param.data_type);
    GraphEdge* reduced = graph->create_edge(e->name + "_new", desc);
    layer_param p = r->param;
    GraphNode* per_input = graph->add_layer(p, {e}, {reduced});
    layer->replace_input(e, reduced);
    per_input->shape_infer();
  }
  // Only now are all inputs reduced; the concat's shape must be known before it takes over the
  // output of the old reduction.
  layer->shape_infer();
  graph->delete_layer_with_ins(r);
  return true;
}

// Recognizes a concat of strided slices that pick the phases of bh x bw blocks out of one tensor,
// and makes the concat itself a space-to-depth layer on that tensor. If the phases come in another
// order, the weights of a following convolution are reordered to match.
bool qy_filter_concat_to_depth2space(Graph* graph, GraphNode* layer) {
  if (layer->outs.size() != 1 || layer->ins.empty()) return false;
  GraphEdge* o = layer->outs[0];
  if (layer->param.layer_param_u.concat_param.concat_axis != 1 || o->param.dims != 4) return false;
  int bh = 0, bw = 0;
  GraphEdge* x = nullptr;
  std::vector<int> idx;
  const GraphEdge* first = layer->ins[0];
  for (GraphEdge* e : layer->ins) {
    GraphNode* s = e->in;
    if (s == nullptr || e->outs.size() != 1 || !s->is(QYNET_STRIDESLICE) || s->ins.size() != 1)
      return false;
    if (x == nullptr) x = s->ins[0];
    if (s->ins[0] != x || x->param.dims != 4) return false;
    for (int i = 0; i < 4; ++i) {
      if (e->param.shape[i] != first->param.shape[i]) return false;
    }
    // Both spatial axes must be cut and no other, so blocks with an extent of 1 in either
    // direction are not taken.
    if (get_slice_dims(s) != std::set<int>{2, 3}) return false;
    const stride_slice_layer_param& p = s->param.layer_param_u.stride_slice_param;
    int begin_h, begin_w, end, sh, sw;
    get_slice_param(p, x->param.shape, 2, begin_h, end, sh);
    get_slice_param(p, x->param.shape, 3, begin_w, end, sw);
    if (bh == 0) {
      bh = sh;
      bw = sw;
    }
    if (sh != bh || sw != bw || bh <= 0 || bw <= 0 || begin_h < 0 || begin_w < 0) return false;
    // Phases are numbered row by row inside a block: for 2 x 2 blocks, a slice that begins at row
    // 1, column 0 is phase 2.
    const int f = begin_h * bw + begin_w;
    if (f >= bh * bw || std::find(idx.begin(), idx.end(), f) != idx.end()) return false;
    idx.push_back(f);
  }
  // Distinct numbers below bh * bw, and bh * bw of them, make idx a permutation. The weight move
  // below depends on that: each block gets written exactly once.
  if (static_cast<int>(idx.size()) != bh * bw) return false;
  bool in_order = true;
  for (size_t k = 0; k < idx.size(); ++k) in_order = in_order && idx[k] == static_cast<int>(k);
  // The new layer emits phases in ascending order. Any other order can be repaired only in a
  // consumer whose weights may be permuted, that is, one ungrouped convolution reading the concat
  // as its data input.
  if (!in_order) {
    if (o->outs.size() != 1 || !o->outs[0]->is(QYNET_CONV)) return false;
    GraphNode* conv = o->outs[0];
    if (conv->param.layer_param_u.conv_param.groups != 1 || conv->ins.size() < 2 ||
        conv->ins[0] != o)
      return false;
    GraphEdge* w = conv->ins[1];
    // The weights are rewritten in place, so they have to be constant, present on the host, four
    // bytes wide and read by this convolution alone.
    if (!w->is_const() || !w->is(DTYPE_FP32) || !w->has_host_data() || w->param.dims < 3 ||
        w->outs.size() != 1)
      return false;
    const int c = first->param.shape[1];
    const int rows = w->param.shape[1];
    const int nb = c > 0 ? w->param.shape[0] / c : 0;
    int64_t plane = w->param.shape[2];
    for (int i = 3; i < w->param.dims; ++i) plane *= w->param.shape[i];
    // Bytes of one phase's weights in one row. With c = 3 and a 3 x 3 kernel that is 9 * 3 * 4 =
    // 108, and a weight shape[0] of 12 gives nb = 4 blocks, hence 432 bytes a row.
    const int64_t l = plane * c * 4;
    if (nb != bh * bw || static_cast<uint64_t>(rows) * nb * l > w->param.host_mem.mem_size())
      return false;
    uint8_t* data = static_cast<uint8_t*>(w->param.host_mem.data());
    // Blocks are permuted within the same buffer, so the sources are read from a copy; otherwise
    // an early move would overwrite a block that is still to be read.
    const std::vector<uint8_t> scratch(data, data + static_cast<size_t>(rows) * nb * l);
    // Concat block k holds phase idx[k]: the space-to-depth output has that
    // phase at block idx[k], so the weights of block k move there.
    for (int r = 0; r < rows; ++r) {
      for (int k = 0; k < nb; ++k) {
        std::memcpy(data + (static_cast<int64_t>(r) * nb + idx[k]) * l,
                    scratch.data() + (static_cast<int64_t>(r) * nb + k) * l, l);
      }
    }
    // The output now holds its channels in another order than the concat did, so it no longer
    // matches a reference value.
    graph->set_layer_compare_ignored(layer);
  }
  const std::vector<GraphEdge*> old_ins = layer->ins;
  layer->param.layer_type = QYNET_DEPTH2SPACE;
  std::memset(&layer->param.layer_param_u, 0, sizeof(layer->param.layer_param_u));
  depth2space_layer_param& d = layer->param.layer_param_u.depth2space_param;
  d.block_sizes[0] = bh;
  d.block_sizes[1] = bw;
  d.in_is_nchw = 1;
  d.is_inversed = 1;
  d.out_is_nchw = 1;
  d.is_crd = 0;
  // The inputs are taken from the saved list because layer->ins shrinks with each removal.
  for (GraphEdge* e : old_ins) layer->remove_input(e);
  layer->add_input(x, -1);
  for (GraphEdge* old_in : old_ins) {
    GraphNode* s = old_in->in;
    // The slice is detached from x before it is deleted, as x now feeds the new layer.
    s->remove_input(0);
    QY_ASSERT(graph->delete_layer_with_inout(old_in->in));
  }
  return true;
}

namespace {

// Whether the layer with its input (or output) side's layout flipped copies
// its blocks within the chip's DMA column stride at four bytes an element:
// a channels-last side past it is kept behind its transpose, or deployment
// would put the transpose back.
bool depth2space_flip_fits(const GraphNode* layer, bool flip_in) {
  const depth2space_layer_param& d = layer->param.layer_param_u.depth2space_param;
  const GraphEdge* x = layer->ins[0];
  // Where no block copy can be judged, for lack of rank 4 or of valid block sizes, the flip is not
  // held back.
  if (x->param.dims != 4) return true;
  const int64_t bh = d.block_sizes[0], bw = d.block_sizes[1];
  if (bh <= 0 || bw <= 0) return true;
  const int64_t c = d.in_is_nchw ? x->param.shape[1] : x->param.shape[3];
  // Channels on the side with the larger spatial extents. Space-to-depth reads that side directly;
  // otherwise 64 input channels with 2 x 2 blocks give 16.
  const int64_t cs = d.is_inversed ? c : c / (bh * bw);
  const bool in_nchw = flip_in ? !d.in_is_nchw : d.in_is_nchw;
  const bool out_nchw = flip_in ? d.out_is_nchw : !d.out_is_nchw;
  if (in_nchw && out_nchw) return true;
  // Small and big refer to the spatial extents: space-to-depth has its big side at the input, the
  // opposite direction has it at the output.
  const bool small_nchw = d.is_inversed ? out_nchw : in_nchw;
  const bool big_nchw = d.is_inversed ? in_nchw : out_nchw;
  return depth2space_limits::general_form_fits(cs, bh, bw, small_nchw, big_nchw, 4);
}

}  // namespace

// Absorbs a neighbouring layout transpose by flipping the layer's own layout flag for that side.
// One call removes at most one transpose, the input side first; the output side is reached when
// the rule is applied again.
bool qy_filter_depth2space(Graph* graph, GraphNode* layer) {
  if (!layer->is(QYNET_DEPTH2SPACE) || layer->ins.empty() || layer->outs.empty()) return false;
  depth2space_layer_param& d = layer->param.layer_param_u.depth2space_param;
  GraphNode* pre = layer->ins[0]->in;
  // The transpose must produce just the layout the layer now reads; flipping the flag then makes
  // the layer read the transpose's input directly.
  if (pre != nullptr && pre->is(QYNET_TRANSPOSE) && !pre->ins.empty() &&
      depth2space_flip_fits(layer, true) &&
      ((d.in_is_nchw && is_order_nhwc_to_nchw(order_of(pre), 4)) ||
       (!d.in_is_nchw && is_order_nchw_to_nhwc(order_of(pre), 4)))) {
    d.in_is_nchw = !d.in_is_nchw;
    GraphEdge* t = layer->ins[0];
    layer->replace_input(t, pre->ins[0]);
    if (t->outs.empty()) graph->delete_layer_with_inout(pre);
    return true;
  }
  GraphEdge* out = layer->outs[0];
  if (!has_single_consumer_of(out, QYNET_TRANSPOSE) || !depth2space_flip_fits(layer, false))
    return false;
  GraphNode* next = out->outs[0];
  if (next->outs.size() != 1 ||
      !((d.out_is_nchw && is_order_nchw_to_nhwc(order_of(next), 4)) ||
        (!d.out_is_nchw && is_order_nhwc_to_nchw(order_of(next), 4))))
    return false;
  d.out_is_nchw = !d.out_is_nchw;
  GraphEdge* final_out = next->outs[0];
  // The layer takes over the transpose's output edge, so downstream readers and the tensor name
  // stay. The transpose's outs are cleared before the deletion so that this edge does not go with
  // it.
  out->in = nullptr;
  layer->outs[0] = final_out;
  final_out->in = layer;
  next->outs.clear();
  graph->delete_layer_with_inout(next);
  return true;
}

}  // namespace qycompiler
