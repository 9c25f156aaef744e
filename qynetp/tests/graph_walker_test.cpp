// The graph walker, the converter base and the prim converters on scripted
// fixtures over the test-only "qyfe" operators: tagged layers, folding,
// requested outputs, calls, branches, lists and value substitution. Each
// walk runs in a child process: the front end's tables are never reset.
#include <gtest/gtest.h>
#include <torch/csrc/jit/ir/irparser.h>
#include <torch/script.h>

#include <algorithm>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "front_end_fixtures.h"
#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/qycompiler_layer_type.h"
#include "qycompiler.h"
#include "qycompiler_if.h"
#include "qycompiler_net.h"
#include "qynn/framework/compiler.h"
#include "qynn/framework/handle.h"
#include "qynn/framework/net.h"
#include "qynn/framework/op.h"
#include "qynn/framework/register.h"
#include "qynn/framework/util.h"
#include "qynn/framework/view_writes.h"

namespace {

using qycompiler::GraphNode;
using qycompiler::layer_type;

struct Layer {
  layer_type type;
  std::vector<std::string> ins;
  std::vector<std::string> outs;
  std::string tag;
};

std::ostream& operator<<(std::ostream& os, const Layer& l) {
  os << "{" << static_cast<int>(l.type) << " [";
  for (const auto& n : l.ins) os << n << " ";
  os << "] -> [";
  for (const auto& n : l.outs) os << n << " ";
  return os << "] '" << l.tag << "'}";
}

bool operator==(const Layer& a, const Layer& b) {
  return a.type == b.type && a.ins == b.ins && a.outs == b.outs && a.tag == b.tag;
}

// A fresh compiler object, published as the front end's handle.
void* open_compiler() {
  const std::string dir = qytest::make_temp_dir();
  void* h = create_qycompiler_dir("QY7104X", dir.c_str());
  qy::setHandle(h);
  return h;
}

// Walks a fixture's forward with the given arguments until `outputs` are
// produced; the walker's module and graph stay alive with the result.
struct Walk {
  torch::jit::Module module;
  std::shared_ptr<torch::jit::Graph> graph;
  void* handle = nullptr;

  Walk(const std::string& name, const std::vector<c10::IValue>& args,
       std::unordered_set<std::string> outputs) {
    handle = open_compiler();
    module = qy::loadPTFile(qytest::front_end_model(name));
    graph = qy::getForward(module);
    // "<out>" stands for the graph's only output.
    if (outputs.erase("<out>") > 0) outputs.insert(graph->outputs()[0]->debugName());
    qy::QYNet net({});
    for (size_t i = 0; i < args.size(); ++i) net.addInput(qy::input(graph, i + 1), args[i]);
    net.run(handle, module, graph, outputs);
    EXPECT_TRUE(outputs.empty());
  }

