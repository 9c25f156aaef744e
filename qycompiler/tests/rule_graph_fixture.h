// Small graphs of the chip's own layer classes run through the built-in
// rewrite rules by a checking engine: a rule that reports true without
// changing the graph fails the test, and the number of rewrites is capped.
// Each case is evaluated by the numpy interpreter before and after.
#ifndef QYCOMPILER_RULE_GRAPH_FIXTURE_H_
#define QYCOMPILER_RULE_GRAPH_FIXTURE_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "graph/graph_filter.h"
#include "graph/qycompiler_net_graph.h"
#include "graph_interpreter.h"
#include "graph_test_layer.h"
#include "layers/qycompiler_layer_type.h"
#include "optimizer/rewrites/inner_filters.h"
#include "python_batch.h"
#include "qyfunc/qytpu_arch_info.h"
#include "test_util.h"

namespace qytest {

using namespace qycompiler;

inline tensor_param rule_tensor(TENSOR_TYPE_T type, DATA_TYPE_T dtype, std::vector<int> shape) {
  tensor_param p(type, dtype);
  p.dims = static_cast<int>(shape.size());
  std::copy(shape.begin(), shape.end(), p.shape);
  std::copy(shape.begin(), shape.end(), p.shape_dyn);
  return p;
}

// Everything a rule can change, as text: a rule that reports true must
// leave a different text behind.
inline std::string graph_signature(const Graph& g) {
  std::ostringstream s;
  for (const auto& kv : g.get_layers()) {
    const GraphNode* l = kv.second;
    s << "L" << l->id << ":" << l->get_type() << ":";
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&l->param);
    for (size_t i = 0; i < sizeof(layer_param); ++i) s << int(raw[i]) << ",";
    for (const GraphEdge* t : l->ins) s << "i" << t->id;
    for (const GraphEdge* t : l->outs) s << "o" << t->id;
    s << "\n";
  }
  for (const auto& kv : g.get_tensors()) {
    const GraphEdge* t = kv.second;
    s << "T" << t->id << ":" << t->name << ":" << t->param.tensor_type << ":" << t->param.data_type
      << ":" << int(t->param.const_flag) << ":" << t->param.toString() << ":"
      << (t->in ? t->in->id : -1) << ":";
    const qycompiler::HostMem& m = t->param.host_mem;
    const uint8_t* d = static_cast<const uint8_t*>(m.data());
    for (uint64_t i = 0; d != nullptr && i < m.mem_size(); ++i) s << int(d[i]) << ".";
    for (const GraphNode* c : t->outs) s << "c" << c->id;
    s << "\n";
  }
  return s.str();
}

class RuleGraphTest : public ::testing::Test {
 public:
  void SetUp() override {
    new TPUInfo("QY7104X");
    net = std::make_unique<NetGraph>();
    g = net->get_basic_graph();
  }
  void TearDown() override { net.reset(); }
  // Table cases make their own fixture objects.
  void TestBody() override {}

  GraphEdge* T(const std::string& name) const { return g->get_tensor_by_name(name); }

  // A net input (FP32 unless said) or a coefficient with values.
  GraphEdge* input(const std::string& name, std::vector<int> shape,
                   DATA_TYPE_T dtype = DTYPE_FP32) {
    return g->add_tensor(name, rule_tensor(QYNET_NEURON, dtype, shape));
  }
  GraphEdge* coeff(const std::string& name, std::vector<int> shape, std::vector<float> v) {
    tensor_param p = rule_tensor(QYNET_COEFF, DTYPE_FP32, shape);
    p.host_mem.assign_vector(v);
    return g->add_tensor(name, p);
  }
  GraphEdge* shape_const(const std::string& name, std::vector<int32_t> v) {
    const int n[1] = {static_cast<int>(v.size())};
    return g->add_shape_const_layer(name, n, 1, DTYPE_INT32, v.data(), -1);
  }
  // A layer reading existing tensors; its outputs are inferred by the
  // chip's layer class.
  GraphNode* L(layer_type type, std::vector<std::string> ins, std::vector<std::string> outs,
               std::function<void(layer_param&)> set = nullptr) {
    GraphNode* l = uninferred(type, ins, outs, set);
    EXPECT_TRUE(l->shape_infer()) << "inference of " << outs[0];
    return l;
  }
  // The same without inference, for records the layer class refuses.
  GraphNode* uninferred(layer_type type, std::vector<std::string> ins,
                        std::vector<std::string> outs,
                        std::function<void(layer_param&)> set = nullptr) {
    layer_param p(type);
    if (set) set(p);
    std::vector<GraphEdge*> in, out;
    for (const std::string& n : ins) {
      GraphEdge* t = T(n);
      EXPECT_NE(t, nullptr) << n;
      in.push_back(t);
    }
    for (const std::string& n : outs) out.push_back(g->create_edge(n, tensor_param()));
    return g->add_layer(p, in, out);
  }

