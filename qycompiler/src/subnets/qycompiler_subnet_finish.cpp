// Finishing of the subnet records: layer order inside a subnet, copy layers
// where shape and tensor-array tensors cross subnet borders, tensor-array
// sync words and the dynamic flags.
#include <cstring>
#include <vector>

#include "graph/qycompiler_net_graph.h"
#include "qycompiler_log.h"
#include "qycompiler_net_config.h"
#include "subnets/subnet_split_internal.h"

namespace qycompiler {

namespace {

// Depth-first placement that alternates between layers that cannot run in a
// layer group and layers that can. The walk keeps its own stack: a chain's
// depth is its layer count, far past what the thread's stack holds.
struct layer_order_walk {
  // ready holds tensors already available, visited the layers already placed, and deferred the
  // runnable layers of the other kind that wait for the next pass. local says which kind the
  // current pass places; the first pass takes layers that cannot be local.
  subnet_basic_info* info;
  TensorSet ready;
  LayerSet visited;
  LayerSet deferred;
  bool local = false;

  // A layer frame (tensor null) places its outputs in order, a tensor frame
  // tries its consumers in order; next is the position reached.
  struct frame {
    GraphNode* layer;
    GraphEdge* tensor;
    size_t next;
  };
  std::vector<frame> stack;

  void _layer_forward(GraphNode* layer) {
    enter_layer(layer);
    run();
  }

  void _tensor_forward(GraphEdge* tensor) {
    stack.push_back({nullptr, tensor, 0});
    run();
  }

 private:
  void enter_layer(GraphNode* layer) {
    if (visited.count(layer)) return;
    // A layer of the other kind is put aside without being marked visited, so the next pass can
    // still place it.
    if (layer->can_be_local() != local) {
      deferred.insert(layer);
      return;
    }
    visited.insert(layer);
    info->sorted_layer_ids.push_back(layer->get_id());
    stack.push_back({layer, nullptr, 0});
  }