  // Every layer in creation order; output layers apart.
  std::vector<Layer> layers(layer_type only = static_cast<layer_type>(-1)) const {
    auto* g = static_cast<qycompiler::Qycompiler*>(handle)->get_qycompiler_net()->get_net_graph();
    std::vector<Layer> out;
    for (const auto& kv : g->get_basic_graph()->get_layers()) {
      const GraphNode* n = kv.second;
      if (only != static_cast<layer_type>(-1) ? !n->is(only) : n->is(qycompiler::QYNET_OUTPUT))
        continue;
      Layer l{n->get_type(), {}, {}, n->tag1};
      for (const auto* t : n->get_input_tensors()) l.ins.push_back(t->get_name());
      for (const auto* t : n->get_output_tensors()) l.outs.push_back(t->get_name());
      out.push_back(l);
    }
    return out;
  }
  std::vector<std::string> net_outputs() const {
    std::vector<std::string> names;
    for (const Layer& l : layers(qycompiler::QYNET_OUTPUT)) names.push_back(l.ins.at(0));
    return names;
  }
};

const qy::ValueInfo* entry(const std::string& name) {
  const auto* vals = qy::QYNet::getValues();
  const auto it = vals->find(name);
  return it == vals->end() ? nullptr : &it->second;
}

void expect_value(const std::string& name, int flags, const at::Tensor& expected) {
  const qy::ValueInfo* e = entry(name);
  ASSERT_NE(e, nullptr) << name;
  EXPECT_EQ(e->flags, flags) << name;
  ASSERT_TRUE(e->val->isTensor()) << name;
  EXPECT_TRUE(at::equal(e->val->toTensor(), expected)) << name << "\n"
                                                       << e->val->toTensor() << "\n"
                                                       << expected;
}

std::string out0(const torch::jit::Node* n) { return n->output(0)->debugName(); }

const torch::jit::Node* find_node(const std::shared_ptr<torch::jit::Graph>& g, const char* kind) {
  for (const torch::jit::Node* n : g->nodes()) {
    if (std::string(n->kind().toQualString()) == kind) return n;
  }
  return nullptr;
}

class GraphWalker : public ::testing::Test {
 protected:
  void SetUp() override { QY_REQUIRE_FRONT_END_FIXTURES(); }
};

// Layers carry their node's tag; the folded node and the node after the
// last requested output make none; each requested output is marked once.
TEST_F(GraphWalker, TagsFoldsAndStopsAfterTheLastRequestedOutput) {
  QY_FRONT_END_CHILD({
    const at::Tensor x = qytest::front_end_value("main", "x");
    Walk w("main", {x}, {"b.1", "c.1"});
    const std::vector<Layer> expected = {
        {qycompiler::QYNET_RELU, {"x.1"}, {"a.1"}, "layer-1@#qyfe::relu"},
        {qycompiler::QYNET_POOL, {"a.1"}, {"b.1"}, "layer-2@#qyfe::pool"},
        {qycompiler::QYNET_RELU, {"b.1"}, {"c.1"}, "layer-3@#qyfe::relu"},
    };
    EXPECT_EQ(w.layers(), expected);
    EXPECT_EQ(w.net_outputs(), (std::vector<std::string>{"b.1", "c.1"}));
    EXPECT_EQ(qy::QYOp::count_, 4);
    // Python's values; the module and its attribute are resources.
    expect_value("x.1", 0x10, x);
    expect_value("f.1", 0x100, qytest::front_end_value("main", "f"));
    expect_value("b.1", 0x10, qytest::front_end_value("main", "b"));
    expect_value("c.1", 0x10, qytest::front_end_value("main", "c"));
    EXPECT_EQ(entry("k.1")->flags, 0x120);
    EXPECT_EQ(entry("self.1")->flags, 0x120);
    EXPECT_EQ(entry("d.1"), nullptr);
    EXPECT_EQ(entry("k.1@hackout"), nullptr);
  });
}

TEST_F(GraphWalker, AnEmptyOutputSetConvertsNothing) {
  QY_FRONT_END_CHILD({
    Walk w("main", {qytest::front_end_value("main", "x")}, {});
    EXPECT_TRUE(w.layers().empty());
    EXPECT_EQ(qy::QYOp::count_, 0);
    EXPECT_EQ(entry("k.1"), nullptr);
  });
}

// A requested output that folds to a constant has no producer in the
// compiler's net: it is added as a constant there, so the net output is
// produced (and computed and compared by the compile) instead of refused.
TEST_F(GraphWalker, AFoldedRequestedOutputBecomesAConstantOfTheNet) {
  QY_FRONT_END_CHILD({
    Walk w("main", {qytest::front_end_value("main", "x")}, {"f.1"});
    EXPECT_EQ(w.net_outputs(), std::vector<std::string>{"f.1"});
    bool produced = false;
    for (const Layer& l : w.layers())
      if (std::find(l.outs.begin(), l.outs.end(), "f.1") != l.outs.end()) produced = true;
    EXPECT_TRUE(produced);
  });
}

// Submodules: tags [0], [0, 0] and [1]; arguments and results are renamed
// to the caller's names, so no identity layer is needed.
TEST_F(GraphWalker, CallsWalkChildrenUnderTheirTags) {
  QY_FRONT_END_CHILD({
    const at::Tensor x = at::randn({2, 3});
    Walk w("calls", {x}, {"<out>"});
    const std::vector<Layer> layers = w.layers();
    ASSERT_EQ(layers.size(), 3u);
    EXPECT_EQ(layers[0].ins, std::vector<std::string>{"x.1"});
    EXPECT_EQ(layers[0].outs, std::vector<std::string>{"< 0 >y.1"});
    EXPECT_EQ(layers[0].tag, "layer-0@#qyfe::twice");
    EXPECT_EQ(layers[1].ins, std::vector<std::string>{"< 0 >y.1"});
    EXPECT_EQ(layers[1].outs, std::vector<std::string>{"u.1"});
    EXPECT_EQ(layers[2].ins, std::vector<std::string>{"u.1"});
    const std::string v = w.graph->outputs()[0]->debugName();
    EXPECT_EQ(layers[2].outs, std::vector<std::string>{v});
    // Each walker binds its module under its own prefix.
    for (const std::string prefix : {"self", "< 0 >self", "< 0 0 >self", "< 1 >self"}) {
      int found = 0;
      for (const auto& kv : *qy::QYNet::getValues()) {
        if (kv.first.rfind(prefix, 0) == 0 &&
            kv.first.find('>', prefix.size()) == std::string::npos) {
          ++found;
          EXPECT_EQ(kv.second.flags, 0x120) << kv.first;
        }
      }
      EXPECT_EQ(found, 1) << prefix;
    }
    EXPECT_EQ(w.layers(qycompiler::QYNET_IDENTITY).size(), 0u);
    expect_value(v, 0x10, at::relu(x * 2) * 2);
  });
}

// A list argument of a called method is the caller's list: its items are
// the caller's tensors.
TEST_F(GraphWalker, ListArgumentsOfCalleesAreTheCallersLists) {
  QY_FRONT_END_CHILD({
    const at::Tensor x = at::randn({2, 3});
    Walk w("passes_list", {x}, {"<out>"});
    const std::vector<Layer> layers = w.layers();
    ASSERT_FALSE(layers.empty());
    EXPECT_EQ(layers.back().tag.substr(layers.back().tag.find('#')), "#qyfe::plus");
    ASSERT_EQ(layers.back().ins.size(), 2u);
    for (const std::string& in : layers.back().ins) {
      const Layer* from = nullptr;
      for (const Layer& l : layers) {
        if (!l.outs.empty() && l.outs[0] == in) from = &l;
      }
      ASSERT_NE(from, nullptr) << in;
      EXPECT_EQ(from->ins, std::vector<std::string>{"x.1"}) << in;
    }
    expect_value(w.graph->outputs()[0]->debugName(), 0x10, x + x);
  });
}

// A scripted function is walked in a child without a module of its own.
TEST_F(GraphWalker, FunctionCallsWalkTheFunctionsGraph) {
  QY_FRONT_END_CHILD({
    const at::Tensor x = at::randn({2, 3});
    Walk w("function", {x}, {"<out>"});
    const std::vector<Layer> layers = w.layers();
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_EQ(layers[0].ins, std::vector<std::string>{"x.1"});
    EXPECT_EQ(layers[0].outs, std::vector<std::string>{"y.1"});
    EXPECT_EQ(layers[0].tag, "layer-1@#qyfe::twice");
    EXPECT_EQ(layers[1].ins, std::vector<std::string>{"y.1"});
    EXPECT_TRUE(entry("< 0 >x") == nullptr && entry("< 0 >self") == nullptr);
    expect_value(w.graph->outputs()[0]->debugName(), 0x10, at::relu(x * 2));
  });
}

// A callee that returns one value twice: the second position is copied
// from the first by an identity layer.
TEST_F(GraphWalker, RepeatedCalleeOutputsGetIdentityLayers) {
  QY_FRONT_END_CHILD({
    const at::Tensor x = at::randn({2, 3});
    Walk w("repeated", {x}, {"<out>"});
    const torch::jit::Node* unpack = find_node(w.graph, "prim::TupleUnpack");
    ASSERT_NE(unpack, nullptr);
    const std::string p = unpack->output(0)->debugName(), q = unpack->output(1)->debugName();
    const std::vector<Layer> ids = w.layers(qycompiler::QYNET_IDENTITY);
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(ids[0].ins, std::vector<std::string>{p});
    EXPECT_EQ(ids[0].outs, std::vector<std::string>{q});
    expect_value(q, 0x10, x * 2);
    expect_value(w.graph->outputs()[0]->debugName(), 0x10, x * 4);
  });
}

// A constant condition walks only the taken block: no switch, no merge, one
// identity for the computed result and none for the constant one.
TEST_F(GraphWalker, IfOnAConstantConditionWalksOneBlock) {
  struct Case {
    const char* model;
    at::Tensor expected;
  };
  const at::Tensor x = at::randn({2, 3});
  for (const Case& c : {Case{"if_true", x * 2 + 1}, Case{"if_false", x}}) {
    SCOPED_TRACE(c.model);
    QY_FRONT_END_CHILD({
      Walk w(c.model, {x}, {"<out>"});
      EXPECT_EQ(w.layers(qycompiler::QYNET_SWITCH).size(), 0u);
      EXPECT_EQ(w.layers(qycompiler::QYNET_MERGE).size(), 0u);
      const std::vector<Layer> ids = w.layers(qycompiler::QYNET_IDENTITY);
      ASSERT_EQ(ids.size(), 1u);
      EXPECT_EQ(ids[0].outs, std::vector<std::string>{"y"});
      EXPECT_EQ(ids[0].ins,
                std::vector<std::string>{std::string(c.model) == "if_true" ? "y.1" : "x.1"});
      EXPECT_EQ(entry("z")->flags, 0x120);
      const qy::ValueInfo* out = entry(w.graph->outputs()[0]->debugName());
      ASSERT_NE(out, nullptr);
      EXPECT_TRUE(at::equal(out->val->toTensor(), c.expected));
    });
  }
}

// A computed condition walks both blocks: the then-block reads x through
// its switch output, the else-block's return of x makes a second switch,
// and one merge joins them with the taken branch first.
TEST_F(GraphWalker, IfOnAComputedConditionMakesSwitchesAndOneMerge) {
  struct Case {
    float sign;
    std::vector<std::string> merge_ins;
  };
  const Case cases[] = {{1.0f, {"y.1", "c.1@sf@x.1@1"}}, {-1.0f, {"c.1@sf@x.1@1", "y.1"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sign);
    QY_FRONT_END_CHILD({
      const at::Tensor x = at::rand({2, 3}) * c.sign;
      Walk w("if_computed", {x}, {"y"});
      const std::vector<Layer> sw = w.layers(qycompiler::QYNET_SWITCH);
      ASSERT_EQ(sw.size(), 2u);
      EXPECT_EQ(sw[0].outs, (std::vector<std::string>{"c.1@sf@x.1@0", "c.1@st@x.1@0"}));
      EXPECT_EQ(sw[1].outs, (std::vector<std::string>{"c.1@sf@x.1@1", "c.1@st@x.1@1"}));
      for (const Layer& s : sw) EXPECT_EQ(s.ins, (std::vector<std::string>{"x.1", "c.1"}));
      const std::vector<Layer> twice = w.layers(qycompiler::QYNET_CONST_BINARY);
      ASSERT_EQ(twice.size(), 1u);
      EXPECT_EQ(twice[0].ins, std::vector<std::string>{"c.1@st@x.1@0"});
      const std::vector<Layer> merge = w.layers(qycompiler::QYNET_MERGE);
      ASSERT_EQ(merge.size(), 1u);
      EXPECT_EQ(merge[0].ins, c.merge_ins);
      EXPECT_EQ(merge[0].outs, std::vector<std::string>{"y"});
      EXPECT_EQ(w.net_outputs(), std::vector<std::string>{"y"});
      expect_value("y", 0x10, c.sign > 0 ? x * 2 : x);
    });
  }
}

TEST_F(GraphWalker, LoopsAreRefused) {
  EXPECT_DEATH(Walk("loop", {at::randn({2})}, {"x"}), "net:33\\] prim::Loop is not supported");
}

// Integer lists: run-time sizes become expand and concat layers, an unpacked
// size list one split and squeezes.
TEST_F(GraphWalker, IntegerListsBecomeTensors) {
  QY_FRONT_END_CHILD({
    Walk w("lists", {at::randn({2, 3, 4})}, {"l.1", "p.1", "q.1", "r.1"});
    const std::vector<Layer> ex = w.layers(qycompiler::QYNET_EXPAND_DIM);
    ASSERT_EQ(ex.size(), 3u);
    const std::vector<std::string> dims = {"4", "7", "10"};
    std::vector<std::string> pieces;
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(ex[i].ins, std::vector<std::string>{dims[i]});
      EXPECT_EQ(ex[i].outs, std::vector<std::string>{"layer-6@" + dims[i]});
      EXPECT_EQ(ex[i].tag, "layer-6@#prim::ListConstruct");
      pieces.push_back("layer-6@" + dims[i]);
    }
    const std::vector<Layer> cat = w.layers(qycompiler::QYNET_CONCAT);
    ASSERT_EQ(cat.size(), 1u);
    EXPECT_EQ(cat[0].ins, pieces);
    EXPECT_EQ(cat[0].outs, std::vector<std::string>{"l.1"});
    const std::vector<Layer> split = w.layers(qycompiler::QYNET_SPLIT_TF);
    ASSERT_EQ(split.size(), 1u);
    EXPECT_EQ(split[0].ins, std::vector<std::string>{"s.1"});
    EXPECT_EQ(split[0].outs,
              (std::vector<std::string>{"layer-8@p.1", "layer-8@q.1", "layer-8@r.1"}));
    auto* ng =
        static_cast<qycompiler::Qycompiler*>(w.handle)->get_qycompiler_net()->get_net_graph();
    const auto& sp = ng->get_tensor_by_name("layer-8@p.1")->get_src_layer()->get_param();
    EXPECT_EQ(sp.layer_param_u.split_tf_layer_param.axis, 0);
    EXPECT_EQ(sp.layer_param_u.split_tf_layer_param.split_size[0], 3);
    const std::vector<Layer> sq = w.layers(qycompiler::QYNET_SQUEEZE_DIM);
    ASSERT_EQ(sq.size(), 3u);
    EXPECT_EQ(sq[2].ins, std::vector<std::string>{"layer-8@r.1"});
    EXPECT_EQ(sq[2].outs, std::vector<std::string>{"r.1"});
    EXPECT_EQ(qy::QYOp::getTensorNames("l.1"), dims);
    EXPECT_EQ(qy::QYOp::getTensorNames("s.1"), (std::vector<std::string>{"p.1", "q.1", "r.1"}));
    EXPECT_EQ(entry("r.1")->val->toInt(), 4);
  });
}

// A converter's adjusted output keeps the framework's under "@hackout"; a
// substituted input keeps its former value under "@qykeepref".
TEST_F(GraphWalker, AdjustedAndSubstitutedValuesKeepTheFrameworksOwn) {
  QY_FRONT_END_CHILD({
    const at::Tensor x = qytest::front_end_value("adjust", "x");
    Walk w("adjust", {x}, {"<out>"});
    const at::Tensor h = qytest::front_end_value("adjust", "h");
    const at::Tensor zeros = at::zeros({2, 3});
    expect_value("h.1@hackout", 0, h);
    expect_value("h.1@qykeepref", 0x10, h + 100);
    expect_value("h.1", 0x10, zeros);
    expect_value("h.1@qyreplace", 0x10, zeros);
    expect_value(w.graph->outputs()[0]->debugName(), 0x10, qytest::front_end_value("adjust", "z"));
    // A second substitution of the same name changes nothing.
    qy::QYNet::replaceValue("h.1", new c10::IValue(at::ones({2, 3})));
    expect_value("h.1", 0x10, zeros);
    expect_value("h.1@qyreplace", 0x10, zeros);
  });
}

// prim::ConstantChunk (made by the framework's own passes, never saved by
// scripting) splits by its first two attributes.
TEST_F(GraphWalker, ConstantChunkSplitsOnItsAxis) {
  QY_FRONT_END_CHILD({
    auto g = std::make_shared<torch::jit::Graph>();
    torch::jit::parseIR(R"IR(
      graph(%x : Tensor):
        %a : Tensor, %b : Tensor, %c : Tensor, %d : Tensor = prim::ConstantChunk[chunks=4, dim=1](%x)
        return (%a, %b, %c, %d))IR",
                        g.get());
    void* h = open_compiler();
    qy::QYNet net({});
    const at::Tensor x = at::randn({2, 8});
    net.addInput("x", x);
    const torch::jit::Node* chunk = *g->nodes().begin();
    std::unordered_set<std::string> outs = {out0(chunk)};
    net.run(h, torch::jit::Module("m"), g, outs);
    auto* ng = static_cast<qycompiler::Qycompiler*>(h)->get_qycompiler_net()->get_net_graph();
    ASSERT_NE(ng->get_tensor_by_name(out0(chunk)), nullptr);
    const GraphNode* split = ng->get_tensor_by_name(out0(chunk))->get_src_layer();
    ASSERT_NE(split, nullptr);
    EXPECT_TRUE(split->is(qycompiler::QYNET_SPLIT_TF));
    std::vector<std::string> names;
    for (const auto* t : split->get_output_tensors()) names.push_back(t->get_name());
    std::vector<std::string> expected;
    for (const torch::jit::Value* v : chunk->outputs()) expected.push_back(v->debugName());
    EXPECT_EQ(names, expected);
    const auto& sp = split->get_param().layer_param_u.split_tf_layer_param;
    EXPECT_EQ(sp.axis, 1);
    EXPECT_EQ(sp.split_num, 1);
    EXPECT_EQ(sp.split_size[0], 4);
    EXPECT_EQ(split->tag1, "layer-0@#prim::ConstantChunk");
    expect_value(chunk->output(2)->debugName(), 0x10, x.chunk(4, 1)[2]);
  });
}

