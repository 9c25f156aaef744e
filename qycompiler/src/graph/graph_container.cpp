// Graph: ownership, look-ups, walks and the inputs and outputs of layer sets.
#include <algorithm>
#include <sstream>

#include "graph/graph_visualize.h"
#include "graph/qycompiler_basics.h"
#include "qycompiler_log.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

namespace {

// Stores an entry at the index equal to its id, growing the vector with nulls: id 5 in a vector of
// 3 extends it to 6 and leaves slots 3 and 4 null. Passing a null entry empties a slot.
template <class T>
void put_id_slot(std::vector<T*>& slots, int id, T* entry) {
  if (id < 0) return;  // kept in the map only
  if (static_cast<size_t>(id) >= slots.size()) slots.resize(static_cast<size_t>(id) + 1, nullptr);
  slots[static_cast<size_t>(id)] = entry;
}

// Non-negative ids are answered from the vector alone, without a look in the map. Both containers
// must therefore be updated together, as the create and release methods do.
template <class T>
T* id_slot(const std::vector<T*>& slots, const std::map<int, T*>& entries, int id) {
  if (id >= 0)
    return static_cast<size_t>(id) < slots.size() ? slots[static_cast<size_t>(id)] : nullptr;
  auto it = entries.find(id);
  return it == entries.end() ? nullptr : it->second;
}

}  // namespace

Graph::Graph() = default;

const TPUInfo& Graph::chip() const { return chip_of(chip_); }

Graph::~Graph() { clear(); }

void Graph::set_current_layer_tag(const std::string& tag1, const std::string& tag2) {
  current_tag1 = tag1;
  current_tag2 = tag2;
}

// Frees every layer and tensor the graph owns and empties the look-up tables that point to them.
// Pointers held by callers dangle afterwards. The current tags and the chip setting are left as
// they are.
void Graph::clear() {
  for (auto& kv : layers) delete kv.second;
  for (auto& kv : tensors) delete kv.second;
  layers.clear();
  tensors.clear();
  tensor_ids_by_name.clear();
  layer_at.clear();
  tensor_at.clear();
  GraphNode::next_id = 0;
  GraphEdge::next_id = 0;
  // The values are arrays owned by the graph, so they are freed before the map that holds them is
  // emptied.
  for (auto& kv : extra_ref_data) delete[] kv.second;
  layer_names.clear();
  builder_layer_names.clear();
  extra_ref_data.clear();
  output_blacklist.clear();
  output_whitelist.clear();
  kept_outputs.clear();
  compare_ignored_tensors.clear();
  transposed_compare_info.clear();
  input_names.clear();
  output_names.clear();
}

GraphNode* Graph::create_node(const layer_param& param) {
  GraphNode* node = new GraphNode();
  node->owner_ = this;
  node->param = param;
  // A copied record must not share its CPU parameter bytes with the source.
  node->own_cpu_param();
  layers[node->id] = node;
  put_id_slot(layer_at, node->id, node);
  return node;
}

// The name index keeps a set of ids per name, so several tensors may carry the same name.
GraphEdge* Graph::create_edge(const std::string& name, tensor_param param) {
  GraphEdge* edge = new GraphEdge(name, std::move(param));
  tensors[edge->id] = edge;
  put_id_slot(tensor_at, edge->id, edge);
  edge->owner_ = this;
  tensor_ids_by_name[edge->name].insert(edge->id);
  return edge;
}

// Call this after edge->name has been changed: the old name serves only to find the stale index
// entry, the new one is read from the tensor. Names left without tensors are dropped from the
// index.
void Graph::rename_tensor(GraphEdge* edge, const std::string& old_name) {
  auto it = tensor_ids_by_name.find(old_name);
  if (it != tensor_ids_by_name.end()) {
    it->second.erase(edge->id);
    if (it->second.empty()) tensor_ids_by_name.erase(it);
  }
  tensor_ids_by_name[edge->name].insert(edge->id);
}

