// Sinking of transposes and squeezes: the reorder layer moves below the
// layers that read it until it meets its own kind (merge or cancel) or a
// layer it cannot cross; copies go back in front of every outside reader.
#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "optimizer/rewrites/inner_filters.h"
#include "optimizer/rewrites/reorder_helper.h"
#include "qycompiler_log.h"
#include "qycompiler_utils.h"
#include "reduce_full_limits.h"

namespace qycompiler {

namespace {

// Sorted by id, each once.
std::vector<GraphEdge*> unique_by_id(std::vector<GraphEdge*> v) {
  IdCompare<GraphEdge> less;
  std::sort(v.begin(), v.end(), less);
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

// The PAD's paddings tensor, if it has one: it is re-laid in place, so it
// must hold `pairs` int32 pairs and be read by this layer alone.
bool paddings_input(const GraphNode* layer, int pairs, GraphEdge** amounts) {
  *amounts = layer->ins.size() > 1 ? layer->ins[1] : nullptr;
  if (*amounts == nullptr) return true;
  const HostMem& m = (*amounts)->param.host_mem;
  // A pair is two int32 values, so rank 4 needs 32 bytes. A second reader would see its paddings
  // change, since the caller rewrites this buffer.
  return m.data_type() == DTYPE_INT32 && m.mem_size() >= static_cast<uint64_t>(pairs) * 8 &&
         (*amounts)->outs.size() == 1;
}

bool reads(const GraphNode* layer, const GraphEdge* t) {
  return std::find(layer->ins.begin(), layer->ins.end(), t) != layer->ins.end();
}

}  // namespace

// ---- the walk ----

bool ReorderHelper::simplify(GraphNode* layer) {
  // Returns true if the graph changed. The walk goes level by level down from the base layer's
  // readers: simplify_with() converts or merges each one, and put() then repairs the border
  // between converted layers and the rest. can_simplify() comes first because it fills the axis
  // tables that the conversions read.
  base_layer = layer;
  if (layer->ins.size() != 1 || layer->outs.size() != 1 || !can_simplify(layer)) return false;
  // clear() also nulls base_layer, so take() has to follow it. The tables filled by can_simplify()
  // are not among the members it resets.
  clear();
  take(layer);
  LayerSet first;
  all_next_layers(layer, first);
  // Ids, not pointers: a merge may remove a layer of the level.
  std::vector<int> level;
  for (GraphNode* l : first) level.push_back(l->id);
  while (!level.empty()) {
    LayerSet next;
    for (int id : level) {
      GraphNode* l = graph->get_layer_by_id(id);
      if (l != nullptr && simplify_with(l) == 1) all_next_layers(l, next);
    }
    level.clear();
    for (GraphNode* l : next) level.push_back(l->id);
  }
  put();
  return changed();
}

void ReorderHelper::take(GraphNode* layer) {
  base_layer = layer;
  taken_layers.insert(layer);
}

void ReorderHelper::clear() {
  converted_tensors.clear();
  converted_layers.clear();
  merged_consumers.clear();
  taken_layers.clear();
  base_layer = nullptr;
  has_changed = false;
}

LayerSet ReorderHelper::all_pre_layers(GraphNode* layer) const {
  LayerSet pre;
  for (GraphEdge* t : layer->ins) {
    if (t->is_const() || t->in == nullptr) continue;
    pre.insert(t->in);
  }
  return pre;
}

void ReorderHelper::all_next_layers(GraphNode* layer, LayerSet& next) {
  for (GraphEdge* t : layer->outs) next.insert(t->outs.begin(), t->outs.end());
}

// A twin of the base layer can be bypassed like the base itself. The test is bytewise: at rank 4,
// transposes that write an axis as -1 and as 3 do the same work but compare as different, and then
// block the conversion of a common reader.
bool ReorderHelper::is_same_layer(const GraphNode* a, const GraphNode* b) {
  if (a == nullptr || b == nullptr) return false;
  if (a == b) return true;
  if (a->get_type() != b->get_type()) return false;
  return std::memcmp(&a->param, &b->param, sizeof(layer_param)) == 0;
}

// Returns 0 for a layer left alone, 1 for converted, 2 for merged and removed, 3 for merged but
// kept; the walk goes on below a layer after 1 alone. A 0 does not mark the layer, so it can be
// met again: if C reads A and D, and D is not converted yet, C is refused when reached through A
// and tried once more when reached through D.
int ReorderHelper::simplify_with(GraphNode* layer) {
  if (layer->can_reorder()) {
    if (converted_layers.count(layer) != 0) return 0;
    std::vector<GraphNode*> same;
    for (GraphNode* pre : all_pre_layers(layer)) {
      // Each producer must be able to deliver the layout from above the reorder layer: it is the
      // base or a twin, which can be bypassed, or it is converted already. One other producer
      // would leave the inputs in mixed layouts.
      if (is_same_layer(pre, base_layer)) {
        same.push_back(pre);
      } else if (converted_layers.count(pre) == 0) {
        return 0;
      }
    }
    for (GraphEdge* t : layer->ins) {
      if (t->is_neuron() && t->in == nullptr) return 0;
    }
    taken_layers.insert(same.begin(), same.end());
    // A private copy, so that converting it leaves the other readers alone.
    const std::vector<GraphEdge*> ins = layer->ins;
    for (GraphEdge* t : ins) {
      if (t->is_coeff() && t->outs.size() > 1) graph->clone_coeff_to_layer(t, layer);
    }
    if (convert_layer(layer)) {
      QYLOG(4) << "base_layer=" << base_layer->id << " convert_layer=" << layer->id;
      has_changed = true;
      converted_layers.insert(layer);
      return 1;
    }
  }
  if (layer->ins.empty()) return 0;
  // Input, readers and id are saved now because the merge may delete the layer. Its pointer must
  // not be used again until the lookup by id has shown that it still exists.
  GraphEdge* merge_input = layer->ins[0];
  std::vector<GraphNode*> consumers;
  if (!layer->outs.empty()) consumers = layer->outs[0]->outs;
  const int id = layer->id;
  // A reader of both the merged layer's result and its input would have
  // both operands rerouted to the base layer's input: left as it is.
  for (GraphNode* c : consumers) {
    if (reads(c, merge_input)) return 0;
  }
  if (!try_to_merge_with(layer)) return 0;
  has_changed = true;
  if (graph->get_layer_by_id(id) == nullptr) {
    QYLOG(4) << "base_layer=" << base_layer->id << " remove_layer=" << id;
    IdCompare<GraphNode> less;
    std::sort(consumers.begin(), consumers.end(), less);
    consumers.erase(std::unique(consumers.begin(), consumers.end()), consumers.end());
    LayerSet& settled = merged_consumers[merge_input];
    // The null entry records that the removed layer had no reader, so its result was a net output.
    // put() looks for it, to add no reorder copy there and to move the output's name.
    if (consumers.empty()) settled.insert(nullptr);
    // Say T1 turns x into a, T2 undoes it into b, and c reads b. Once T2 is removed c reads a, and
    // convert_input() sends it on to x.
    for (GraphNode* c : consumers) convert_input(merge_input, c);
    settled.insert(consumers.begin(), consumers.end());
    return 2;
  }
  QYLOG(4) << "base_layer=" << base_layer->id << " merge_layer=" << id;
  // The kept layer already holds the combined parameters, so its input must move above the base
  // layer too; otherwise the base reorder would be applied twice.
  convert_input(merge_input, layer);
  merged_consumers[merge_input].insert(layer);
  return 3;
}

void ReorderHelper::convert_input(GraphEdge* tensor, GraphNode* layer) {
  QYLOG(4) << "ready convert tensor_id=" << tensor->id;
  // If a taken layer writes the tensor, the reader just moves to that layer's input. Otherwise
  // neurons and coefficients are re-laid in place, once per tensor, and a shape tensor is handled
  // per reader. A null layer asks for the tensor alone to be converted, as put() does for outputs
  // without readers.
  if (layer != nullptr) {
    for (GraphNode* taken : taken_layers) {
      if (taken->outs.empty() || taken->outs[0] != tensor) continue;
      GraphEdge* bypass = taken->ins[0];
      layer->replace_input(tensor, bypass);
      QYLOG(4) << "replace tensor_id=" << tensor->id << " with tensor_id=" << bypass->id
               << " for layer_id=" << layer->id;
      return;
    }
  }
  // A shape tensor stays as it is for its other readers: every converted
  // reader must get the reordered version, not only the first.
  const bool shape = tensor->is(QYNET_NEURON_SHAPE);
  if (converted_tensors.count(tensor) != 0 && !(shape && layer != nullptr && reads(layer, tensor)))
    return;
  std::stringstream ss;
  tensor->print(ss, "->");
  if (tensor->is_neuron() || tensor->is_coeff()) {
    // After the clone, tensor is the private copy, and that is what gets recorded as converted.
    // The shared original keeps its layout for its other readers.
    if (tensor->is_coeff() && tensor->outs.size() > 1 && layer != nullptr)
      tensor = graph->clone_coeff_to_layer(tensor, layer);
    convert_normal_tensor(tensor);
  } else if (shape) {
    convert_shape_tensor(tensor, layer);
  }
  converted_tensors.insert(tensor);
  tensor->print(ss, "\n");
  QYLOG(4) << "base_layer=" << base_layer->id << " tensor:" << ss.str();
}

bool ReorderHelper::removal_keeps_outputs(const GraphNode* layer) const {
  const GraphEdge* in = layer->ins[0];
  // An output without readers is a net output. Its input tensor would have to stand in for it,
  // which is refused while other layers read that tensor too.
  if (layer->outs.empty() || !layer->outs[0]->outs.empty()) return true;
  if (in->outs.size() > 1) return false;
  // The net output would move onto the base layer's output, and from there
  // onto its input: a net input cannot take the name.
  return !(in == base_layer->outs[0] && base_layer->ins[0]->in == nullptr);
}

void ReorderHelper::put() {
  if (!has_changed) return;
  // Twins whose readers were all rerouted are dead. They are collected first, because erasing from
  // taken_layers inside the loop over it would break the iteration.
  std::vector<GraphNode*> unread;
  for (GraphNode* l : taken_layers) {
    if (l != base_layer && l->outs[0]->outs.empty()) unread.push_back(l);
  }
  for (GraphNode* l : unread) {
    taken_layers.erase(l);
    graph->delete_layer_with_inout(l);
  }

  int counter = 0;
  for (GraphNode* l : converted_layers) {
    const std::vector<GraphEdge*> outs = l->outs;
    for (GraphEdge* t : outs) {
      // Outside readers were neither converted nor settled by a merge and still expect the old
      // layout. The tensor is re-laid, and one copy of the base layer goes between it and all of
      // them.
      LayerSet outside;
      for (GraphNode* c : t->outs) {
        if (converted_layers.count(c) == 0) outside.insert(c);
      }
      auto settled = merged_consumers.find(t);
      const bool null_entry = settled != merged_consumers.end() && settled->second.count(nullptr);
      if (settled != merged_consumers.end()) {
        for (GraphNode* m : settled->second) outside.erase(m);
      }
      bool net_output = t->outs.empty();
      for (GraphNode* r : outside) net_output = net_output || r->is(QYNET_OUTPUT);
      // Readers that are all inside have converted this tensor already. A tensor without readers
      // goes on, since no reader has converted it.
      if (!t->outs.empty() && outside.empty()) continue;
      if (t->outs.empty()) {
        convert_input(t, nullptr);
      } else {
        for (GraphNode* r : outside) convert_input(t, r);
      }
      // This tensor took the place of a cancelled layer's output. Once re-laid it is the result
      // itself, and a copy would undo the merge.
      if (null_entry && outside.empty()) continue;
      GraphNode* copy = graph->copy_layer(base_layer, counter++);
      graph->insert_layer_between(copy, t, outside);
      // The output type is then taken from the copy's new input, because the type there may differ
      // from the one at the base layer's old place.
      copy->shape_infer();
      GraphEdge* copy_out = copy->outs[0];
      copy_out->param.data_type = copy->ins[0]->param.data_type;
      if (net_output) graph->remove_tensor_compare_transposed(copy_out);
      // A net output is compared whatever its type (its reference is
      // converted to it); left out, a checked compile compared nothing.
      if (!net_output && base_layer->ins[0]->param.data_type != copy->ins[0]->param.data_type)
        graph->set_tensor_compare_ignored(copy_out);
    }
  }

  GraphEdge* base_out = base_layer->outs[0];
  if (!base_out->outs.empty()) return;
  // A merge that cancelled the base layer at a net output left that output's
  // name on the base layer's output: its input, which holds the same values,
  // takes it over.
  auto settled = merged_consumers.find(base_out);
  if (settled != merged_consumers.end() && settled->second.count(nullptr) != 0 &&
      base_layer->ins[0]->in != nullptr) {
    const std::string name = base_out->name;
    base_out->name += "@gone";
    base_layer->ins[0]->name = name;
  }
  graph->delete_layer_with_inout(base_layer);
}

// ---- transposes ----

int TransposeHelper::base_axis(int a) const {
  // inverse_order maps an input axis of the base transpose to its output axis, and this search
  // goes the other way. For order {0,2,3,1} the table is {0,3,1,2}, so base_axis(3) finds 3 at
  // index 1: output axis 3 is input axis 1.
  for (int i = 0; i < order_len; ++i) {
    if (inverse_order[i] == a) return i;
  }
  return a;
}

bool TransposeHelper::can_simplify(GraphNode* layer) {
  if (!layer->is(QYNET_TRANSPOSE) || layer->ins.size() != 1) return false;
  order_len = layer->outs[0]->param.dims;
  if (order_len <= 0 || order_len > 8) return false;
  const int* order = layer->param.layer_param_u.transpose_param.order;
  // order[p] names the input axis that lands at output axis p, so storing p at that index inverts
  // the permutation. A negative entry counts from the end: -1 at rank 4 is axis 3.
  for (int p = 0; p < order_len; ++p) {
    int axis = order[p] < 0 ? order[p] + order_len : order[p];
    // clang-format off
    QY_ASSERT(axis>=0 && axis<order_len, "ASSERT info: 0 <= axis:%d < order_len:%d\n", axis,
              order_len);
    // clang-format on
    inverse_order[axis] = p;
  }
  return true;
}

void TransposeHelper::convert_normal_tensor(GraphEdge* tensor) {
  const int dims = std::max(tensor->param.dims, 0);
  // clang-format off
  QY_ASSERT(dims<=order_len, "ASSERT info: order_len:%d shouldn't less than tensor dims:%d\n",
            order_len, dims);
  // clang-format on
  int old_shape[8];
  // Lower ranks are aligned to the right, as in broadcasting. With the table {0,3,1,2}, shape
  // {1,16,32,8} becomes {1,8,16,32}, and a coefficient of shape {8} becomes {1,1,1,8} and then
  // {1,8,1,1}, so it still meets the axis of extent 8.
  const int lead = order_len - dims;
  for (int i = 0; i < lead; ++i) old_shape[i] = 1;
  for (int i = 0; i < dims; ++i) old_shape[lead + i] = tensor->param.shape[i];
  int new_shape[8];
  for (int i = 0; i < order_len; ++i) new_shape[i] = old_shape[inverse_order[i]];
  tensor->set_shape(new_shape, order_len);
  if (!tensor->is_coeff() || !tensor->has_host_data()) return;

  HostMem& mem = tensor->param.host_mem;
  const uint64_t bytes = mem.mem_size();
  const uint64_t count = static_cast<uint64_t>(tensor->get_elem_num());
  // The element width comes from the buffer itself: host data of narrow
  // types may be held wider than the tensor's own type.
  const uint64_t width = count != 0 ? bytes / count : 0;
  QY_ASSERT(count != 0 && bytes == count * width && (width == 1 || width == 2 || width == 4),
            "ASSERT info: host data of tensor %s: %llu bytes for %llu elements\n",
            tensor->name.c_str(), static_cast<unsigned long long>(bytes),
            static_cast<unsigned long long>(count));
  // The type is chosen by width alone, so int32 data goes through as FP32; what counts is how many
  // bytes move together.
  const DATA_TYPE_T dtype = width == 4 ? DTYPE_FP32 : width == 2 ? DTYPE_INT16 : DTYPE_INT8;
  std::vector<uint8_t> scratch(static_cast<const uint8_t*>(mem.data()),
                               static_cast<const uint8_t*>(mem.data()) + bytes);
  transpose_data_ex(scratch.data(), old_shape, order_len, inverse_order, mem.data(), dtype);
}

void TransposeHelper::convert_shape_tensor(GraphEdge* tensor, GraphNode* layer) {
  // The permutation is part of the name, as in s@reorder0x3x1x2, so a second reader with the same
  // order finds the layer made for the first. The original shape tensor is left unchanged.
  std::string name = tensor->name + "@reorder";
  for (int i = 0; i < order_len; ++i) name += (i ? "x" : "") + std::to_string(inverse_order[i]);
  GraphEdge* reordered = graph->get_tensor_by_name(name);
  if (reordered == nullptr) {
    layer_param p(QYNET_SHAPE_REORDER);
    p.layer_param_u.shape_reorder_param.order_num = order_len;
    std::copy(inverse_order, inverse_order + order_len, p.layer_param_u.shape_reorder_param.order);
    GraphNode* l = graph->add_layer(p, {{tensor->name, tensor->param}}, {{name, tensor->param}});
    l->shape_infer();
    reordered = l->outs[0];
  }
  if (layer != nullptr) layer->replace_input(tensor, reordered);
}

bool TransposeHelper::convert_pad(GraphNode* layer) {
  // Both refusals come before convert_input(), so a refused PAD is unchanged. Amounts can exist in
  // the tensor and in the record, and both are permuted alike, from copies, since entries are
  // overwritten while others are still to be read.
  const int rank = layer->ins[0]->param.dims;
  // The record holds four pairs.
  if (rank > 4) return false;
  GraphEdge* amounts = nullptr;
  if (!paddings_input(layer, rank, &amounts)) return false;
  convert_input(layer->ins[0], layer);
  if (amounts != nullptr) {
    int32_t* v = amounts->param.host_mem.int_data();
    const std::vector<int32_t> old(v, v + 2 * rank);
    for (int i = 0; i < rank; ++i) {
      v[2 * i] = old[2 * inverse_order[i]];
      v[2 * i + 1] = old[2 * inverse_order[i] + 1];
    }
  }
  pad_layer_param& p = layer->param.layer_param_u.pad_param;
  const pad_layer_param old = p;
  for (int i = 0; i < rank; ++i) {
    p.paddings[i][0] = old.paddings[inverse_order[i]][0];
    p.paddings[i][1] = old.paddings[inverse_order[i]][1];
  }
  return true;
}

// The reduction kernels take four axes once axes of extent 1 drop and
// neighbouring kept axes merge: a reduction that has them keeps the
// transpose before it where its axes moved past it (`moved`) would
// alternate past four.
bool TransposeHelper::moved_reduction_keeps_kernel(const GraphNode* layer,
                                                   const reduce_full_layer_param& r,
                                                   const int* moved, int n) const {
  const GraphEdge* t = layer->ins[0];
  if (n <= 0 || t->param.dims != order_len) return true;
  int shape[8];
  for (int i = 0; i < order_len; ++i) shape[i] = t->param.shape[inverse_order[i]];
  // A reduction already past four before the move has nothing to lose. Example at rank 5 without
  // unit extents: with axes 3 and 4 reduced, axes 0 to 2 merge into one; moved to 1 and 3, kept
  // and reduced axes alternate as five groups, and the move is refused.
  return reduce_full_limits::merged_dims(shape, order_len, moved, n) <= 4 ||
         reduce_full_limits::merged_dims(t->param.shape, order_len, r.axis_list, n) > 4;
}

bool TransposeHelper::convert_layer(GraphNode* layer) {
  const std::vector<GraphEdge*> ins = unique_by_id(layer->ins);
  // Checked before anything is touched, so a refused layer stays as it was. Coefficients may have
  // a lower rank, because convert_normal_tensor() fills them up with ones.
  for (GraphEdge* t : ins) {
    if (t->is_neuron() && t->param.dims != order_len) return false;
  }
  layer_param_u_t& u = layer->param.layer_param_u;
  auto new_axis = [this, layer](int axis) {
    if (axis < 0) axis += layer->ins[0]->param.dims;
    // clang-format off
    QY_ASSERT(axis>=0 && axis < order_len, "ASSERT info: 0 <= axis:%d < order_len:%d\n", axis,
              order_len);
    // clang-format on
    return base_axis(axis);
  };
  switch (layer->get_type()) {
    case QYNET_CONCAT:
      for (GraphEdge* t : ins) convert_input(t, layer);
      u.concat_param.concat_axis = new_axis(u.concat_param.concat_axis);
      break;
    case QYNET_SPLIT_TF:
      convert_input(layer->ins[0], layer);
      u.split_tf_layer_param.axis = new_axis(u.split_tf_layer_param.axis);
      break;
    case QYNET_PAD:
      if (!convert_pad(layer)) return false;
      break;
    case QYNET_REDUCE_FULL: {
      reduce_full_layer_param& r = u.reduce_full_param;
      const int n = std::min(r.axis_num, 8);
      int moved[8];
      // The moved axes wait in a local array: the kernel check needs the old input shape and the
      // old axis list, and may still refuse.
      for (int k = 0; k < n; ++k) moved[k] = new_axis(r.axis_list[k]);
      if (!moved_reduction_keeps_kernel(layer, r, moved, n)) return false;
      convert_input(layer->ins[0], layer);
      std::copy(moved, moved + n, r.axis_list);
      break;
    }
    case QYNET_STRIDESLICE: {
      stride_slice_layer_param& s = u.stride_slice_param;
      QY_ASSERT(s.shape_size == order_len,
                "ASSERT info: shape size:%d should be equal to order_len:%d\n", s.shape_size,
                order_len);
      const std::vector<GraphEdge*> all = layer->ins;
      for (GraphEdge* t : all) convert_input(t, layer);
      const stride_slice_layer_param old = s;
      s.begin_mask = 0;
      s.end_mask = 0;
      // The arrays pull entry i from inverse_order[i], while the masks push bit i to base_axis(i).
      // It is the same mapping: with the table {0,3,1,2}, entry 3 and bit 3 both end up at 1.
      for (int i = 0; i < order_len; ++i) {
        const int src = inverse_order[i];
        s.begin_index[i] = old.begin_index[src];
        s.end_index[i] = old.end_index[src];
        s.stride[i] = old.stride[src];
        // Output axis i is input axis base_axis(i).
        if ((old.begin_mask >> i) & 1) s.begin_mask |= 1 << base_axis(i);
        if ((old.end_mask >> i) & 1) s.end_mask |= 1 << base_axis(i);
      }
      break;
    }
    case QYNET_SOFTMAX: {
      softmax_layer_param& s = u.softmax_param;
      QY_ASSERT(s.begin_axis == s.end_axis && s.begin_axis < order_len);
      // An axis counted from the end would match no entry of the order and
      // leave the softmax on the wrong axis.
      if (s.begin_axis < 0) s.begin_axis = s.end_axis = s.begin_axis + order_len;
      // Must precede the loop, which reads the extent from the converted shape. Axis 3 with the
      // table {0,3,1,2} gives i = 1, and for an extent of 8 softmax_dim is (1 << 28) | 8.
      convert_input(layer->ins[0], layer);
      for (int i = 0; i < order_len; ++i) {
        if (inverse_order[i] != s.begin_axis) continue;
        s.begin_axis = s.end_axis = i;
        s.softmax_dim = (i << 28) | layer->ins[0]->param.shape[i];
        break;
      }
      break;
    }
    default:
      for (GraphEdge* t : ins) convert_input(t, layer);
      break;
  }
  // The outputs are not re-laid here, just marked for the comparison. Their shapes change when a
  // converted or merged reader takes them through convert_input(), or else in put().
  for (GraphEdge* out : layer->outs)
    graph->set_tensor_compare_transposed(out, inverse_order, order_len, true);
  return true;
}

bool TransposeHelper::try_to_merge_with(GraphNode* layer) {
  if (!layer->is(QYNET_TRANSPOSE) || layer->ins.empty() ||
      layer->ins[0]->param.dims != order_len)
    return false;
  int* order = layer->param.layer_param_u.transpose_param.order;
  const int* base = base_layer->param.layer_param_u.transpose_param.order;
  int composed[8];
  // Output axis i comes from axis order[i] of the middle tensor, and that from axis base[order[i]]
  // of the first input. Base {0,2,3,1} followed by {0,3,1,2} gives {0,1,2,3}, so the two cancel.
  for (int i = 0; i < order_len; ++i) {
    const int o = order[i] < 0 ? order[i] + order_len : order[i];
    const int b = base[o] < 0 ? base[o] + order_len : base[o];
    composed[i] = b;
  }
  std::copy(composed, composed + order_len, order);
  if (!identical_order(order, order_len)) return true;
  // An identity transpose at a net output whose removal the graph refuses
  // stays in place: it computes the right values.
  if (!removal_keeps_outputs(layer)) return true;
  graph->remove_tensor_compare_transposed(layer->outs[0]);
  graph->delete_layer_with_outs(layer);
  return true;
}

// ---- squeezes ----

int SqueezeHelper::full_axis(int a) const {
  if (a < 0) a += out_dims;
  // clang-format off
  QY_ASSERT(a>=0 && a < out_dims, "ASSERT info: 0 <= axis:%d < out_dims:%d\n", a, out_dims);
  // clang-format on
  return shape_indice[a];
}

bool SqueezeHelper::can_simplify(GraphNode* layer) {
  if (!layer->is(QYNET_SQUEEZE_DIM)) return false;
  in_dims = layer->ins[0]->param.dims;
  out_dims = layer->outs[0]->param.dims;
  if (in_dims <= 0 || in_dims > 8) return false;
  std::vector<bool> squeezed(in_dims, false);
  const squeeze_dim_layer_param& s = layer->param.layer_param_u.squeeze_dim_param;
  const int32_t* shape = layer->ins[0]->param.shape;
  // An empty axis list squeezes all axes of extent 1, and a listed axis of another extent is kept.
  // For {1,8,1,16} the list {2} leaves shape_indice {0,1,3}; an empty list leaves {1,3}.
  if (s.axis_num != 0) {
    for (int k = 0; k < std::min(s.axis_num, 8); ++k) {
      int axis = s.axis_list[k] < 0 ? s.axis_list[k] + in_dims : s.axis_list[k];
      // clang-format off
      QY_ASSERT(axis>=0 && axis < in_dims, "ASSERT info: 0 <= axis:%d < in_dims:%d\n", axis,
                in_dims);
      // clang-format on
      if (shape[axis] == 1) squeezed[axis] = true;
    }
  } else {
    for (int i = 0; i < in_dims; ++i) squeezed[i] = shape[i] == 1;
  }
  shape_indice.clear();
  for (int i = 0; i < in_dims; ++i) {
    if (!squeezed[i]) shape_indice.push_back(i);
  }
  QY_ASSERT(shape_indice.size() == (size_t)out_dims,
            "ASSERT info: shape_indice size:%lu should be equal to out_dims:%lu\n",
            shape_indice.size(), static_cast<size_t>(out_dims));
  return true;
}

void SqueezeHelper::convert_normal_tensor(GraphEdge* tensor) {
  // Other ranks, such as a scalar coefficient, stay as they are. Otherwise ones return at the
  // squeezed axes: {1,8,16} with shape_indice {0,1,3} becomes {1,8,1,16}. Ones do not change the
  // order of elements, so host data need not move.
  if (tensor->param.dims != out_dims) return;
  int shape[8];
  for (int i = 0; i < in_dims; ++i) shape[i] = 1;
  for (int j = 0; j < out_dims; ++j) shape[shape_indice[j]] = tensor->param.shape[j];
  tensor->set_shape(shape, in_dims);
}

void SqueezeHelper::convert_shape_tensor(GraphEdge*, GraphNode*) {}

bool SqueezeHelper::convert_pad(GraphNode* layer) {
  // The record holds four pairs.
  if (in_dims > 4) return false;
  GraphEdge* amounts = nullptr;
  if (!paddings_input(layer, out_dims, &amounts)) return false;
  convert_input(layer->ins[0], layer);
  if (amounts != nullptr) {
    const int32_t* v = amounts->param.host_mem.int_data();
    const std::vector<int32_t> old(v, v + 2 * out_dims);
    // The list grows from out_dims to in_dims pairs, and squeezed axes get zeros. With
    // shape_indice {0,1,3}, {0,0,1,1,2,2} becomes {0,0,1,1,0,0,2,2}.
    std::vector<int32_t> pairs(2 * in_dims, 0);
    for (int j = 0; j < out_dims; ++j) {
      pairs[2 * shape_indice[j]] = old[2 * j];
      pairs[2 * shape_indice[j] + 1] = old[2 * j + 1];
    }
    amounts->param.host_mem.assign_vector(pairs);
    // The shape follows the data, kept in its own form: pairs or a list.
    const int two_d[2] = {in_dims, 2};
    const int flat[1] = {2 * in_dims};
    if (amounts->param.dims == 2) {
      amounts->set_shape(two_d, 2);
    } else {
      amounts->set_shape(flat, 1);
    }
  }
  pad_layer_param& p = layer->param.layer_param_u.pad_param;
  const pad_layer_param old = p;
  std::memset(p.paddings, 0, sizeof(p.paddings));
  for (int j = 0; j < out_dims && j < 4; ++j) {
    p.paddings[shape_indice[j]][0] = old.paddings[j][0];
    p.paddings[shape_indice[j]][1] = old.paddings[j][1];
  }
  return true;
}

bool SqueezeHelper::fix_broadcast_ranks(GraphNode* layer) {
  const int d = layer->outs.empty() ? 0 : layer->outs[0]->param.dims;
  for (size_t k = 0; k < layer->ins.size(); ++k) {
    GraphEdge* t = layer->ins[k];
    const int rank = t->param.dims;
    if (rank == d) continue;
    if (t->is_neuron()) return false;
    if (!t->is_coeff()) continue;
    if (rank > d) return false;
    if (t->outs.size() > 1) t = graph->clone_coeff_to_layer(t, layer);
    int shape[8];
    for (int i = 0; i < d; ++i) shape[i] = 1;
    // Broadcasting aligns from the right, so leading ones do not change the result, but they lift
    // the coefficient to the output's rank; convert_normal_tensor() skips tensors of a rank other
    // than out_dims. At d = 3, {16} becomes {1,1,16}.
    for (int i = 0; i < rank; ++i) shape[d - 1 - i] = t->param.shape[rank - 1 - i];
    t->set_shape(shape, d);
  }
  return true;
}

bool SqueezeHelper::convert_layer(GraphNode* layer) {
  layer_param_u_t& u = layer->param.layer_param_u;
  switch (layer->get_type()) {
    case QYNET_STRIDESLICE:
    case QYNET_SOFTMAX:
    case QYNET_DEPTH2SPACE:
      return false;
    case QYNET_CONCAT: {
      const int axis = full_axis(u.concat_param.concat_axis);
      for (GraphEdge* t : unique_by_id(layer->ins)) convert_input(t, layer);
      u.concat_param.concat_axis = axis;
      break;
    }
    case QYNET_SPLIT_TF: {
      const int axis = full_axis(u.split_tf_layer_param.axis);
      convert_input(layer->ins[0], layer);
      u.split_tf_layer_param.axis = axis;
      u.split_tf_layer_param.shape_dim = in_dims;
      break;
    }
    case QYNET_PAD:
      if (!convert_pad(layer)) return false;
      break;
    case QYNET_REDUCE_FULL: {
      // Without a list the squeeze drops all unit axes, and below a reduction that keeps its axes
      // it would drop those too. {1,8,16} squeezed to {8,16} and reduced on axis 1 gives {8,1};
      // reducing first gives {1,8,1} and then {8}.
      if (base_layer->param.layer_param_u.squeeze_dim_param.axis_num == 0) return false;
      reduce_full_layer_param& r = u.reduce_full_param;
      int axes[8];
      const int n = std::min(r.axis_num, 8);
      for (int k = 0; k < n; ++k) axes[k] = full_axis(r.axis_list[k]);
      convert_input(layer->ins[0], layer);
      std::copy(axes, axes + n, r.axis_list);
      break;
    }
    case QYNET_BROADCAST_BINARY: {
      if (!fix_broadcast_ranks(layer)) return false;
      const std::vector<GraphEdge*> ins = layer->ins;
      for (GraphEdge* t : ins) convert_input(t, layer);
      break;
    }
    default:
      for (GraphEdge* t : unique_by_id(layer->ins)) convert_input(t, layer);
      break;
  }
  return true;
}

bool SqueezeHelper::try_to_merge_with(GraphNode* layer) {
  if (layer->is(QYNET_SQUEEZE_DIM)) {
    const squeeze_dim_layer_param& base = base_layer->param.layer_param_u.squeeze_dim_param;
    squeeze_dim_layer_param& s = layer->param.layer_param_u.squeeze_dim_param;
    std::vector<int> axes(base.axis_list, base.axis_list + std::min(base.axis_num, 8));
    // full_axis() restates the second list in axes of the first squeeze's input, so the lists can
    // be joined: {1,8,1,16} squeezed by {2} and then by {0} is squeezed once by {2,0}. If either
    // has no list, the result drops all unit axes.
    if (base.axis_num != 0 && s.axis_num != 0) {
      for (int k = 0; k < std::min(s.axis_num, 8); ++k) axes.push_back(full_axis(s.axis_list[k]));
      // More than the record holds: no fold.
      if (axes.size() > 8) return false;
      s.axis_num = static_cast<int>(axes.size());
      std::copy(axes.begin(), axes.end(), s.axis_list);
    } else {
      s.axis_num = 0;
    }
    return true;
  }
  if (!layer->is(QYNET_EXPAND_DIM)) return false;
  const expand_dim_layer_param& e = layer->param.layer_param_u.expand_dim_param;
  if (in_dims != out_dims + e.ndims) return false;
  const int a = e.axis < 0 ? e.axis + out_dims + 1 : e.axis;
  std::vector<int> positions(out_dims);
  // These are the places the expand gives to the old axes, in the form of shape_indice. With ndims
  // 1 at axis 2, three axes land at {0,1,3}, so the pair cancels if the squeeze had removed axis
  // 2. Matching ranks alone would not prove that.
  for (int j = 0; j < out_dims; ++j) positions[j] = j >= a ? j + e.ndims : j;
  if (positions != shape_indice) return false;
  // A net output the graph would lose: the expand stays an outside reader.
  if (!removal_keeps_outputs(layer)) return false;
  return graph->delete_layer_with_outs(layer);
}

bool qy_filter_transpose_move_down(Graph* graph, GraphNode* layer) {
  TransposeHelper helper(graph);
  return helper.simplify(layer);
}

bool qy_filter_squeeze_move_down(Graph* graph, GraphNode* layer) {
  SqueezeHelper helper(graph);
  return helper.simplify(layer);
}

}  // namespace qycompiler
