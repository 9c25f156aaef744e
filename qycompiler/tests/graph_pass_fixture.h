// A net graph answered by a scriptable test layer, for the tests of the
// graph passes: inference can be refused or delayed per layer, conversions
// produce their target type, and integer operations can ask for FP32.
#ifndef QYCOMPILER_GRAPH_PASS_FIXTURE_H_
#define QYCOMPILER_GRAPH_PASS_FIXTURE_H_

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "graph/qycompiler_net_graph.h"
#include "graph_test_layer.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qytest {

class PassTestLayer : public TestLayer {
 public:
  std::set<int> refuse_types;            // inference always fails
  std::map<int, int> succeed_from_call;  // layer id -> first call that succeeds
  std::set<int> fp32_int_types;          // computed in FP32 when integer

  bool if_convert_intop_to_fp32op(int id) override {
    return fp32_int_types.count(node(id)->get_type()) != 0;
  }
  bool tensor_inference(int id) override {
    GraphNode* l = node(id);
    if (refuse_types.count(l->get_type())) {
      ++infer_calls[id];
      return false;
    }
    auto delayed = succeed_from_call.find(id);
    if (delayed != succeed_from_call.end() && infer_calls[id] + 1 < delayed->second) {
      ++infer_calls[id];
      return false;
    }
    if (!TestLayer::tensor_inference(id)) return false;
    if (l->is(QYNET_DTYPE_CONVERT)) {
      for (GraphEdge* o : l->outs) {
        o->param.data_type =
            static_cast<DATA_TYPE_T>(l->param.layer_param_u.dtype_convert_param.dtype_o);
      }
    }
    return true;
  }
};

inline std::shared_ptr<PassTestLayer> install_pass_layers(Graph* graph) {
  auto layer = std::make_shared<PassTestLayer>();
  layer->graph = graph;
  qycompiler_layer::qycompiler_layers_.assign(LAYER_UNKNOWN + 1, layer);
  return layer;
}

// The chip of the compilation; the newest description answers.
inline void use_chip(const char* name) { new TPUInfo(name); }

inline tensor_param unknown_tensor() {
  tensor_param p;
  p.dims = -1;
  return p;
}

// Members are public: test bodies hand the fixture to lambdas.
class GraphPassTest : public ::testing::Test {
 public:
  void SetUp() override {
    use_chip("QY7104X");
    net = std::make_unique<NetGraph>();
    g = net->get_basic_graph();
    layers = install_pass_layers(g);
  }
  void TearDown() override {
    net.reset();
    qycompiler_layer::qycompiler_layers_.clear();
  }

  // A layer by names: new inputs are FP32 neurons of `shape`, new outputs
  // are not inferred yet; existing tensors keep their description.
  GraphNode* add_layer(layer_type type, std::vector<std::string> ins, std::vector<std::string> outs,
                       std::initializer_list<int> shape = {1, 4}) {
    Named in, out;
    for (auto& n : ins) in.emplace_back(n, T(n) != nullptr ? unknown_tensor() : neuron(shape));
    for (auto& n : outs) out.emplace_back(n, unknown_tensor());
    layer_param p(type);
    return g->add_layer(p, in, out);
  }
  GraphEdge* T(const std::string& name) const { return g->get_tensor_by_name(name); }
  GraphNode* producer(const std::string& name) const { return T(name)->in; }

  std::unique_ptr<NetGraph> net;
  Graph* g = nullptr;
  std::shared_ptr<PassTestLayer> layers;
};

}  // namespace qytest

#endif  // QYCOMPILER_GRAPH_PASS_FIXTURE_H_
