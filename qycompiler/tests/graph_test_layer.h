// A small layer class for the graph tests: it answers the per-type questions
// the graph asks, for every layer kind, and infers simple element-wise
// results so that constant folding has values to fold.
#ifndef QYCOMPILER_GRAPH_TEST_LAYER_H_
#define QYCOMPILER_GRAPH_TEST_LAYER_H_

#include <algorithm>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_layer.h"
#include "graph/qycompiler_net_graph.h"
#include "graph/qycompiler_tensor_factory.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qytest {

using namespace qycompiler;

// A net graph facade over a test's own Graph: layer objects read their
// layer through a facade (the inference gate does). One facade serves every
// test; it is made once, without disturbing the per-type tables, and never
// deleted, since the Graph it points at belongs to the test.
inline NetGraph* facade_over(Graph* graph) {
  static NetGraph* facade = [] {
    std::unique_ptr<TPUInfo> chip;
    if (TPUInfo::sta_qytpu_ptr == nullptr) chip.reset(new TPUInfo("QY7104X"));
    auto layers = qycompiler_layer::qycompiler_layers_;
    auto tensors = qycompiler_tensor::qycompiler_tensors_;
    NetGraph* f = new NetGraph();
    delete f->graph;
    qycompiler_layer::qycompiler_layers_ = layers;
    qycompiler_tensor::qycompiler_tensors_ = tensors;
    return f;
  }();
  facade->graph = graph;
  return facade;
}

// The graph a TestLayer answers for; assigning it binds the layer to a
// facade over that graph.
class BoundGraph {
 public:
  explicit BoundGraph(qycompiler_layer* owner) : owner_(owner) {}
  BoundGraph& operator=(Graph* g) {
    graph_ = g;
    owner_->setParam(g != nullptr ? facade_over(g) : nullptr);
    return *this;
  }
  operator Graph*() const { return graph_; }
  Graph* operator->() const { return graph_; }

 private:
  qycompiler_layer* owner_;
  Graph* graph_ = nullptr;
};

class TestLayer : public qycompiler_layer {
 public:
  BoundGraph graph{this};
  std::set<int> refuse_relu_types;  // can_merge_relu answers false for these
  std::set<int> global_types;       // if_set_to_global_layer answers true for these
  std::map<int, int> infer_calls;   // per layer id

  GraphNode* node(int id) const { return graph->must_get_layer_by_id(id); }

  std::string get_layer_name(int id) const override {
    const char* e = get_layer_type_enum_name(node(id)->get_type());
    return e != nullptr ? e : "UNKNOWN_LAYER";
  }
  bool if_set_to_global_layer(int id) override { return global_types.count(node(id)->get_type()); }
  std::string get_specific_op(int id) override {
    return node(id)->param.qylang_flag ? "{QYLANG}" : "";
  }
  bool can_merge_relu(int id, float) override {
    return refuse_relu_types.count(node(id)->get_type()) == 0;
  }

  // Outputs take the first input's shape and type; with float inputs that
  // all hold values, RELU, +constant and a+b are computed on the host.
  bool tensor_inference(int id) override {
    GraphNode* l = node(id);
    ++infer_calls[id];
    if (l->ins.empty()) return true;
    for (GraphEdge* t : l->ins) {
      if (!t->is_valid()) return false;
    }
    const GraphEdge* a = l->ins[0];
    bool values =
        std::all_of(l->ins.begin(), l->ins.end(), [](GraphEdge* t) { return t->has_host_data(); });
    for (GraphEdge* o : l->outs) {
      o->param.dims = a->param.dims;
      std::copy(a->param.shape, a->param.shape + 8, o->param.shape);
      o->param.data_type = a->param.data_type;
      o->param.tensor_type = a->is(QYNET_NEURON_SHAPE) ? QYNET_NEURON_SHAPE : QYNET_NEURON;
      if (!values) continue;
      const int n = o->get_elem_num();
      o->param.host_mem = a->param.host_mem;
      if (!a->is(DTYPE_FP32)) continue;
      float* y = o->param.host_mem.float_data();
      const float* x0 = a->param.host_mem.float_data();
      for (int i = 0; i < n; ++i) {
        if (l->is(QYNET_ACTIVE)) y[i] = std::max(x0[i], 0.0f);
        if (l->is(QYNET_CONST_BINARY))
          y[i] = x0[i] + l->param.layer_param_u.const_binary_param.b_value;
        if (l->is(QYNET_ELTWISE_BINARY)) y[i] = x0[i] + l->ins[1]->param.host_mem.float_data()[i];
      }
    }
    return true;
  }
};