// The pointer is taken by reference and set to null. The check compares the address as well as the
// id, so a layer of another graph with an equal id is refused.
void Graph::release_node(GraphNode*& node) {
  QY_ASSERT(node != nullptr && layers.count(node->id) != 0 && layers.at(node->id) == node,
            "release of a layer that the graph does not own");
  layers.erase(node->id);
  // The cast is needed for template deduction, which cannot derive T from a bare nullptr.
  put_id_slot(layer_at, node->id, static_cast<GraphNode*>(nullptr));
  delete node;
  node = nullptr;
}

void Graph::release_edge(GraphEdge*& edge) {
  QY_ASSERT(edge != nullptr && tensors.count(edge->id) != 0 && tensors.at(edge->id) == edge,
            "release of a tensor that the graph does not own");
  tensors.erase(edge->id);
  put_id_slot(tensor_at, edge->id, static_cast<GraphEdge*>(nullptr));
  // The index is searched under the current name, so a renamed tensor must have gone through
  // rename_tensor; otherwise its id would remain listed under the old name.
  auto named = tensor_ids_by_name.find(edge->name);
  if (named != tensor_ids_by_name.end()) {
    named->second.erase(edge->id);
    if (named->second.empty()) tensor_ids_by_name.erase(named);
  }
  delete edge;
  edge = nullptr;
}

GraphNode* Graph::get_layer_by_id(int id) const { return id_slot(layer_at, layers, id); }

GraphEdge* Graph::get_tensor_by_id(int id) const { return id_slot(tensor_at, tensors, id); }

// For callers that cannot go on without the layer: an unknown id fails the assertion, where
// get_layer_by_id returns null.
GraphNode* Graph::must_get_layer_by_id(int id) const {
  GraphNode* layer = get_layer_by_id(id);
  QY_ASSERT(layer != nullptr, "layer_id = %d", id);
  return layer;
}

GraphEdge* Graph::must_get_tensor_by_id(int id) const {
  GraphEdge* tensor = get_tensor_by_id(id);
  QY_ASSERT(tensor != nullptr, "tensor id = %d", id);
  return tensor;
}

// The latest tensor of that name, as a scan from the highest id finds it.
GraphEdge* Graph::get_tensor_by_name(const std::string& name) const {
  auto it = tensor_ids_by_name.find(name);
  if (it == tensor_ids_by_name.end() || it->second.empty()) return nullptr;
  return get_tensor_by_id(*it->second.rbegin());
}

// Returns a snapshot, which later additions to the graph do not change. The map runs in ascending
// id order, so the end of the set is the right insertion hint.
LayerSet Graph::all_layers() const {
  LayerSet s;
  for (auto& kv : layers) s.insert(s.end(), kv.second);
  return s;
}

TensorSet Graph::all_tensors() const {
  TensorSet s;
  for (auto& kv : tensors) s.insert(s.end(), kv.second);
  return s;
}

// ---- walks ----

namespace {

// Visits entries by id until the callback returns true and returns that entry, or null if none
// matched. The callback must not release the entry it is given, because the iterator is still used
// afterwards.
template <typename T, typename Fn>
T* walk(const std::map<int, T*>& m, const Fn& fn, bool reverse) {
  if (reverse) {
    for (auto it = m.rbegin(); it != m.rend(); ++it) {
      if (fn(it->second)) return it->second;
    }
  } else {
    for (auto it = m.begin(); it != m.end(); ++it) {
      if (fn(it->second)) return it->second;
    }
  }
  return nullptr;
}

}  // namespace

void Graph::foreach_layer(std::function<bool(GraphNode*)> fn, bool reverse) const {
  if (fn) walk(layers, fn, reverse);
}

void Graph::foreach_tensor(std::function<bool(GraphEdge*)> fn, bool reverse) const {
  if (fn) walk(tensors, fn, reverse);
}

void Graph::foreach_layer_all(std::function<void(GraphNode*)> fn, bool reverse) const {
  if (!fn) return;
  // The wrapper returns false every time so that the walk never stops early.
  foreach_layer(
      [&fn](GraphNode* l) {
        fn(l);
        return false;
      },
      reverse);
}

