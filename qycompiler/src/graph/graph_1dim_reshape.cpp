// Spreads chains of element-wise layers over effectively one-dimensional
// tensors across the lanes: their tensors become (1, c, w) and reshapes at
// the chain's borders keep the shapes that the rest of the net sees.
#include <algorithm>
#include <cstring>
#include <vector>

#include "graph/graph_internal.h"
#include "graph/qycompiler_net_graph.h"
#include "qycompiler_common.h"
#include "qycompiler_log.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

namespace {

// Binary layers keep their operation code in different parameter records: the constant form in
// const_binary_param, the two tensor forms in eltwise_binary_param. The record has to be picked by
// layer type before the code is compared, and a layer of another type yields false.
bool is_BINARY_layer_and_supported_by_tpu(const GraphNode* layer) {
  const layer_param_u_t& u = layer->param.layer_param_u;
  int op;
  if (layer->is(QYNET_CONST_BINARY)) {
    op = u.const_binary_param.binary_op;
  } else if (layer->is(QYNET_ELTWISE_BINARY) || layer->is(QYNET_BROADCAST_BINARY)) {
    op = u.eltwise_binary_param.binary_op;
  } else {
    return false;
  }
  return op != 10008;  // FLOOR_MOD
}

bool same_shape(const GraphEdge* a, const GraphEdge* b) {
  return tensor_param_has_same_shape(a->param, b->param);
}

// Compares raw bytes, each element against the first, so floating-point 0.0 and -0.0 count as
// different. One element is uniform by definition; missing data or a type without a byte length
// gives false.
bool all_values_equal(const GraphEdge* t) {
  const HostMem& m = t->param.host_mem;
  const int len = get_type_len(t->get_data_type());
  if (m.mem_size() == 0 || len <= 0) return false;
  const uint8_t* p = static_cast<const uint8_t*>(m.data());
  for (uint64_t off = len; off + len <= m.mem_size(); off += len) {
    if (memcmp(p, p + off, len) != 0) return false;
  }
  return true;
}

// Whether the layer's own kind and parameters let it join a group.
bool layer_may_join(const GraphNode* layer) {
  // With ok false, one input that is not a neuron is enough to refuse the layer; with ok true the
  // inputs are not restricted.
  const auto non_neurons_ok = [layer](bool ok) {
    return std::all_of(layer->ins.begin(), layer->ins.end(),
                       [ok](const GraphEdge* t) { return t->is_neuron() || ok; });
  };
  switch (layer->get_type()) {
    case QYNET_ELTWISE_BINARY:
    case QYNET_CONST_BINARY:
      return is_BINARY_layer_and_supported_by_tpu(layer);
    case QYNET_BROADCAST_BINARY:
      return is_BINARY_layer_and_supported_by_tpu(layer) &&
             std::all_of(layer->ins.begin(), layer->ins.end(), [](const GraphEdge* t) {
               return t->is_neuron() || t->get_elem_num() == 1;
             });
    case QYNET_ELTWISE:
    case QYNET_RELU:
    case QYNET_DTYPE_CONVERT:
    case QYNET_LUT:
      return true;
    // One shared slope fits whatever shape the data takes. Slopes per channel would no longer line
    // up once the channel dimension changes, so they are accepted only as neurons.
    case QYNET_PRELU:
      return non_neurons_ok(layer->param.layer_param_u.prelu_param.channel_shared != 0);
    case QYNET_ACTIVE: {
      static constexpr int kTypes[] = {0, 5, 8, 9, 13, 14, 15, 16};
      const int a = layer->param.layer_param_u.active_param.active_type;
      return non_neurons_ok(std::find(std::begin(kTypes), std::end(kTypes), a) != std::end(kTypes));
    }
    case QYNET_BIASADD:
      return non_neurons_ok(false) && layer->ins.size() > 1 && all_values_equal(layer->ins[1]);
    // Every operand must already match the output or hold a single element, the two cases that
    // still broadcast correctly after the output becomes (1, c, w).
    case QYNET_BINARY_SHIFT:
      return !layer->outs.empty() &&
             std::all_of(layer->ins.begin(), layer->ins.end(), [layer](const GraphEdge* t) {
               return same_shape(t, layer->outs[0]) || t->get_elem_num() == 1;
             });
    default:
      return false;
  }
}

// Step function of the region walk: returns the tensors through which the group may grow from this
// layer, leaving out the one it was reached by. An empty set means that the layer stays out. A
// null via marks a layer that was not reached through a tensor.
TensorSet next_1dim_reshape_edges(const GraphNode* layer, const GraphEdge* via) {
  if (layer == nullptr || !layer_may_join(layer) || layer->outs.empty()) return {};
  if (via != nullptr && std::find(layer->ins.begin(), layer->ins.end(), via) == layer->ins.end() &&
      std::find(layer->outs.begin(), layer->outs.end(), via) == layer->outs.end()) {
    return {};
  }
  std::vector<GraphEdge*> cands;
  // Only the first input of a look-up layer is data to be reshaped; its other inputs are neither
  // checked nor returned.
  if (layer->is(QYNET_LUT)) {
    if (!layer->ins.empty()) cands.push_back(layer->ins[0]);
  } else {
    // A store-mode tensor interleaves batch items: only FP32 ones reshape.
    const bool store_modes = layer->chip().has_store_modes();
    for (GraphEdge* t : layer->ins) {
      if (!t->is_neuron()) continue;
      if (store_modes && !(t->is(DTYPE_FP32) && layer->outs[0]->is(DTYPE_FP32))) continue;
      cands.push_back(t);
    }
  }
  if (cands.empty()) return {};
  int big_dims = 0;
  for (const GraphEdge* t : cands) {
    // Effectively one-dimensional means at most three dimensions with at most one above 1: (1,
    // 5000, 1) passes, (2, 300) does not.
    if (t->param.dims > 3) return {};
    int big = 0;
    for (int i = 0; i < t->param.dims; ++i) big += t->param.shape[i] > 1;
    if (big > 1) return {};
    big_dims += big;
  }
  // If every candidate holds a single element there is nothing to spread over the lanes.
  if (big_dims < 1) return {};
  const GraphEdge* ref = via != nullptr ? via : cands[0];
  // All inputs must share the shape of the reference, because each tensor's new shape is later
  // computed from its own element count. A broadcast layer may also mix in a one-element tensor,
  // which still broadcasts after the reshape.
  for (const GraphEdge* t : cands) {
    if (same_shape(t, ref)) continue;
    if (layer->is(QYNET_BROADCAST_BINARY) && (t->get_elem_num() == 1 || ref->get_elem_num() == 1))
      continue;
    return {};
  }
  TensorSet result(cands.begin(), cands.end());
  result.insert(layer->outs[0]);
  if (via != nullptr) result.erase(const_cast<GraphEdge*>(via));
  return result;
}

// Constant operands of binary consumers of `ref` take its shape.
void fix_const_operands(NetGraph* net, GraphEdge* ref) {
  // Both this list and the input list below are copied, so that cloning a constant can relink the
  // graph without disturbing the loops.
  const std::vector<GraphNode*> consumers = ref->outs;
  for (GraphNode* c : consumers) {
    if (!c->is(QYNET_ELTWISE_BINARY) && !c->is(QYNET_BINARY_SHIFT)) continue;
    const std::vector<GraphEdge*> ins = c->ins;
    for (GraphEdge* k : ins) {
      if (k == ref || !k->is_const()) continue;
      // A constant with several readers is cloned for this consumer first; otherwise the new shape
      // would also reach readers outside the group.
      if (k->outs.size() > 1) k = net->clone_coeff_to_layer(k, c);
      // A one-element operand of a shift keeps its one element (its storage
      // holds no more) and broadcasts over the new shape.
      if (c->is(QYNET_BINARY_SHIFT) && k->get_elem_num() == 1 && ref->get_elem_num() != 1) {
        k->param.dims = ref->param.dims;
        std::fill(k->param.shape, k->param.shape + 8, 1);
        k->param.reshape_elem_num = 0;
        continue;
      }
      k->set_type(QYNET_COEFF_NEURON);
      k->param.dims = ref->param.dims;
      std::copy(ref->param.shape, ref->param.shape + 8, k->param.shape);
      k->param.reshape_elem_num = ref->param.reshape_elem_num;
    }
  }
}

}  // namespace