// Installs one TestLayer for every layer kind, answering for `graph`.
inline std::shared_ptr<TestLayer> install_test_layers(Graph* graph) {
  auto layer = std::make_shared<TestLayer>();
  layer->graph = graph;
  qycompiler_layer::qycompiler_layers_.assign(LAYER_UNKNOWN + 1, layer);
  return layer;
}

inline tensor_param tp(TENSOR_TYPE_T type, DATA_TYPE_T dtype, std::initializer_list<int> shape) {
  tensor_param p(type, dtype);
  p.dims = static_cast<int>(shape.size());
  std::copy(shape.begin(), shape.end(), p.shape);
  std::copy(shape.begin(), shape.end(), p.shape_dyn);
  return p;
}

inline tensor_param neuron(std::initializer_list<int> shape) {
  return tp(QYNET_NEURON, DTYPE_FP32, shape);
}

inline tensor_param coeff(std::initializer_list<int> shape, std::vector<float> values = {}) {
  tensor_param p = tp(QYNET_COEFF, DTYPE_FP32, shape);
  if (!values.empty()) p.host_mem.assign_vector(values);
  return p;
}

using Named = std::vector<std::pair<std::string, tensor_param>>;

// Adds a layer by names; every tensor is an FP32 neuron of `shape` unless
// given with its own description.
inline GraphNode* add(Graph& g, layer_type type, std::vector<std::string> ins,
                      std::vector<std::string> outs, std::initializer_list<int> shape = {1, 4}) {
  Named in, out;
  for (auto& n : ins) in.emplace_back(n, neuron(shape));
  for (auto& n : outs) out.emplace_back(n, neuron(shape));
  layer_param p(type);
  return g.add_layer(p, in, out);
}

inline std::vector<int> ids_of(const std::vector<GraphNode*>& v) {
  std::vector<int> r;
  for (auto* x : v) r.push_back(x->get_id());
  return r;
}
inline std::vector<int> ids_of(const std::vector<GraphEdge*>& v) {
  std::vector<int> r;
  for (auto* x : v) r.push_back(x->get_id());
  return r;
}
inline std::vector<std::string> names_of(const std::vector<GraphEdge*>& v) {
  std::vector<std::string> r;
  for (auto* x : v) r.push_back(x->name);
  return r;
}

// The three link invariants and the id and name bookkeeping of a graph.
// Returns an empty string when they hold, else the first violation.
inline std::string check_links(const Graph& g) {
  auto count = [](const auto& v, const auto* x) { return std::count(v.begin(), v.end(), x); };
  for (auto& kv : g.get_layers()) {
    GraphNode* l = kv.second;
    if (kv.first != l->id || l->id >= GraphNode::next_id)
      return "layer key/id " + std::to_string(kv.first);
    for (GraphEdge* t : l->ins) {
      if (g.get_tensor_by_id(t->id) != t)
        return "layer " + std::to_string(l->id) + " reads a foreign tensor";
      if (count(t->outs, l) != 1)
        return "tensor " + std::to_string(t->id) + " lists layer " + std::to_string(l->id) +
               " not once";
    }
    for (GraphEdge* t : l->outs) {
      if (g.get_tensor_by_id(t->id) != t)
        return "layer " + std::to_string(l->id) + " writes a foreign tensor";
      if (t->in != l) return "tensor " + std::to_string(t->id) + " has another producer";
      if (count(l->outs, t) != 1) return "output listed twice";
    }
  }
  std::map<std::string, int> highest;
  for (auto& kv : g.get_tensors()) {
    GraphEdge* t = kv.second;
    if (kv.first != t->id || t->id >= GraphEdge::next_id)
      return "tensor key/id " + std::to_string(kv.first);
    if (t->in != nullptr && (g.get_layer_by_id(t->in->id) != t->in || count(t->in->outs, t) != 1)) {
      return "tensor " + std::to_string(t->id) + " producer link";
    }
    for (GraphNode* c : t->outs) {
      if (g.get_layer_by_id(c->id) != c)
        return "tensor " + std::to_string(t->id) + " consumer gone";
      if (count(t->outs, c) != 1 || count(c->ins, t) < 1)
        return "tensor " + std::to_string(t->id) + " consumer link";
    }
    highest[t->name] = t->id;  // ascending walk: the last one wins
  }
  for (auto& kv : highest) {
    if (g.get_tensor_by_name(kv.first) == nullptr ||
        g.get_tensor_by_name(kv.first)->id != kv.second) {
      return "name " + kv.first + " does not resolve to id " + std::to_string(kv.second);
    }
  }
  return "";
}

}  // namespace qytest

#endif  // QYCOMPILER_GRAPH_TEST_LAYER_H_