  // x op b_value (b_value op x when inversed).
  GraphNode* cbin(const std::string& in, const std::string& out, int op, float v, int inv = 0) {
    return L(QYNET_CONST_BINARY, {in}, {out}, [=](layer_param& p) {
      p.layer_param_u.const_binary_param.binary_op = op;
      p.layer_param_u.const_binary_param.b_value = v;
      p.layer_param_u.const_binary_param.inversed = inv;
    });
  }
  GraphNode* ebin(const std::string& a, const std::string& b, const std::string& out, int op) {
    return L(QYNET_ELTWISE_BINARY, {a, b}, {out},
             [=](layer_param& p) { p.layer_param_u.eltwise_binary_param.binary_op = op; });
  }

  // The checking engine over every built rule.
  void run_rules() {
    GraphFilterManager engine;
    int rewrites = 0;
    for (LayerFilterInfo f : get_inner_filters()) {
      auto rule = f.rule;
      const std::string name = f.name;
      f.rule = [rule, name, &rewrites](Graph* graph, GraphNode* layer) {
        if (rewrites >= 200) return false;
        const std::string before = graph_signature(*graph);
        const bool changed = rule(graph, layer);
        if (!changed) return false;
        EXPECT_NE(graph_signature(*graph), before) << name << " reported true without a change";
        if (++rewrites == 200) ADD_FAILURE() << "the rules did not settle in 200 rewrites";
        return true;
      };
      engine.register_filter(f);
    }
    engine.apply(g);
    EXPECT_EQ(check_links(*g), "");
  }

  // The kinds of the layers left, sorted by name.
  std::vector<std::string> kinds() const {
    std::vector<std::string> k;
    for (const auto& kv : g->get_layers()) {
      const char* e = get_layer_type_enum_name(kv.second->get_type());
      k.push_back(e != nullptr ? e : std::to_string(kv.second->get_type()));
    }
    std::sort(k.begin(), k.end());
    return k;
  }

  // Runs the rules; the returned script compares the graph's outputs before
  // and after on seeded random inputs.
  std::string rewrite_and_compare() {
    const std::string before = interpret_graph(*g, "before");
    const std::string feeds = interpreter_feeds(*g) + feed_overrides;
    const std::vector<std::string> outs = graph_outputs(*g);
    run_rules();
    return compare_script(before, interpret_graph(*g, "after"), feeds, outs);
  }

  GraphNode* transpose(const std::string& in, const std::string& out, std::vector<int> order) {
    return L(QYNET_TRANSPOSE, {in}, {out}, [=](layer_param& p) {
      std::copy(order.begin(), order.end(), p.layer_param_u.transpose_param.order);
    });
  }
  // The record of the layer that writes t, and t's static shape.
  const layer_param_u_t& record_of(const std::string& t) const {
    return T(t)->in->param.layer_param_u;
  }
  std::vector<int> shape_of(const std::string& t) const {
    const GraphEdge* e = T(t);
    return std::vector<int>(e->param.shape, e->param.shape + e->param.dims);
  }

  std::unique_ptr<NetGraph> net;
  Graph* g = nullptr;
  // Python lines run after the random feeds, for inputs whose values must
  // keep a form (indices, boxes, masks).
  std::string feed_overrides;
};

// A table of graphs: each is built, rewritten and checked for the layer
// kinds left, then all comparisons run in one Python process.
template <typename Fixture>
struct RuleCase {
  const char* what;
  std::function<void(Fixture&)> build;
  std::vector<std::string> kinds_after;
  std::function<void(Fixture&)> check;  // optional further expectations
};

template <typename Fixture>
void run_rule_cases(const std::vector<RuleCase<Fixture>>& cases) {
  if (!python_has_numpy()) GTEST_SKIP() << "numpy not available for the oracle";
  PythonBatch batch;
  std::vector<const char*> names;
  for (const RuleCase<Fixture>& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.SetUp();
    c.build(f);
    const std::string script = f.rewrite_and_compare();
    EXPECT_EQ(f.kinds(), c.kinds_after);
    if (c.check) c.check(f);
    f.TearDown();
    batch.add(make_temp_dir(), script);
    names.push_back(c.what);
  }
  const std::vector<int> status = batch.run();
  for (size_t i = 0; i < status.size(); ++i) EXPECT_EQ(status[i], 0) << names[i];
}

}  // namespace qytest

#endif  // QYCOMPILER_RULE_GRAPH_FIXTURE_H_