// The first callback grows a region from a layer with next_1dim_reshape_edges, the second rewrites
// the tensors of a finished region.
void NetGraph::reshape_1dim_op() {
  join_connected_regions(
      graph,
      [this](GraphNode* layer, LayerSet& layers, TensorSet& tensors) {
        get_connected_layers(layer, next_1dim_reshape_edges, layers, tensors);
      },
      [this](LayerSet& layers, TensorSet& tensors) {
        insert_reshape_for_1dim_op(layers, tensors);
      });
}

void NetGraph::insert_reshape_for_1dim_op(LayerSet& layers, TensorSet& tensors) {
  // One broadcast reader outside the group cancels the whole group. The test runs before anything
  // is modified, so the graph is left as it was.
  for (GraphEdge* e : tensors) {
    for (GraphNode* c : e->outs) {
      if (layers.count(c) == 0 && c->is(QYNET_BROADCAST_BINARY)) return;
    }
  }
  if (tensors.empty()) return;
  // The type of the first tensor sets the row length for the whole group. Tensors with equal
  // element counts therefore get the same pattern, even across a type conversion.
  const DATA_TYPE_T d = (*tensors.begin())->get_data_type();
  const int eu = chip().get_eu_num(d);
  const int len = get_type_len(d);
  QY_ASSERT(eu > 0 && len > 0, "data type %d has no lane layout", static_cast<int>(d));
  // Smallest multiple of eu elements that fills at least 128 bytes. With eu = 16 and 4-byte
  // elements a unit is 64 bytes, (128 + 63) / 64 = 2, so a row has 32 elements.
  const int row = eu * ((128 + len * eu - 1) / (len * eu));
  const int npu = chip().get_npu_num();

  for (GraphEdge* e : tensors) {
    const int n = e->get_elem_num();
    // Counts full rows and picks the split. With row = 32 and 64 lanes, 4096 elements give q = 128
    // and the pattern (1, 64, -1), 640 give q = 20 and (1, -1, 32), and 20 give q = 0 and stay on
    // one lane as (1, 1, -1).
    const int q = n / row;
    int pattern[3] = {1, 1, -1};
    if (q >= npu) {
      pattern[1] = npu;
    } else if (q > 0) {
      pattern[1] = -1;
      pattern[2] = row;
    }
    tensor_param r(QYNET_NEURON, e->get_data_type());
    r.dims = reshape_helper(e->param.shape, e->param.dims, pattern, 3, r.shape,
                            static_cast<unsigned>(n));
    std::copy(r.shape, r.shape + 8, r.shape_dyn);
    int64_t product = 1;
    for (int i = 0; i < r.dims; ++i) product *= r.shape[i];
    // Zero means that the shape holds exactly n elements; if the resolved shape has a different
    // product, the true count is recorded here.
    r.reshape_elem_num = product == n ? 0 : n;
    layer_param rp(QYNET_RESHAPE);
    rp.layer_param_u.reshape_param.new_shape_size = 3;
    std::copy(pattern, pattern + 3, rp.layer_param_u.reshape_param.new_shape);
    rp.layer_param_u.reshape_param.reserved = -1;

    // The tensor enters the group from outside. It keeps its own shape for its producer and other
    // readers, and only the readers inside the group are moved to the reshaped copy.
    if (e->in == nullptr || layers.count(e->in) == 0) {
      LayerSet to_layers;
      for (GraphNode* c : e->outs) {
        if (layers.count(c)) to_layers.insert(c);
      }
      QY_ASSERT(to_layers.size() > 0);
      e->param.reshape_elem_num = 0;
      GraphEdge* t = graph->add_tensor(e->name + "@reshape", r);
      GraphNode* layer = graph->add_layer(rp, std::vector<GraphEdge*>{}, std::vector<GraphEdge*>{t});
      insert_layer_between(layer, e, to_layers);
      fix_const_operands(this, layer->outs[0]);
    } else {
      GraphEdge* edge = e;
      LayerSet outside;
      // The tensor is produced inside the group, so it takes the new shape itself. Readers
      // outside, or the net when nobody reads it, get the old shape back through a second reshape.
      for (GraphNode* c : e->outs) {
        if (layers.count(c) == 0) outside.insert(c);
      }
      if (!outside.empty() || e->outs.empty()) {
        layer_param back(QYNET_RESHAPE);
        auto& bp = back.layer_param_u.reshape_param;
        bp.new_shape_size = edge->param.dims;
        bool inferred = false;
        // Rebuilds the old shape with its large dimension left to inference: (1, 5000, 1) becomes
        // (1, -1, 1). If all dimensions are 1, the last one is inferred instead, so (1, 1) becomes
        // (1, -1).
        for (int i = 0; i < edge->param.dims; ++i) {
          if (edge->param.shape[i] > 1) {
            bp.new_shape[i] = -1;
            inferred = true;
          } else {
            QY_ASSERT(edge->param.shape[i] == 1);
            bp.new_shape[i] = 1;
          }
        }
        if (!inferred && edge->param.dims > 0) bp.new_shape[edge->param.dims - 1] = -1;
        bp.reserved = -1;
        // Copies the old shape from e, so it must come before e is overwritten below.
        GraphEdge* t = graph->add_tensor(e->name + "@reshape", e->param);
        GraphNode* layer = graph->add_layer(back, std::vector<GraphEdge*>{}, std::vector<GraphEdge*>{t});
        insert_layer_between(layer, e, outside);
      }
      e->param.dims = r.dims;
      std::copy(r.shape, r.shape + 8, e->param.shape);
      std::copy(r.shape, r.shape + 8, e->param.shape_dyn);
      e->param.reshape_elem_num = r.reshape_elem_num;
      // Has to follow the shape update, since the constants copy their shape from e.
      fix_const_operands(this, e);
    }
  }
}

}  // namespace qycompiler
