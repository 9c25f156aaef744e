// Rules that delete layers computing nothing new: duplicates, pass-through
// layers, redundant output markers and empty concat inputs.
#include <algorithm>
#include <cstring>

#include "graph/qycompiler_basics.h"
#include "optimizer/rewrites/inner_filters.h"
#include "qycompiler_log.h"

namespace qycompiler {

namespace {

// Sorting by id rather than by pointer value keeps the order the same from run to run. It also
// puts repeated pointers side by side, which std::unique needs to drop them.
template <typename T>
void sort_unique_by_id(std::vector<T*>& v) {
  std::sort(v.begin(), v.end(), IdCompare<T>());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

// Removes each occurrence of x, so a layer that lists the same tensor twice is fully unlinked in
// one call.
template <typename T>
void erase_all(std::vector<T*>& v, T* x) {
  v.erase(std::remove(v.begin(), v.end(), x), v.end());
}

// Inputs are compared as pointers in order, so a layer reading (a, b) does not match one reading
// (b, a), even where the operation is commutative.
bool is_duplicate_of(const GraphNode* layer, const GraphNode* cand) {
  if (cand == layer || cand->get_type() != layer->get_type()) return false;
  if (cand->ins != layer->ins || cand->outs.size() != layer->outs.size()) return false;
  for (size_t i = 0; i < layer->outs.size(); ++i) {
    if (cand->outs[i]->get_data_type() != layer->outs[i]->get_data_type()) return false;
  }
  // The parameters are compared byte for byte. A difference in bytes this layer type does not use
  // also blocks the fold, so the duplicate is simply kept.
  return std::memcmp(&cand->param, &layer->param, sizeof(layer_param)) == 0;
}

// A requested net output must never leave the model with its layer.
bool writes_whitelisted_output(const Graph* graph, const GraphNode* layer) {
  return std::any_of(layer->outs.begin(), layer->outs.end(),
                     [graph](GraphEdge* t) { return graph->is_whitelist_output(t->name); });
}

// Unlinks dlayer from its inputs, hands its readers to the matching outputs of ref_layer, then
// releases its edges and finally the node. The caller must have established that the two layers
// are duplicates.
void fold_duplicate(Graph* graph, GraphNode* ref_layer, GraphNode* dlayer) {
  // A copy is walked because the loop erases from dlayer->ins.
  std::vector<GraphEdge*> ins = dlayer->ins;
  sort_unique_by_id(ins);
  for (GraphEdge* t : ins) {
    QYLOG(4) << "  in tensor_id=" << t->id << " delete_layer=" << dlayer->id
             << " remain_layer=" << ref_layer->id;
    erase_all(t->outs, dlayer);
    erase_all(dlayer->ins, t);
  }
  const size_t out_size = dlayer->outs.size();
  QY_ASSERT(ref_layer->outs.size() == out_size,
            "ref_layer outs.size():%d should be equal to dlayer outs.size():%d\n",
            static_cast<int>(ref_layer->outs.size()), static_cast<int>(out_size));
  // Outputs pair up by position: readers of the duplicate's output 1 move to the kept layer's
  // output 1. Both directions of the link are rewritten before x is released, or a reader would
  // keep a pointer to a released edge.
  for (size_t i = 0; i < out_size; ++i) {
    GraphEdge* r = ref_layer->outs[i];
    GraphEdge* x = dlayer->outs[i];
    r->outs.insert(r->outs.end(), x->outs.begin(), x->outs.end());
    sort_unique_by_id(r->outs);
    for (GraphNode* consumer : x->outs)
      std::replace(consumer->ins.begin(), consumer->ins.end(), x, r);
    graph->release_edge(x);
  }
  graph->release_node(dlayer);
}

bool filter_identity(Graph* graph, GraphNode* layer) {
  if (layer->ins.empty() || layer->outs.empty()) return false;
  GraphEdge* in = layer->ins[0];
  GraphEdge* out = layer->outs[0];
  // A net input passed through to an output the net was built to return
  // stays that output (as an output layer below).
  if (in->in == nullptr && out->outs.empty() && !graph->is_kept_output(out->name))
    return graph->delete_layer_with_inout(layer);
  // An output without readers counts as a net output when no whitelist is in force, or when the
  // whitelist names it. Removing the layer here would lose that output, so it becomes an output
  // marker instead.
  if (out->outs.empty() && (!graph->whitelist_enabled() || graph->is_whitelist_output(out->name))) {
    // Changed in place: the OUTPUT case removes it in a later sweep.
    layer->param.layer_type = QYNET_OUTPUT;
    // False although the type changed, since no layer has been removed.
    return false;
  }
  return graph->delete_layer_with_outs(layer);
}

// A concat input that a distributed ROI align yields may be empty at
// compile time yet filled at run time.
bool is_fpn_roi_align_output(const GraphEdge* t) {
  const GraphNode* p = t->in;
  if (p == nullptr || !p->is(CPU_PYTORCH_ROI_ALIGN) || p->ins.size() < 2) return false;
  const GraphNode* q = p->ins[1]->in;
  return q != nullptr && q->is(CPU_DISTRIBUTE_FPN_PROPOSALS);
}

}  // namespace

// Keeps the given layer and folds its duplicates into it. Looking at the readers of the first
// input is enough, because a duplicate must have identical inputs.
bool qy_filter_same_layer(Graph* graph, GraphNode* layer) {
  if (layer->ins.empty() || layer->is(QYNET_TENSOR_ARRAY)) return false;
  // Copied because folding erases entries from the tensor's own reader list, and made unique so
  // that a candidate is not visited again after its release.
  std::vector<GraphNode*> candidates = layer->ins[0]->outs;
  sort_unique_by_id(candidates);
  bool folded = false;
  // The kept layer's outputs take the duplicate's readers: a net output
  // that gained readers would no longer be one of the net's outputs.
  const bool feeds_net_output = writes_whitelisted_output(graph, layer);
  for (GraphNode* cand : candidates) {
    if (!is_duplicate_of(layer, cand) || writes_whitelisted_output(graph, cand)) continue;
    // A duplicate whose outputs have no readers can still be folded, as it adds none to the net
    // output.
    if (feeds_net_output && std::any_of(cand->outs.begin(), cand->outs.end(),
                                        [](const GraphEdge* t) { return !t->outs.empty(); }))
      continue;
    fold_duplicate(graph, layer, cand);
    folded = true;
  }
  return folded;
}

// Dispatches on the layer type. True can mean that the layer was only retyped, as for QYNET_ENTER,
// which becomes an identity and is handled as one on a later call.
bool qy_filter_simple(Graph* graph, GraphNode* layer) {
  const int type = layer->get_type();
  switch (type) {
    case QYNET_ENTER:
      layer->param.layer_type = QYNET_IDENTITY;
      return true;
    case QYNET_SPLIT:
      return graph->delete_layer_with_outs(layer);
    case 5:  // the DATA layer of old models
      return can_delete_with_ins(layer) && graph->delete_layer_with_ins(layer);
    case QYNET_OUTPUT: {
      if (layer->ins.empty()) return false;
      GraphEdge* in = layer->ins[0];
      // A variable tensor must have this marker as its sole reader, while a constant may be shared
      // with other layers.
      if (in->outs.size() != 1 && !in->is_const()) return false;
      return can_delete_with_ins(layer) && graph->delete_layer_with_ins(layer);
    }
    case QYNET_IDENTITY:
      return filter_identity(graph, layer);
    case QYNET_DROPOUT:
      return graph->delete_layer_with_outs(layer);
    case QYNET_REORG:
      // With stride 1 no elements are rearranged, so the output equals the input.
      if (layer->param.layer_param_u.reorg_param.stride != 1) return false;
      return graph->delete_layer_with_outs(layer);
    default:
      return false;
  }
}

// A split with a single output passes its input through whole. The shapes are asserted equal, then
// the layer is retyped so that the identity rule decides between deleting it and keeping it as an
// output marker.
bool qy_filter_useless_split(Graph* graph, GraphNode* layer) {
  if (!layer->is(QYNET_SPLIT_TF) || layer->ins.size() != 1 || layer->outs.size() != 1) return false;
  const tensor_param& in_param = layer->ins[0]->param;
  const tensor_param& out_param = layer->outs[0]->param;
  QY_ASSERT(in_param.dims == out_param.dims, "dims0=%d, dims1=%d\n", in_param.dims, out_param.dims);
  for (int i = 0; i < std::min(in_param.dims, 8); ++i) {
    QY_ASSERT(in_param.shape[i] == out_param.shape[i], "shape0[%d]=%d, shape1[%d]=%d\n", i,
              in_param.shape[i], i, out_param.shape[i]);
  }
  layer->param.layer_type = QYNET_IDENTITY;
  return qy_filter_simple(graph, layer);
}

// Joining one tensor yields that tensor. Only the input count is tested, not the layer type, so
// the caller must pass a concat.
bool qy_filter_useless_concat(Graph* graph, GraphNode* layer) {
  if (layer->ins.size() != 1) return false;
  return graph->delete_layer_with_outs(layer);
}

bool qy_filter_concat_invalid_input(Graph* graph, GraphNode* layer) {
  bool removed = false;
  // Iterates over a copy, since remove_input changes layer->ins.
  const std::vector<GraphEdge*> ins = layer->ins;
  for (GraphEdge* t : ins) {
    if (is_fpn_roi_align_output(t) || t->get_elem_num() != 0) continue;
    layer->remove_input(t);
    graph->disable_output(t->name);
    removed = true;
  }
  if (!removed) return false;
  // Runs once after the loop, when the names of all dropped inputs have been disabled.
  graph->remove_disabled_outputs();
  return true;
}

// Equal shapes with every stride 1 mean the slice takes everything: 10 elements out of 10 at
// stride 1 must start at the first. The stride test is needed because a stride of -1 also keeps
// the shape but reverses the order.
bool qy_filter_useless_strideslice(Graph* graph, GraphNode* layer) {
  if (layer->ins.size() != 1 || layer->outs.empty()) return false;
  const tensor_param& in = layer->ins[0]->param;
  if (!tensor_param_has_same_shape(in, layer->outs[0]->param)) return false;
  const int32_t* stride = layer->param.layer_param_u.stride_slice_param.stride;
  for (int i = 0; i < std::min(in.dims, 8); ++i) {
    if (stride[i] != 1) return false;
  }
  return graph->delete_layer_with_outs(layer);
}

bool qy_filter_identity_upsample(Graph* graph, GraphNode* layer) {
  // Without an input there is nothing to wire the readers to.
  if (!layer->is(QYNET_UPSAMPLE) || layer->ins.size() != 1) return false;
  // A factor of 1 leaves the tensor as it is.
  if (layer->param.layer_param_u.upsample_param.size != 1) return false;
  return graph->delete_layer_with_outs(layer);
}

bool qy_filter_priorbox(Graph* graph, GraphNode* layer) {
  if (!graph->dynamic() || !layer->is(QYNET_PRIORBOX) || layer->outs.empty()) return false;
  GraphEdge* out = layer->outs[0];
  if (!out->is(QYNET_NEURON_CONST)) return false;
  // The boxes follow the run-time input shape; changed in place.
  out->set_type(QYNET_NEURON);
  // The values computed at compile time are dropped along with the constant type. The function
  // still returns false because no layer goes away, and a repeated call stops at the type test
  // above.
  out->param.host_mem.free();
  return false;
}

// Has no rule to apply: it leaves the graph untouched and reports no change.
bool qy_filter_pool3d(Graph*, GraphNode*) { return false; }

}  // namespace qycompiler