// The structural kinds the walker takes are registered, but converting one
// is fatal, naming the kind.
TEST_F(GraphWalker, StructuralKindsAreRegisteredButNeverConverted) {
  for (const char* kind :
       {"prim::CallFunction", "prim::CallMethod", "prim::Constant", "prim::ConstantChunk",
        "prim::GetAttr", "prim::If", "prim::ListConstruct", "prim::ListUnpack", "prim::Loop",
        "prim::Return", "prim::TupleConstruct", "prim::TupleUnpack"}) {
    EXPECT_TRUE(qy::hasOperation(kind)) << kind;
  }
  auto g = std::make_shared<torch::jit::Graph>();
  torch::jit::parseIR(
      "graph(%x : Tensor):\n  %c : Tensor = prim::GetAttr[name=\"k\"](%x)\n  "
      "return (%c)",
      g.get());
  std::unique_ptr<qy::QYOp> op(qy::getOp(*g->nodes().begin()));
  ASSERT_NE(op, nullptr);
  EXPECT_DEATH(op->addLayerInternal(), "get_attr:8\\] prim::GetAttr has no conversion step");
  auto u = std::make_shared<torch::jit::Graph>();
  torch::jit::parseIR("graph(%x : Tensor):\n  %y : Tensor = qyfe::nocvt(%x)\n  return (%y)",
                      u.get());
  EXPECT_EQ(qy::getOp(*u->nodes().begin()), nullptr);
}