void Graph::foreach_tensor_all(std::function<void(GraphEdge*)> fn, bool reverse) const {
  if (!fn) return;
  foreach_tensor(
      [&fn](GraphEdge* t) {
        fn(t);
        return false;
      },
      reverse);
}

GraphNode* Graph::find_layer(std::function<bool(GraphNode*)> pred, bool reverse) const {
  return pred ? walk(layers, pred, reverse) : nullptr;
}

GraphEdge* Graph::find_tensor(std::function<bool(GraphEdge*)> pred, bool reverse) const {
  return pred ? walk(tensors, pred, reverse) : nullptr;
}

void Graph::foreach_layer_by_dataflow(std::function<void(GraphNode*)> fn) const {
  // Works on a local set because the overload called next empties the one it receives.
  LayerSet s = all_layers();
  foreach_layer_by_dataflow(s, fn);
}

// Rounds: each takes, in id order, every layer whose inputs the rounds
// before produced (a merge: one of them). Only the readers of a round's
// outputs can join the next, so a chain costs one step per layer.
void Graph::foreach_layer_by_dataflow(LayerSet& layer_set,
                                      std::function<void(GraphNode*)> fn) const {
  // Seeds the available tensors with those that enter the set from outside or have no producer.
  // The caller's set is consumed and ends up empty.
  TensorSet valid;
  for (GraphNode* l : layer_set) {
    for (GraphEdge* t : l->ins) {
      if (t->in == nullptr || layer_set.count(t->in) == 0) valid.insert(t);
    }
  }
  // Counts per input position, so a tensor read twice by one layer counts twice and still matches
  // ins.size(). A layer without inputs can run in the first round.
  auto can_run = [&valid](const GraphNode* l) {
    size_t count = 0;
    for (GraphEdge* t : l->ins) count += valid.count(t);
    return count == l->ins.size() || (l->is(QYNET_MERGE) && count >= 1);
  };
  LayerSet valid_layers;
  for (GraphNode* l : layer_set) {
    if (can_run(l)) valid_layers.insert(valid_layers.end(), l);
  }
  // The order is completed before any callback runs, so relinking in a callback cannot disturb the
  // sort. Deleting a layer still to be visited would leave a dangling pointer in this list.
  std::vector<GraphNode*> order;
  while (!layer_set.empty()) {
    // Fails when the remaining layers wait for each other, as in a cycle that no merge opens.
    QY_ASSERT(!valid_layers.empty());
    for (GraphNode* l : valid_layers) {
      order.push_back(l);
      for (GraphEdge* t : l->outs) valid.insert(t);
      layer_set.erase(l);
    }
    // Searched only after the whole round has published its outputs. If A feeds B and C and both
    // feed D, the rounds are A, then B and C, then D, which is inserted once though it is reached
    // twice.
    LayerSet next;
    for (GraphNode* l : valid_layers) {
      for (GraphEdge* t : l->outs) {
        for (GraphNode* c : t->outs) {
          if (layer_set.count(c) != 0 && next.count(c) == 0 && can_run(c)) next.insert(c);
        }
      }
    }
    valid_layers.swap(next);
  }
  if (!fn) return;
  for (GraphNode* l : order) fn(l);
}

// ---- net inputs and outputs ----

std::vector<GraphEdge*> sort_tensor_by_names(const std::vector<GraphEdge*>& tensors,
                                             std::vector<std::string> names) {
  // Listed names come first in list order, then the remaining tensors in their given order: names
  // b, a with tensors a, c, b give b, a, c.
  std::vector<GraphEdge*> sorted;
  std::set<std::string> placed;
  for (const std::string& n : names) {
    if (!placed.insert(n).second) continue;  // a repeated name places nothing twice
    for (GraphEdge* t : tensors) {
      if (t->name == n) sorted.push_back(t);
    }
  }
  // Tensors that share an unlisted name are placed only once, so such names must be unique or the
  // count check below fails.
  for (GraphEdge* t : tensors) {
    if (placed.insert(t->name).second) sorted.push_back(t);
  }
  size_t index = sorted.size();
  QY_ASSERT(index == tensors.size());
  return sorted;
}

