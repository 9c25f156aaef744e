// Graph editing: adding layers by name or over tensors, inserting, deleting,
// merging and copying layers, and the comparison bookkeeping.
#include <algorithm>
#include <map>
#include <sstream>
#include <string>

#include "graph/graph_internal.h"
#include "graph/qycompiler_basics.h"
#include "graph/tensor_names.h"
#include "qycompiler_if.h"
#include "qycompiler_log.h"
#include "qycompiler_utils.h"

namespace qycompiler {

int Graph::coeff_count = 0;

namespace {

// "tensor data = [..]" of a shape tensor or constant for the debug log.
std::string host_values_text(const GraphEdge* t, bool narrow_ints) {
  const HostMem& m = t->param.host_mem;
  if (m.data() == nullptr) return "[]";
  switch (t->param.data_type) {
    case DTYPE_INT32:
      return vector_to_string(m.to_vector<int>(), "[]", " ", 8);
    case DTYPE_FP32:
      return vector_to_string(m.to_vector<float>(), "[]", " ", 8);
    default:
      break;
  }
  if (!narrow_ints) return "[]";
  switch (t->param.data_type) {
    case DTYPE_INT16:
      return vector_to_string(m.to_vector<short>(), "[]", " ", 8);
    case DTYPE_UINT16:
      return vector_to_string(m.to_vector<unsigned short>(), "[]", " ", 8);
    case DTYPE_INT8:
      return vector_to_string(m.to_vector<signed char>(), "[]", " ", 8);
    case DTYPE_UINT8:
      return vector_to_string(m.to_vector<unsigned char>(), "[]", " ", 8);
    default:
      return "[]";
  }
}

bool shows_data(const GraphEdge* t) { return t->is(QYNET_NEURON_SHAPE) || t->is_const(); }

}  // namespace

GraphNode* Graph::add_layer(layer_param& param,
                            const std::vector<std::pair<std::string, tensor_param>>& ins,
                            const std::vector<std::pair<std::string, tensor_param>>& outs) {
  return add_layer(param, std::vector<std::pair<std::string, tensor_param>>(ins),
                   std::vector<std::pair<std::string, tensor_param>>(outs));
}

GraphNode* Graph::add_layer(layer_param& param,
                            std::vector<std::pair<std::string, tensor_param>>&& ins,
                            std::vector<std::pair<std::string, tensor_param>>&& outs) {
  // One output layer per tensor.
  if (param.layer_type == QYNET_OUTPUT && !ins.empty()) {
    if (GraphEdge* t = get_tensor_by_name(ins[0].first)) {
      for (GraphNode* c : t->outs) {
        if (c->is(QYNET_OUTPUT)) return c;
      }
    }
  }
  // The fused ReLU and multiply-shift that a builder set stay: the quantised
  // convolution and fully-connected builders fuse their ReLU here.
  param.qylang_flag = get_layer_qylang_flag() ? 1 : 0;

  std::vector<GraphEdge*> in_tensors;
  for (auto& item : ins) {
    tensor_param& desc = item.second;
    std::string name = item.first;
    GraphEdge* t = get_tensor_by_name(name);
    // One coefficient name used by two layers with different shapes.
    if (t != nullptr && is_COEFF(desc.tensor_type) && !t->outs.empty() &&
        !tensor_param_has_same_shape(t->param, desc)) {
      name += std::to_string(coeff_count++);
      t = nullptr;
    }
    if (t != nullptr) {
      if (t->in != nullptr && !t->in->is(QYNET_RPN)) {
        if (t->param.dims == -1) {
          t->param = desc;
        } else if (t->in->is(QYNET_SHAPE_CONST) && t->outs.empty()) {
          t->set_shape(desc.shape, desc.dims);
        } else if (desc.dims != -1 && !tensor_param_has_same_shape(t->param, desc)) {
          QYLOG(2) << name << " has different shapes, old shape=" << t->param.toString()
                   << ", new shape=" << desc.toString();
        }
      }
      if (desc.tensor_type == QYNET_NEURON_CPU) t->param.tensor_type = QYNET_NEURON_CPU;
    } else {
      t = create_edge(name, std::move(desc));
    }
    for (const auto& out : outs) {
      if (out.first == t->name) {
        set_tensor_compare_ignored(t);
        break;
      }
    }
    in_tensors.push_back(t);
    QYLOG(4) << "input tensor_id = " << t->id << ", tensor_name = " << t->name
             << ", shape=" << t->param.toString();
    if (shows_data(t)) QYLOG(4) << "tensor data = " << host_values_text(t, false);
  }

  std::vector<GraphEdge*> out_tensors;
  for (auto& item : outs) {
    GraphEdge* t = get_tensor_by_name(item.first);
    // A tensor consumed before it is produced meets its producer here; an
    // input of this very layer is not reused, which would make it its own
    // producer.
    if (t == nullptr || t->in != nullptr || contains(in_tensors, t)) {
      t = create_edge(item.first, std::move(item.second));
    } else if (t->param.tensor_type == QYNET_TENSOR_UNKNOWN) {
      t->param = std::move(item.second);
    }
    out_tensors.push_back(t);
    QYLOG(4) << "output tensor_id = " << t->id << ", tensor_name = " << t->name
             << ", shape=" << t->param.toString();
    if (shows_data(t)) QYLOG(4) << "tensor data = " << host_values_text(t, true);
  }
  return add_layer(param, in_tensors, out_tensors);
}

GraphNode* Graph::add_layer(layer_param& param, const std::vector<GraphEdge*>& ins,
                            const std::vector<GraphEdge*>& outs) {
  GraphNode* node = create_node(param);
  node->tag1 = current_tag1;
  node->tag2 = current_tag2;
  for (GraphEdge* t : ins) node->add_input(t, -1);
  for (GraphEdge* t : outs) node->add_output(t, -1);
  if (node->is(QYNET_OUTPUT) && !node->ins.empty()) {
    output_whitelist.insert(node->ins[0]->name);
    add_output(node->ins[0]->name);
  }
  auto registered = layer_names.find(node->id);
  if (registered != layer_names.end() && !registered->second.empty()) {
    node->name = registered->second;
  } else if (!node->outs.empty()) {
    node->name = node->outs[0]->name;
  } else if (!node->ins.empty()) {
    node->name = node->ins[0]->name;  // no output to name it after
  }
  QYLOG(3) << "Adding " << node->get_name() << " layer, layer_id=" << node->id;
  return node;
}

void Graph::insert_layer_between(GraphNode* inserted_layer, GraphEdge* from_tensor,
                                 const LayerSet& to_layers) {
  QY_ASSERT(from_tensor);
  QY_ASSERT(inserted_layer->ins.empty());
  QY_ASSERT(inserted_layer->outs.size() == 1);
  GraphEdge* new_out = inserted_layer->outs[0];
  inserted_layer->add_input(from_tensor, -1);
  bool to_output = false;
  for (GraphNode* l : to_layers) {
    l->replace_input(from_tensor, new_out);
    to_output = to_output || l->is(QYNET_OUTPUT);
  }
  // The tensor leaving the inserted layer keeps the name the network knows.
  if (to_layers.empty() || to_output) inserted_layer->swap_io_name();
}

bool Graph::delete_layer_with_ins(GraphNode* layer, bool relu_absorbed) {
  if (layer->ins.empty()) {
    std::vector<GraphEdge*> outs = layer->outs;
    for (GraphEdge* o : outs) {
      o->in = nullptr;
      if (o->outs.empty()) release_edge(o);
    }
    release_node(layer);
    return true;
  }
  QY_ASSERT(layer->ins.size() == 1);
  QY_ASSERT(layer->outs.size() == 1);
  GraphEdge* in_tensor = layer->ins[0];
  QY_ASSERT(in_tensor->outs.size() == 1);
  GraphEdge* out = layer->outs[0];
  if (GraphNode* pre = in_tensor->in) {
    // A ReLU the producer cannot take would be lost with the layer: it stays,
    // unless it clips nothing (an unsigned input, no upper limit).
    const float limit = layer->param.relu_upper_limit;
    const bool relu = layer->is(QYNET_RELU) || layer->param.if_relu;
    const bool no_op = is_unsigned_data_type(in_tensor->get_data_type()) && limit <= 0;
    if (relu && !no_op && !relu_absorbed && !pre->can_merge_relu(limit)) return false;
    propagate_relu_val(pre, layer);
    for (GraphEdge*& slot : pre->outs) {
      if (slot == in_tensor) slot = out;
    }
    out->in = pre;
  } else {
    if (!in_tensor->is_const()) return false;
    out->in = nullptr;
  }
  release_edge(in_tensor);
  release_node(layer);
  return true;
}

bool Graph::delete_layer_with_outs(GraphNode* layer) {
  QY_ASSERT(layer->ins.size() == 1);
  QY_ASSERT(!layer->outs.empty());
  GraphEdge* in = layer->ins[0];
  if (layer->outs[0]->outs.empty() && in->outs.size() > 1) return false;
  const std::vector<GraphEdge*> outs = layer->outs;
  for (GraphEdge* o : outs) {
    for (GraphNode* c : o->outs) {
      if (!contains(in->outs, c)) {
        auto at = std::find(in->outs.begin(), in->outs.end(), layer);
        if (at != in->outs.end()) {
          *at = c;
        } else {
          in->outs.push_back(c);
        }
      }
      for (GraphEdge*& slot : c->ins) {
        if (slot == o) slot = in;
      }
    }
    if (o->outs.empty() && outs.size() == 1) in->name = o->name;
    GraphEdge* dead = o;
    release_edge(dead);
  }
  // The deleted layer leaves the input's consumers in every case.
  erase_all(in->outs, layer);
  release_node(layer);
  return true;
}

bool Graph::delete_layer_with_inout(GraphNode* layer) {
  const std::vector<GraphEdge*> outs = layer->outs;
  for (GraphEdge* out_tensor : outs) {
    QY_ASSERT(out_tensor->outs.empty());
    release_edge(out_tensor);
  }
  // Each input once: a tensor read twice must not be released twice.
  for (GraphEdge* in : distinct(layer->ins)) {
    auto at = std::find(in->outs.begin(), in->outs.end(), layer);
    if (at != in->outs.end()) in->outs.erase(at);
    if (in->outs.empty() && in->in == nullptr) release_edge(in);
  }
  release_node(layer);
  return true;
}

bool Graph::merge_layer_to_pre(GraphNode* pre, GraphNode* layer) {
  auto iter = layer->ins.begin() + (layer->ins.empty() ? 0 : 1);
  while (iter != layer->ins.end()) {
    if ((*iter)->in != nullptr) {
      QY_ASSERT((*iter)->in->is(QYNET_COEFF_LAYER));
      delete_layer_with_ins((*iter)->in);
    }
    GraphEdge* t = *iter;
    pre->ins.push_back(t);
    for (GraphNode*& c : t->outs) {
      if (c == layer) c = pre;
    }
    // pre may have read the tensor already: it stays one consumer.
    auto first = std::find(t->outs.begin(), t->outs.end(), pre);
    if (first != t->outs.end()) {
      t->outs.erase(std::remove(first + 1, t->outs.end(), pre), t->outs.end());
    }
    iter = layer->ins.erase(iter);
  }
  // The callers have set the producer's record for the merged layer.
  return delete_layer_with_ins(layer, true);
}

void Graph::propagate_relu_val(GraphNode* pre, const GraphNode* relu_layer) {
  if (pre == nullptr) return;
  if (!relu_layer->is(QYNET_RELU) && !relu_layer->param.if_relu) return;
  const float limit = relu_layer->param.relu_upper_limit;
  if (!pre->can_merge_relu(limit)) return;
  if (!pre->param.if_relu || pre->param.relu_upper_limit <= 0) {
    if (!pre->param.if_mulshift) pre->param.if_relu = 1;
    pre->param.relu_upper_limit = limit;
  } else if (limit > 0) {
    pre->param.relu_upper_limit = std::min(pre->param.relu_upper_limit, limit);
  }
}

GraphNode* Graph::copy_layer(GraphNode* layer, int index) {
  GraphNode* copy = create_node(layer->param);
  for (GraphEdge* o : layer->outs) {
    // Every rewrite pass counts its copies from 0: a name an earlier pass
    // gave stays taken.
    copy->add_output(create_edge(free_tensor_name(*this, o->name + "@copy" + std::to_string(index)),
                                 o->param),
                     -1);
  }
  return copy;
}

LayerSet Graph::copy_layers(LayerSet layer_set) {
  LayerSet copies;
  // One name a tensor, fixed at its first use, binds the copies' links; a
  // name an earlier copy took is skipped.
  std::map<const GraphEdge*, std::string> names;
  auto name_of = [&](const GraphEdge* t) -> const std::string& {
    auto it = names.find(t);
    if (it == names.end()) {
      it = names.emplace(t, free_tensor_name(*this, t->name + "@copy_layers")).first;
    }
    return it->second;
  };
  for (GraphNode* l : layer_set) {
    layer_param p = l->param;
    std::vector<std::pair<std::string, tensor_param>> ins, outs;
    for (GraphEdge* t : l->ins) ins.emplace_back(name_of(t), t->param);
    for (GraphEdge* t : l->outs) outs.emplace_back(name_of(t), t->param);
    copies.insert(add_layer(p, ins, outs));
  }
  return copies;
}

GraphEdge* Graph::clone_coeff_to_layer(GraphEdge* tensor, GraphNode* layer) {
  GraphEdge* clone = create_edge("", tensor->param);
  if (layer == nullptr) return clone;
  if (contains(layer->ins, tensor)) {
    layer->replace_input(tensor, clone);
  } else {
    layer->add_input(clone, -1);
  }
  return clone;
}

void Graph::remove_disabled_outputs() {
  if (output_blacklist.empty()) return;
  TensorSet candidates;
  const std::set<std::string> names = output_blacklist;
  for (const std::string& n : names) {
    GraphEdge* t = get_tensor_by_name(n);
    if (t == nullptr) continue;
    if (t->outs.size() == 1 && t->outs[0]->is(QYNET_OUTPUT)) delete_layer_with_outs(t->outs[0]);
    if (t->outs.empty()) candidates.insert(t);
  }
  bool added = true;
  while (added) {
    added = false;
    std::vector<GraphNode*> producers;
    std::vector<GraphEdge*> inputs;
    for (GraphEdge* t : candidates) {
      GraphNode* p = t->in;
      if (p == nullptr) {
        inputs.push_back(t);
        continue;
      }
      bool all = std::all_of(p->outs.begin(), p->outs.end(),
                             [&](GraphEdge* o) { return candidates.count(o) != 0; });
      if (all && !contains(producers, p)) producers.push_back(p);
    }
    // Net inputs leave the lists but stay in the graph.
    for (GraphEdge* t : inputs) {
      output_blacklist.erase(t->name);
      candidates.erase(t);
    }
    for (GraphNode* p : producers) {
      const std::vector<GraphEdge*> outs = p->outs;
      for (GraphEdge* o : outs) {
        output_blacklist.erase(o->name);
        candidates.erase(o);
        GraphEdge* dead = o;
        release_edge(dead);
      }
      for (GraphEdge* in : distinct(p->ins)) {
        erase_all(in->outs, p);
        if (in->outs.empty()) {
          output_blacklist.insert(in->name);
          candidates.insert(in);
          added = true;
        }
      }
      GraphNode* dead = p;
      release_node(dead);
    }
  }
}

// ---- comparison bookkeeping ----

void Graph::set_tensor_compare_ignored(GraphEdge* tensor) {
  compare_ignored_tensors.insert(tensor->id);
}

void Graph::set_layer_compare_ignored(GraphNode* layer) {
  for (GraphEdge* t : layer->outs) compare_ignored_tensors.insert(t->id);
}

void Graph::set_tensor_compare_transposed(GraphEdge* tensor, const int* order, int order_len,
                                          bool shape_is_raw) {
  const int dims = tensor->param.dims;
  int ones = 0;
  for (int i = 0; i < std::min(std::max(dims, 0), 8); ++i) ones += tensor->param.shape[i] == 1;
  if (ones >= dims - 1) return;  // at most one dimension above 1: nothing moves
  QY_ASSERT(order_len == dims, "order of %d entries for tensor %s of %d dims", order_len,
            tensor->name.c_str(), dims);
  std::vector<int> seen(dims, 0);
  for (int i = 0; i < dims; ++i) {
    QY_ASSERT(order[i] >= 0 && order[i] < dims && !seen[order[i]]++,
              "order of tensor %s is not a permutation of %d dims", tensor->name.c_str(), dims);
  }

  std::vector<int> composed(order, order + order_len);
  std::vector<int> prev;
  auto rec = transposed_compare_info.find(tensor->name);
  if (rec != transposed_compare_info.end()) {
    prev = rec->second.second;
    if (static_cast<int>(prev.size()) != order_len) {
      set_tensor_compare_ignored(tensor);
      transposed_compare_info.erase(rec);
      return;
    }
    for (int i = 0; i < order_len; ++i) composed[i] = prev[order[i]];
  }

  // The reference data keeps the shape from before every recorded transpose:
  // permute back through all of them, not just this one.
  const int32_t* shape = tensor->param.shape;
  std::vector<int> raw(shape, shape + dims);
  if (!shape_is_raw) {
    for (int i = 0; i < dims; ++i) raw[composed[i]] = shape[i];
  } else if (!prev.empty()) {
    for (int i = 0; i < dims; ++i) raw[prev[i]] = shape[i];
  }

  bool identity = true;
  for (int i = 0; i < order_len; ++i) identity = identity && composed[i] == i;
  if (identity) {
    transposed_compare_info.erase(tensor->name);
  } else {
    transposed_compare_info[tensor->name] = std::make_pair(raw, composed);
  }
}

void Graph::remove_tensor_compare_transposed(GraphEdge* tensor) {
  QY_ASSERT(tensor);
  transposed_compare_info.erase(tensor->name);
}

uint8_t* Graph::add_extra_ref(const std::string& tensor_name, unsigned size,
                              std::function<void(uint8_t*)> fill) {
  // The condition text is logged as written.
  // clang-format off
  QY_ASSERT(extra_ref_data.count(tensor_name)==0);
  // clang-format on
  uint8_t* buffer = new uint8_t[size];
  extra_ref_data[tensor_name] = buffer;
  if (fill) fill(buffer);
  return buffer;
}

}  // namespace qycompiler
