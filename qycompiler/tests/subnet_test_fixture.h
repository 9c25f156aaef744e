// Hand-built nets for the subnet tests: a net driver whose graph is answered
// by a test layer that can mark layers as dynamic or global-only.
#ifndef QYCOMPILER_SUBNET_TEST_FIXTURE_H_
#define QYCOMPILER_SUBNET_TEST_FIXTURE_H_

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "graph/qycompiler_net_graph.h"
#include "graph_pass_fixture.h"
#include "qycompiler_net.h"
#include "subnets/qycompiler_subnet.h"
#include "subnets/qycompiler_subnet_split.h"

namespace qytest {

class SplitLayer : public PassTestLayer {
 public:
  std::set<int> dynamic_ids;   // output shape known only at run time
  std::set<int> must_dyn_ids;  // must run in a dynamic subnet
  bool output_shape_is_dynamic(int id) const override { return dynamic_ids.count(id) != 0; }
  bool must_dynamic_run(int id) const override { return must_dyn_ids.count(id) != 0; }
};

class SubnetTest : public ::testing::Test {
 public:
  void SetUp() override {
    use_chip("QY7104X");
    net = std::make_unique<qycompiler_net>();
    ng = net->get_net_graph();
    g = ng->get_basic_graph();
    layers = std::make_shared<SplitLayer>();
    layers->graph = g;
    qycompiler_layer::qycompiler_layers_.assign(LAYER_UNKNOWN + 1, layers);
  }
  void TearDown() override {
    net.reset();
    qycompiler_layer::qycompiler_layers_.clear();
  }

  // The tensor of that name, made as a {1, 4} FP32 tensor of `type` on first use.
  GraphEdge* T(const std::string& name, TENSOR_TYPE_T type = QYNET_NEURON) {
    if (GraphEdge* t = g->get_tensor_by_name(name)) return t;
    return g->add_tensor(name, tp(type, DTYPE_FP32, {1, 4}));
  }
  GraphNode* L(layer_type type, const std::vector<std::string>& ins,
               const std::vector<std::string>& outs) {
    std::vector<GraphEdge*> in, out;
    for (auto& n : ins) in.push_back(T(n));
    for (auto& n : outs) out.push_back(T(n));
    layer_param p(type);
    return g->add_layer(p, in, out);
  }

  std::vector<std::shared_ptr<qycompiler_subnet>> split(bool dynamic = false) {
    return split_subnets(net.get(), g->all_layers(), dynamic);
  }

  // "KIND layer,layer [next ids]" with layers named after their first output.
  static std::vector<std::string> summary(
      const std::vector<std::shared_ptr<qycompiler_subnet>>& subnets) {
    std::vector<std::string> r;
    for (auto& s : subnets) {
      std::string line = get_subnet_type_name(s->get_subnet_type());
      line += " ";
      for (size_t i = 0; i < s->get_layers().size(); ++i) {
        line += (i ? "," : "") + s->get_layers()[i]->name;
      }
      line += " [";
      for (size_t i = 0; i < s->get_next_subnet_ids().size(); ++i) {
        line += (i ? " " : "") + std::to_string(s->get_next_subnet_ids()[i]);
      }
      r.push_back(line + "]");
    }
    return r;
  }

  std::unique_ptr<qycompiler_net> net;
  NetGraph* ng = nullptr;
  Graph* g = nullptr;
  std::shared_ptr<SplitLayer> layers;
};

}  // namespace qytest

#endif  // QYCOMPILER_SUBNET_TEST_FIXTURE_H_