// Unsupported kinds, framework errors and values nothing produces end the
// process with one clear line.
TEST_F(GraphWalker, FailuresNameTheNodeOrTheValue) {
  const at::Tensor x = at::randn({2, 3});
  EXPECT_DEATH(Walk("unknown", {x}, {"<out>"}), "Unsupported op qyfe::nocvt, at node");
  EXPECT_EXIT(Walk("failing", {x}, {"<out>"}), ::testing::ExitedWithCode(255),
              "node %4 : Tensor = qyfe::fail\\(%3\\).*: qyfe::fail refuses its input");
  // A node whose input was never recorded names the missing index first.
  EXPECT_DEATH(
      {
        auto g = std::make_shared<torch::jit::Graph>();
        torch::jit::parseIR(
            "graph(%x : Tensor, %y : Tensor):\n  %z : Tensor = qyfe::plus(%x, %y)\n  return (%z)",
            g.get());
        open_compiler();
        qy::QYNet net({});
        net.addInput("x", x);
        std::unordered_set<std::string> outs = {"z"};
        net.run(qy::getHandle(), torch::jit::Module("m"), g, outs);
      },
      "Input\\(s\\) 1 is\\(are\\) not ready.(.|\n)*net:23\\] Check failed: isReady\\(node\\) ");
  EXPECT_EXIT(qy::QYOp::getValue("never"), ::testing::ExitedWithCode(255),
              "no value recorded under the name never");
  EXPECT_EXIT(qy::QYOp::getTensorNames("never"), ::testing::ExitedWithCode(255),
              "no list recorded under the name never");
  EXPECT_DEATH(
      {
        qy::QYOp::addList("l", {"a"});
        qy::QYOp::addList("l", {"b"});
      },
      "op:54\\] Check failed: list_map_.count\\(list\\) == 0 ");
}