// Recognises an unread output of a switch, taken directly or through one identity or
// host-to-device layer, so that it is not reported as a net output. A whitelisted name is exempt.
bool is_switch_end_tensor(const Graph* graph, const GraphEdge* t) {
  if (!t->outs.empty() || graph->is_whitelist_output(t->name)) return false;
  const GraphNode* p = t->in;
  if (p == nullptr) return false;
  if (p->is(QYNET_SWITCH)) return true;
  if ((p->is(QYNET_IDENTITY) || p->is(QYNET_HOST2DEVICE)) && !p->ins.empty()) {
    const GraphNode* pp = p->ins[0]->in;
    return pp != nullptr && pp->is(QYNET_SWITCH);
  }
  return false;
}

void Graph::get_subnet_input_output_tensors(std::vector<GraphEdge*>& ins,
                                            std::vector<GraphEdge*>& outs) const {
  get_subnet_input_output_tensors(all_layers(), ins, outs);
}

void Graph::get_subnet_input_output_tensors(const LayerSet& layer_set, std::vector<GraphEdge*>& ins,
                                            std::vector<GraphEdge*>& outs,
                                            bool in_name_order) const {
  ins.clear();
  outs.clear();
  // Keeps each tensor once, in the order in which it is first met.
  auto listed = [](const std::vector<GraphEdge*>& v, const GraphEdge* t) {
    return std::find(v.begin(), v.end(), t) != v.end();
  };
  for (GraphNode* l : layer_set) {
    if (l->is(LAYER_UNKNOWN)) continue;
    for (GraphEdge* t : l->ins) {
      if (listed(ins, t) || !t->can_be_net_input()) continue;
      // Only a tensor produced outside the set is an input; one passed between two layers of the
      // set is internal.
      if (t->in == nullptr || layer_set.count(t->in) == 0) ins.push_back(t);
    }
    for (GraphEdge* t : l->outs) {
      if (listed(outs, t) || !t->can_be_net_output() || output_blacklist.count(t->name)) continue;
      if (t->outs.empty()) {
        if (!is_switch_end_tensor(this, t)) outs.push_back(t);
        continue;
      }
      // One reader outside the set makes the tensor an output, even if layers inside read it too.
      for (GraphNode* c : t->outs) {
        if (layer_set.count(c) == 0) {
          outs.push_back(t);
          break;
        }
      }
    }
  }
  if (!in_name_order) return;
  if (!input_names.empty()) ins = sort_tensor_by_names(ins, input_names);
  if (!output_names.empty()) outs = sort_tensor_by_names(outs, output_names);
}

// The blacklist overrides what the tensor reports about itself.
bool Graph::is_output_tensor(const GraphEdge* t) const {
  return output_blacklist.count(t->name) == 0 && t->is_output();
}

// Repeated names are ignored and the first insertion order is kept, since that order later sorts
// the net inputs.
void Graph::add_input(const std::string& name) {
  if (std::find(input_names.begin(), input_names.end(), name) == input_names.end()) {
    input_names.push_back(name);
  }
}

void Graph::add_output(const std::string& name) {
  if (std::find(output_names.begin(), output_names.end(), name) == output_names.end()) {
    output_names.push_back(name);
  }
}

// ---- diagnostics ----

void Graph::print() const {
  // Returns before any text is built unless verbose level 3 is enabled.
  if (!VLOG_IS_ON(3)) return;
  const std::string rule(36, '=');
  QYLOG(3) << rule << "\n== show net graph layer_num=" << layer_num();
  for (auto& kv : layers) kv.second->print(0, 0);
  QYLOG(3) << rule;
}

void Graph::export_dot(const std::string& path) const {
  export_graph(all_layers(), path.c_str(), false, {});
}

}  // namespace qycompiler