  void run() {
    while (!stack.empty()) {
      // The reference dies as soon as a frame is pushed, because the vector may reallocate. The
      // position is therefore advanced before the push and f is not touched after it.
      frame& f = stack.back();
      if (f.tensor == nullptr) {
        if (f.next == f.layer->outs.size()) {
          stack.pop_back();
          continue;
        }
        GraphEdge* o = f.layer->outs[f.next++];
        // The output must count as available before its consumers are tried, or layer_can_run
        // would turn them down.
        ready.insert(o);
        stack.push_back({nullptr, o, 0});
        continue;
      }
      if (f.next == f.tensor->outs.size()) {
        stack.pop_back();
        continue;
      }
      GraphNode* c = f.tensor->outs[f.next++];
      // A consumer that still lacks an input is simply passed over; the walk meets it again
      // through the tensor that arrives last. Layers of other subnets are ignored.
      if (info->layers.count(c) && !visited.count(c) && layer_can_run(c, ready)) enter_layer(c);
    }
  }
};

bool is_ta_writer(const GraphNode* layer) {
  return layer->is(QYNET_TA_WRITE) || layer->is(QYNET_TA_SCATTER) || layer->is(QYNET_TA_SPLIT);
}

}  // namespace

// Tests whether the set's own order already has producers before consumers, counting subnet inputs
// and constants as available. The sorted lists are written only after the whole set has passed, so
// a failure leaves them as they were.
bool check_layer_order_valid(subnet_basic_info* info) {
  TensorSet ready(info->inputs.begin(), info->inputs.end());
  for (GraphNode* layer : info->layers) {
    for (GraphEdge* t : layer->ins) {
      if (ready.count(t) || t->is_const()) continue;
      QYLOG(4) << "need to reorder layers due to layer_id=" << layer->get_id()
               << " tensor_id=" << t->get_id();
      return false;
    }
    ready.insert(layer->outs.begin(), layer->outs.end());
  }
  for (GraphNode* layer : info->layers) {
    info->sorted_layer_ids.push_back(layer->get_id());
    info->sorted_layers.push_back(layer);
  }
  return true;
}

// Keeps the existing order if it is valid and reordering is not forced. Otherwise it places layers
// in alternating passes: for a chain A, B, C where only B can be local, pass one places A and
// defers B, pass two places B and defers C, and pass three places C.
void calc_subnet_layer_order(NetGraph*, subnet_basic_info* info) {
  info->sorted_layers.clear();
  info->sorted_layer_ids.clear();
  if (!default_reorder_layer && check_layer_order_valid(info)) return;

  layer_order_walk walk;
  walk.info = info;
  walk.ready.insert(info->inputs.begin(), info->inputs.end());
  TensorSet frontier = walk.ready;
  LayerSet start;
  for (GraphNode* layer : info->layers) {
    // Layers without inputs also count as all constant. No tensor in the frontier leads to such
    // layers, so they have to be started directly.
    bool all_const = true;
    for (GraphEdge* t : layer->ins) all_const = all_const && t->is_const();
    if (all_const) start.insert(layer);
  }
  while (!frontier.empty() || !start.empty()) {
    walk.deferred.clear();
    for (GraphNode* layer : start) walk._layer_forward(layer);
    start.clear();
    for (GraphEdge* t : frontier) walk._tensor_forward(t);
    frontier.clear();
    // Everything deferred is of the opposite kind, so flipping local makes each of these layers
    // acceptable in the next pass. The loop ends once a pass defers nothing.
    start = walk.deferred;
    walk.local = !walk.local;
  }
  std::map<int, GraphNode*> by_id;
  for (GraphNode* layer : info->layers) by_id[layer->get_id()] = layer;
  for (int id : info->sorted_layer_ids) {
    auto it = by_id.find(id);
    if (it != by_id.end()) info->sorted_layers.push_back(it->second);
  }
  // A smaller count means some layer never had all its inputs available, for example because of a
  // cycle or an input missing from the subnet's list.
  QY_ASSERT(info->sorted_layers.size() == info->layers.size(),
            "sorted_layers size:%lu ,layers size:%lu", info->sorted_layers.size(),
            info->layers.size());
}

// Shape and array tensors cross a border in device form: the producer gets a host-to-device layer
// at its end and each device-side consumer a device-to-host layer at its start. Layer set, sorted
// layers and sorted ids are updated together and must stay in step.
void adjust_subnet_outputs(NetGraph* graph, const std::vector<subnet_basic_info*>& subnets) {
  for (subnet_basic_info* s : subnets) {
    for (size_t oi = 0; oi < s->outputs.size(); ++oi) {
      GraphEdge* o = s->outputs[oi];
      if (!o->is(QYNET_NEURON_SHAPE) && !o->is(QYNET_NEURON_ARRAY)) continue;
      // The kind is saved now because set_type below may overwrite it, and the consumer's copy
      // layer still needs the original.
      const TENSOR_TYPE_T k = o->get_type();
      GraphEdge* n = o;
      if (!s->sorted_layers.empty() && is_special_layer(s->sorted_layers[0])) {
        // A host layer's output is already where the device side reads it.
        o->set_type(QYNET_NEURON);
      } else {
        GraphNode* h2d_layer = graph->insert_host2device_layer_for_output(o, false);
        QY_ASSERT(h2d_layer);
        if (k == QYNET_NEURON_ARRAY) s->type = SUBNET_IR;
        n = h2d_layer->outs[0];
        if (!s->layers.count(h2d_layer)) {
          s->sorted_layers.push_back(h2d_layer);
          s->sorted_layer_ids.push_back(h2d_layer->get_id());
          s->layers.insert(h2d_layer);
        }
        s->outputs[oi] = n;
        std::vector<GraphNode*> kept;
        // The old tensor keeps only readers inside the producing subnet. Outside readers still
        // list it among their inputs, which is how the loop over the successors finds them.
        for (GraphNode* c : o->outs) {
          if (s->layers.count(c)) kept.push_back(c);
        }
        o->outs = kept;
      }
      for (subnet_basic_info* c : s->next_subnets) {
        auto in_it = std::find(c->inputs.begin(), c->inputs.end(), o);
        if (in_it == c->inputs.end()) continue;
        *in_it = n;
        GraphEdge* v = n;
        GraphNode* d2h_layer = nullptr;
        // The snapshot allows layers to be erased from the live set during the loop, and leaves
        // out a copy layer newly inserted here, which must not be rewired to its own output.
        const LayerSet before = c->layers;
        if (c->sorted_layers.empty() || !is_special_layer(c->sorted_layers[0])) {
          d2h_layer = graph->insert_device2host_layer_for_output(n, c->index, k);
          QY_ASSERT(d2h_layer);
          c->type = SUBNET_IR;
          if (!c->layers.count(d2h_layer)) {
            // The copy goes to the front since any layer of the subnet may read its output.
            c->sorted_layers.insert(c->sorted_layers.begin(), d2h_layer);
            c->sorted_layer_ids.insert(c->sorted_layer_ids.begin(), d2h_layer->get_id());
            c->layers.insert(d2h_layer);
          }
          v = d2h_layer->outs[0];
        }
        for (GraphNode* L : before) {
          if (L == d2h_layer) continue;
          // This consumer had its own upload of the same tensor; as the value now arrives in
          // device form, that layer is taken out of the subnet.
          if (L->is(QYNET_HOST2DEVICE) && !L->ins.empty() && L->ins[0] == o) {
            c->layers.erase(L);
            auto sit = std::find(c->sorted_layers.begin(), c->sorted_layers.end(), L);
            if (sit != c->sorted_layers.end()) c->sorted_layers.erase(sit);
            auto iit =
                std::find(c->sorted_layer_ids.begin(), c->sorted_layer_ids.end(), L->get_id());
            if (iit != c->sorted_layer_ids.end()) c->sorted_layer_ids.erase(iit);
            continue;
          }
          if (v == o || !vec_contains(L->ins, o)) continue;
          for (GraphEdge*& t : L->ins) {
            if (t == o) t = v;
          }
          auto oit = std::find(o->outs.begin(), o->outs.end(), L);
          if (oit != o->outs.end()) o->outs.erase(oit);
          // Consumers are listed once each, however many inputs read the tensor.
          if (!vec_contains(v->outs, L)) v->outs.push_back(L);
        }
      }
    }
  }
}

// Walks the final order backwards so that only the last write to each tensor array keeps its sync
// word. With writes W1, W2, W3 to one array, W3 is untouched and the words of W2 and W1 become 0.
void reduce_ta_sync(subnet_basic_info* info) {
  TensorSet seen;
  for (auto it = info->sorted_layers.rbegin(); it != info->sorted_layers.rend(); ++it) {
    GraphNode* layer = *it;
    if (layer->is(QYNET_HOST2DEVICE)) {
      // An upload of the array counts as already seen, so writers placed before it have their
      // words cleared too.
      if (!layer->ins.empty() && layer->ins[0]->is(QYNET_NEURON_ARRAY)) seen.insert(layer->ins[0]);
      continue;
    }
    if (!is_ta_writer(layer)) continue;
    QY_ASSERT(!layer->ins.empty(), "layer_id=%d has no inputs", layer->get_id());
    GraphEdge* ta = layer->ins[0];
    QY_ASSERT(ta->is(QYNET_NEURON_ARRAY), "layer ins[0] is not QYNET_NEURON_ARRAY:9");
    if (seen.count(ta)) {
      const uint32_t no_sync = 0;
      memcpy(layer->param.layer_param_u.raw, &no_sync, sizeof(no_sync));
    } else {
      seen.insert(ta);
    }
  }
}

void subnet_optimize(subnet_basic_info* info) { reduce_ta_sync(info); }

// Marks subnets whose layers have dynamic output shapes, then spreads the mark to their
// successors. MERGE and SWITCH are not reset or tested in the first step and keep the flag they
// came with unless a predecessor sets it.
void assign_dyn_info(const std::vector<subnet_basic_info*>& subnets) {
  for (subnet_basic_info* s : subnets) {
    if (s->type == SUBNET_MERGE || s->type == SUBNET_SWITCH) continue;
    s->is_dynamic = false;
    for (GraphNode* layer : s->layers) {
      if (layer->output_shape_dynamic()) {
        s->is_dynamic = true;
        break;
      }
    }
  }
  bool changed = true;
  // Repeats until a round changes nothing, so list order does not matter. For A to B to C listed
  // as C, B, A, round one marks B, round two C, and round three ends it. Flags only turn on, so
  // loops between subnets also terminate.
  while (changed) {
    changed = false;
    for (subnet_basic_info* s : subnets) {
      if (!s->is_dynamic) continue;
      for (subnet_basic_info* n : s->next_subnets) {
        if (!n->is_dynamic) {
          n->is_dynamic = true;
          changed = true;
        }
      }
    }
  }
  // Applied after the spreading, so an IR subnet marked only here does not pass the flag on to its
  // successors.
  for (subnet_basic_info* s : subnets) {
    if (s->type == SUBNET_IR) s->is_dynamic = true;
  }
}

}  // namespace qycompiler