// The pass settles a graph once; a new graph is rewritten however often
// the pass ran before, also one made where a settled graph lay.
TEST(ViewWritePass, EveryNewGraphIsRewrittenAndASettledOneStays) {
  const char* ir = R"IR(graph(%x : Tensor, %v : Tensor):
  %0 : int = prim::Constant[value=0]()
  %f : bool = prim::Constant[value=0]()
  %s : Tensor = aten::select(%x, %0, %0)
  %c : Tensor = aten::copy_(%s, %v, %f)
  %y : Tensor = aten::mul(%x, %x)
  return (%y))IR";
  const auto count = [](const torch::jit::Graph& g, const char* kind) {
    const c10::Symbol k = c10::Symbol::fromQualString(kind);
    return std::count_if(g.nodes().begin(), g.nodes().end(),
                         [&](const torch::jit::Node* n) { return n->kind() == k; });
  };
  // Each graph of the loop is made in the same place.
  alignas(torch::jit::Graph) static unsigned char slot[sizeof(torch::jit::Graph)];
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const std::shared_ptr<torch::jit::Graph> g(new (slot) torch::jit::Graph(),
                                               [](torch::jit::Graph* p) { p->~Graph(); });
    torch::jit::parseIR(ir, g.get());
    ASSERT_EQ(count(*g, "aten::copy_"), 1);
    qy::functionalizeViewWrites(g);
    EXPECT_EQ(count(*g, "aten::copy_"), 0);
    EXPECT_EQ(count(*g, "aten::select_scatter"), 1);
    qy::functionalizeViewWrites(g);
    EXPECT_EQ(count(*g, "aten::select_scatter"), 1);
  }
}

}  // namespace
