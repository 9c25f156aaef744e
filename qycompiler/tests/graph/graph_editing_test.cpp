// Graph editing: adding layers by name and over tensors, inserting,
// deleting, merging and copying layers, and the comparison bookkeeping.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "graph/tensor_names.h"
#include "graph_test_layer.h"
#include "qycompiler_if.h"
#include "test_util.h"

using namespace qycompiler;
using namespace qytest;

namespace {

// Each test starts from a cleared graph with the test layers installed. The member obj keeps a
// handle on the installed layer object, through which a test can change its behaviour, such as
// making a layer type refuse a fused ReLU.
class GraphEditingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g.clear();
    obj = install_test_layers(&g);
  }
  // The layer table is static and outlives the fixture, while install_test_layers was handed the
  // address of g, which dies with the fixture. Emptying the table here keeps entries of one test
  // out of the next.
  void TearDown() override { qycompiler_layer::qycompiler_layers_.clear(); }

  // Gives nullptr when no tensor has the name. Once a name is shadowed, it gives the later tensor,
  // so a test that needs the earlier one has to save its pointer before the second add.
  GraphEdge* T(const std::string& name) { return g.get_tensor_by_name(name); }

  Graph g;
  std::shared_ptr<TestLayer> obj;
};

// ---- long random edit sequences keep the link invariants ----
// Any graph the edits make is allowed, cycles included, except a layer that
// reads its own output.

class RandomEditor {
 public:
  // Holds a reference, so the graph must outlive the editor. All choices come from this one seeded
  // generator, so with the same build a failing seed replays the same edits.
  RandomEditor(Graph& g, unsigned seed) : g_(g), rng_(seed) {}

  // Draws from 0 to n - 1, so n must be at least 1: with 0 the range would be 0 to -1, which the
  // distribution does not allow. Callers test for empty lists or add 1 first.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool coin(int percent) { return pick(100) < percent; }

  // Returns nullptr on an empty graph, which every caller has to check before using the layer. The
  // container has no random access, so the iterator is advanced one element at a time.
  GraphNode* any_layer() {
    if (g_.layer_num() == 0) return nullptr;
    auto it = g_.get_layers().begin();
    std::advance(it, pick(g_.layer_num()));
    return it->second;
  }
  GraphEdge* any_tensor() {
    if (g_.tensor_num() == 0) return nullptr;
    auto it = g_.get_tensors().begin();
    std::advance(it, pick(g_.tensor_num()));
    return it->second;
  }
  std::string any_name() {
    // Names repeat on purpose: shadowing and reuse are part of the game.
    return "n" + std::to_string(pick(40));
  }

  // Makes a layer with 0 to 3 inputs and 1 or 2 outputs. About one input in five is a coefficient
  // whose first dimension is 1, 2 or 3, so one name can come back with another shape and reach the
  // renaming path. Layers without inputs are wanted too, as one of the delete cases needs them.
  void add_by_name() {
    static const layer_type kTypes[] = {QYNET_ACTIVE, QYNET_ELTWISE_BINARY, QYNET_CONCAT,
                                        QYNET_RELU, QYNET_SPLIT};
    Named ins, outs;
    for (int i = pick(4); i > 0; --i) {
      ins.emplace_back(any_name(), coin(20) ? coeff({1 + pick(3), 4}) : neuron({1, 4}));
    }
    for (int i = 1 + pick(2); i > 0; --i) outs.emplace_back(any_name(), neuron({1, 4}));
    layer_param p(kTypes[pick(5)]);
    g_.add_layer(p, ins, outs);
  }

  // Kept for the failure message of the test, which names the operation that broke the links. It
  // is -1 until the first step.
  int last_op = -1;

  // Performs one of 14 operations, three of which add a layer, so that the graph tends to grow.
  // Several graph calls end the process when a precondition fails, so the cases test those first
  // and do nothing when the drawn layer or tensor does not fit. A step may therefore leave the
  // graph unchanged.
  void step() {
    switch (last_op = pick(14)) {
      case 0:
      case 1:
      case 2:
        add_by_name();
        break;
      case 3: {  // insert between a tensor and some of its consumers
        GraphEdge* from = any_tensor();
        if (from == nullptr) break;
        GraphNode* l = g_.create_node(layer_param(QYNET_ACTIVE));
        // insert_layer_between demands a layer with exactly one output, so the output is attached
        // before the call, while no input is attached here.
        l->add_output(g_.create_edge(any_name(), neuron({1, 4})));
        // The set may stay empty, which is a valid call: no consumer is rewired, but the two
        // tensors still swap names.
        LayerSet to;
        for (GraphNode* c : from->outs) {
          if (coin(50)) to.insert(c);
        }
        g_.insert_layer_between(l, from, to);
        break;
      }
      case 4: {
        GraphNode* l = any_layer();
        // The input must have no other reader, because the layer is removed together with it. The
        // last test excludes a layer whose input and output are one tensor. Layers without any
        // input take the second branch.
        if (l && l->ins.size() == 1 && l->outs.size() == 1 && l->ins[0]->outs.size() == 1 &&
            l->ins[0] != l->outs[0]) {
          g_.delete_layer_with_ins(l);
        } else if (l && l->ins.empty()) {
          g_.delete_layer_with_ins(l);
        }
        break;
      }
      case 5: {
        GraphNode* l = any_layer();
        if (l && l->ins.size() == 1 && !l->outs.empty()) g_.delete_layer_with_outs(l);
        break;
      }
      case 6: {
        GraphNode* l = any_layer();
        // delete_layer_with_inout ends the process if an output still has a reader. all_of is true
        // for an empty list, so a layer without outputs qualifies as well.
        if (l && std::all_of(l->outs.begin(), l->outs.end(),
                             [](GraphEdge* o) { return o->outs.empty(); })) {
          g_.delete_layer_with_inout(l);
        }
        break;
      }
      case 7: {  // merge a single-input layer into its producer
        GraphNode* l = any_layer();
        // The producer must exist and differ from the layer itself, and nobody else may read the
        // tensor between them, since that tensor disappears as a separate value in the merge.
        if (l && l->ins.size() == 1 && l->outs.size() == 1 && l->ins[0]->in != nullptr &&
            l->ins[0]->in != l && l->ins[0]->outs.size() == 1) {
          g_.merge_layer_to_pre(l->ins[0]->in, l);
        }
        break;
      }
      case 8: {
        GraphNode* l = any_layer();
        // The copy number is only 0, 1 or 2, so the same layer may be copied twice under the same
        // number and produce repeated tensor names.
        if (l) g_.copy_layer(l, pick(3));
        break;
      }
      case 9: {
        LayerSet s;
        // Counts down to 0 inclusive, so there are 1 to 3 draws. The set drops repeated draws and
        // may hold fewer layers, or none when the graph is empty.
        for (int i = pick(3); i >= 0; --i) {
          if (GraphNode* l = any_layer()) s.insert(l);
        }
        g_.copy_layers(s);
        break;
      }
      case 10: {  // rewire an input (never to the layer's own output)
        GraphNode* l = any_layer();
        GraphEdge* t = any_tensor();
        if (!l || !t || t->in == l) break;
        if (!l->ins.empty() && coin(50)) {
          l->replace_input(l->ins[pick(static_cast<int>(l->ins.size()))], t);
        } else {
          // The position runs from 0 to the current input count inclusive, and the highest value
          // appends. This also makes the call valid for a layer that has no inputs yet.
          l->add_input(t, pick(static_cast<int>(l->ins.size()) + 1));
        }
        break;
      }
      case 11: {  // rewire an output, or drop an input
        GraphNode* l = any_layer();
        GraphEdge* t = any_tensor();
        if (!l || !t) break;
        if (coin(50)) {
          // A layer that reads t must not become its producer, as that would be the forbidden
          // self-loop, and one that already produces t must not list it twice. A tensor produced
          // by a different layer is let through, so taking over an output is exercised too.
          if (std::count(t->outs.begin(), t->outs.end(), l) || t->in == l) break;
          l->add_output(t, pick(static_cast<int>(l->outs.size()) + 1));
        } else if (!l->ins.empty()) {
          GraphEdge* in = l->ins[pick(static_cast<int>(l->ins.size()))];
          // A tensor that fills one input slot is removed by position, one that fills several
          // slots is removed by tensor, so both overloads of remove_input get used.
          if (std::count(l->ins.begin(), l->ins.end(), in) == 1) {
            l->remove_input(
                static_cast<int>(std::find(l->ins.begin(), l->ins.end(), in) - l->ins.begin()));
          } else {
            l->remove_input(in);
          }
        }
        break;
      }
      case 12: {
        GraphNode* l = any_layer();
        GraphEdge* t = any_tensor();
        // Only a tensor without a producer, and not read by this layer, may take the place of an
        // output. Otherwise half of the draws clone t instead. There l may be nullptr, which
        // clone_coeff_to_layer accepts, and t may be any tensor, not just a coefficient.
        if (l && t && t->in == nullptr && !l->outs.empty() &&
            !std::count(t->outs.begin(), t->outs.end(), l)) {
          l->replace_output(l->outs[pick(static_cast<int>(l->outs.size()))], t);
        } else if (t && coin(50)) {
          g_.clone_coeff_to_layer(t, l);
        }
        break;
      }
      case 13: {
        if (coin(30)) {
          // The name is drawn blindly and may match no tensor. Since one removal can walk back
          // through a whole chain of layers, it runs in only 30 percent of the draws of this case.
          g_.disable_output(any_name());
          g_.remove_disabled_outputs();
        }
        break;
      }
    }
  }

 private:
  Graph& g_;
  std::mt19937 rng_;
};

TEST_F(GraphEditingTest, RandomEditsKeepTheLinkInvariants) {
  // Runs 12 seeds of 400 steps, 4800 edits in all, with a fresh graph for each seed. The links are
  // checked after every step, so the reported step is the one that broke them.
  for (unsigned seed = 1; seed <= 12; ++seed) {
    g.clear();
    RandomEditor ed(g, seed);
    for (int i = 0; i < 400; ++i) {
      ed.step();
      const std::string err = check_links(g);
      ASSERT_EQ(err, "") << "seed " << seed << " step " << i << " op " << ed.last_op;
    }
    // Guards against an empty pass: if the edits had removed every layer, the last link checks
    // would have had nothing to look at.
    EXPECT_GT(g.layer_num(), 0) << seed;
  }
}

// ---- add_layer by names ----

TEST_F(GraphEditingTest, OneOutputLayerPerTensor) {
  add(g, QYNET_ACTIVE, {"x"}, {"y"});
  GraphNode* out1 = add(g, QYNET_OUTPUT, {"y"}, {"y@out"});
  const int layers = g.layer_num(), tensors = g.tensor_num();
  // Asking for a second output layer on y returns the existing one and creates neither a layer nor
  // a tensor. The whitelist records the name of the tensor read, y, and not y@out.
  EXPECT_EQ(add(g, QYNET_OUTPUT, {"y"}, {"y@out"}), out1);
  EXPECT_EQ(g.layer_num(), layers);
  EXPECT_EQ(g.tensor_num(), tensors);
  EXPECT_TRUE(g.get_output_whitelist().count("y"));
  std::vector<GraphEdge*> ins, outs;
  g.get_subnet_input_output_tensors(ins, outs);  // output names are recorded in order
  EXPECT_EQ(names_of(outs), std::vector<std::string>{"y@out"});
}

TEST_F(GraphEditingTest, CoefficientRenamedWhenShapesDiffer) {
  // The counter is static and may already have advanced in other tests, so its value is read
  // first. The clashing coefficient takes the old value as suffix: if it was 5, the new name is w5
  // and the counter becomes 6.
  const int before = Graph::coeff_count;
  layer_param p(QYNET_CONV);
  g.add_layer(p, {{"x", neuron({1, 3, 8, 8})}, {"w", coeff({32, 3, 3, 3})}},
              {{"y", neuron({1, 32, 6, 6})}});
  GraphNode* second = g.add_layer(p, {{"y", neuron({1, 32, 6, 6})}, {"w", coeff({64, 3, 3, 3})}},
                                  {{"z", neuron({1, 64, 4, 4})}});
  EXPECT_EQ(second->ins[1]->name, "w" + std::to_string(before));
  EXPECT_EQ(Graph::coeff_count, before + 1);
  GraphNode* third = g.add_layer(p, {{"z", neuron({1, 64, 4, 4})}, {"w", coeff({32, 3, 3, 3})}},
                                 {{"v", neuron({1, 32, 2, 2})}});
  EXPECT_EQ(third->ins[1], g.get_tensor_by_name("w"));  // same shape: reused
  EXPECT_EQ(g.get_tensor_by_name("w")->outs.size(), 2u);
  EXPECT_EQ(check_links(g), "");
}

TEST_F(GraphEditingTest, ReusedInputDescriptions) {
  // A produced input of unknown shape takes the given description whole.
  tensor_param unknown;
  // A dims value of -1 marks the shape as unknown, which is what lets the next reader of a supply
  // {2,5}.
  unknown.dims = -1;
  layer_param p(QYNET_ACTIVE);
  g.add_layer(p, {{"x", neuron({1, 4})}}, {{"a", unknown}});
  g.add_layer(p, {{"a", neuron({2, 5})}}, {{"b", neuron({2, 5})}});
  EXPECT_EQ(T("a")->param.toString(), "{2,5}");
  // A known, different shape stays (a warning is all).
  g.add_layer(p, {{"a", neuron({7})}}, {{"c", neuron({7})}});
  EXPECT_EQ(T("a")->param.toString(), "{2,5}");
  // A net input keeps its description silently; the CPU kind still passes.
  tensor_param cpu = tp(QYNET_NEURON_CPU, DTYPE_FP32, {9});
  g.add_layer(p, {{"x", cpu}}, {{"d", neuron({1, 4})}});
  EXPECT_EQ(T("x")->param.toString(), "{1,4}");
  EXPECT_EQ(T("x")->get_type(), QYNET_NEURON_CPU);
  // A shape-constant output not yet read takes the given static shape.
  layer_param sc(QYNET_SHAPE_CONST);
  g.add_layer(sc, {{"s_in", tp(QYNET_NEURON_SHAPE, DTYPE_INT32, {2})}},
              {{"s", tp(QYNET_NEURON_SHAPE, DTYPE_INT32, {2})}});
  g.add_layer(p, {{"s", tp(QYNET_NEURON_SHAPE, DTYPE_INT32, {3})}}, {{"e", neuron({3})}});
  EXPECT_EQ(T("s")->param.toString(), "{3}");
}

TEST_F(GraphEditingTest, OutputNamesShadowOrMeetTheirConsumers) {
  add(g, QYNET_ACTIVE, {"x"}, {"y"});
  GraphEdge* first = T("y");
  // The input must be looked up before the output is created, or the layer would read itself. From
  // here on the name y means the new tensor. The first one stays linked as the input but leaves
  // the comparison, which goes by name.
  add(g, QYNET_ACTIVE, {"y"}, {"y"});  // in place: a second tensor y
  EXPECT_NE(T("y"), first);
  EXPECT_TRUE(g.is_tensor_compare_ignored(first->id));
  EXPECT_EQ(T("y")->in->ins[0], first);

  // Used before produced: the consumer and the producer meet in one tensor.
  GraphNode* reader = add(g, QYNET_ACTIVE, {"late"}, {"r"});
  GraphNode* writer = add(g, QYNET_ACTIVE, {"y"}, {"late"});
  EXPECT_EQ(reader->ins[0], writer->outs[0]);
  EXPECT_EQ(check_links(g), "");
}

TEST_F(GraphEditingTest, InPlaceLayerOnANetInputIsNoSelfLoop) {
  // The tensor data has no producer, so the rule that a producer meets an earlier consumer in one
  // tensor would tie this layer to its own input. A second tensor must be made instead. The
  // dataflow walk then visits the layer exactly once.
  GraphNode* l = add(g, QYNET_SCALE, {"data"}, {"data"});
  EXPECT_NE(l->ins[0], l->outs[0]);
  EXPECT_EQ(l->ins[0]->in, nullptr);
  std::vector<int> order;
  g.foreach_layer_by_dataflow([&](GraphNode* n) { order.push_back(n->id); });
  EXPECT_EQ(order, std::vector<int>{l->id});
}

TEST_F(GraphEditingTest, LayerNamesFlagsAndTags) {
  // Names are registered by layer id, and next_id is the id the next created layer will get, so
  // the registration has to come directly before the add. A layer without a registered name takes
  // that of its first output, here z.
  g.add_layer_name(GraphNode::next_id, "registered");
  GraphNode* named = add(g, QYNET_ACTIVE, {"x"}, {"y"});
  EXPECT_EQ(named->name, "registered");
  GraphNode* unnamed = add(g, QYNET_ACTIVE, {"y"}, {"z", "z2"});
  EXPECT_EQ(unnamed->name, "z");

  g.set_current_layer_tag("stage", "sub");
  layer_param p(QYNET_RELU);
  p.if_relu = 1;
  p.if_mulshift = 1;
  // This flag is global, not part of the graph, and marks layers added while it is set. It must be
  // switched off again, or later layers, even those of other tests, would carry it. The last check
  // of the test confirms the reset.
  set_layer_qylang_flag(true);
  GraphNode* l = g.add_layer(p, Named{{"z", neuron({1, 4})}}, Named{{"w", neuron({1, 4})}});
  set_layer_qylang_flag(false);
  // The fused ReLU and multiply-shift of the builder reach the layer.
  EXPECT_EQ(l->param.if_relu, 1);
  EXPECT_EQ(l->param.if_mulshift, 1);
  EXPECT_EQ(l->param.qylang_flag, 1);
  EXPECT_EQ(l->tag1, "stage");
  EXPECT_EQ(l->tag2, "sub");
  EXPECT_EQ(add(g, QYNET_ACTIVE, {"w"}, {"v"})->param.qylang_flag, 0);
}

// ---- insertion, deletion, merging ----

TEST_F(GraphEditingTest, InsertBetweenRewiresChosenConsumers) {
  GraphNode* a = add(g, QYNET_ACTIVE, {"x"}, {"t"});
  GraphNode* b = add(g, QYNET_ACTIVE, {"t"}, {"u"});
  GraphNode* c = add(g, QYNET_ACTIVE, {"t"}, {"v"});
  GraphEdge* t = a->outs[0];
  GraphNode* ins = g.create_node(layer_param(QYNET_DTYPE_CONVERT));
  GraphEdge* n = g.create_edge("t_cvt", neuron({1, 4}));
  ins->add_output(n);
  // Only b is chosen, so b moves to the new tensor while c keeps reading t.
  g.insert_layer_between(ins, t, LayerSet{b});
  EXPECT_EQ(b->ins[0], n);
  EXPECT_EQ(c->ins[0], t);
  EXPECT_EQ(t->name, "t");
  EXPECT_EQ(check_links(g), "");

  // No consumer chosen: nothing is rewired, but the names are swapped.
  GraphNode* ins2 = g.create_node(layer_param(QYNET_ACTIVE));
  GraphEdge* n2 = g.create_edge("new", neuron({1, 4}));
  ins2->add_output(n2);
  g.insert_layer_between(ins2, t, LayerSet{});
  EXPECT_EQ(c->ins[0], t);
  EXPECT_EQ(t->name, "new");
  EXPECT_EQ(n2->name, "t");
  EXPECT_EQ(check_links(g), "");

  // This layer has no output, so the first call breaks both preconditions and shows that the
  // tensor is checked before the output count. EXPECT_EXIT runs each call in a child process, so g
  // is unchanged here afterwards.
  GraphNode* bad = g.create_node(layer_param(QYNET_ACTIVE));
  EXPECT_EXIT(g.insert_layer_between(bad, nullptr, {}), ::testing::ExitedWithCode(255),
              "from_tensor");
  EXPECT_EXIT(g.insert_layer_between(bad, t, {}), ::testing::ExitedWithCode(255),
              "inserted_layer->outs.size\\(\\) == 1");
}

TEST_F(GraphEditingTest, DeleteWithInsMovesTheReluIntoItsProducer) {
  GraphNode* conv = add(g, QYNET_CONV, {"x"}, {"c"});
  layer_param rp(QYNET_RELU);
  rp.relu_upper_limit = 6.0f;
  GraphNode* relu = g.add_layer(rp, Named{{"c", neuron({1, 4})}}, Named{{"r", neuron({1, 4})}});
  GraphNode* next = add(g, QYNET_ACTIVE, {"r"}, {"y"});
  // The tensor c goes away with the ReLU. The output of conv takes over the name r and the reader
  // of r, so code that looks up r still finds the value.
  EXPECT_TRUE(g.delete_layer_with_ins(relu));
  EXPECT_EQ(conv->param.if_relu, 1);
  EXPECT_EQ(conv->param.relu_upper_limit, 6.0f);
  EXPECT_EQ(conv->outs[0]->name, "r");
  EXPECT_EQ(next->ins[0], conv->outs[0]);
  EXPECT_EQ(T("c"), nullptr);
  EXPECT_EQ(check_links(g), "");

  // A net input that is not constant: nothing changes.
  GraphNode* first = add(g, QYNET_ACTIVE, {"in"}, {"o"});
  EXPECT_FALSE(g.delete_layer_with_ins(first));
  // A constant input goes with the layer; the output loses its producer.
  layer_param cp(QYNET_ACTIVE);
  GraphNode* on_const = g.add_layer(cp, Named{{"k", coeff({4})}}, Named{{"ko", neuron({4})}});
  // Gives ko a reader, so that the deletion leaves a tensor that is still needed but has no
  // producer.
  add(g, QYNET_ACTIVE, {"ko"}, {"kz"});
  EXPECT_TRUE(g.delete_layer_with_ins(on_const));
  EXPECT_EQ(T("k"), nullptr);
  EXPECT_EQ(T("ko")->in, nullptr);
  EXPECT_EQ(check_links(g), "");

  GraphNode* two = add(g, QYNET_ELTWISE_BINARY, {"o", "kz"}, {"s"});
  EXPECT_EXIT(g.delete_layer_with_ins(two), ::testing::ExitedWithCode(255),
              "layer->ins.size\\(\\) == 1");
}

// A ReLU, or a layer carrying one, whose producer refuses it would lose it
// with the layer: the layer stays.
TEST_F(GraphEditingTest, DeleteWithInsKeepsAReluItsProducerRefuses) {
  obj->refuse_relu_types.insert(QYNET_POOL);
  GraphNode* pool = add(g, QYNET_POOL, {"x"}, {"p"});
  GraphNode* relu = add(g, QYNET_RELU, {"p"}, {"r"});
  EXPECT_FALSE(g.delete_layer_with_ins(relu));
  GraphNode* carrier = add(g, QYNET_ACTIVE, {"r"}, {"a"});
  // This layer is no ReLU itself but carries a fused one, which would be lost just the same, so
  // deleting it must be refused as well.
  carrier->param.if_relu = 1;
  GraphNode* pool2 = add(g, QYNET_POOL, {"a"}, {"q"});
  GraphNode* carried = add(g, QYNET_ACTIVE, {"q"}, {"y"});
  carried->param.if_relu = 1;
  EXPECT_FALSE(g.delete_layer_with_ins(carried));
  EXPECT_EQ(pool->param.if_relu, 0);
  EXPECT_EQ(pool2->param.if_relu, 0);
  EXPECT_EQ(pool->outs[0]->name, "p");
  EXPECT_EQ(relu->outs[0]->name, "r");
  EXPECT_EQ(carried->ins[0], pool2->outs[0]);
  EXPECT_EQ(check_links(g), "");
  // Without a ReLU the layer goes as before.
  carried->param.if_relu = 0;
  EXPECT_TRUE(g.delete_layer_with_ins(carried));
  EXPECT_EQ(pool2->outs[0]->name, "y");
  EXPECT_EQ(check_links(g), "");
}

TEST_F(GraphEditingTest, ReluValuesPropagate) {
  // A limit of 0 means no upper limit, and of two positive limits the smaller wins: 6 with 4 gives
  // 4, 4 with 6 stays 4, and 6 with 0 stays 6. When the producer already has a multiply-shift, it
  // takes the limit but if_relu stays 0, as in the row with limit 3.
  struct Case {
    int pre_relu;
    float pre_limit;
    int pre_mulshift;
    float limit;
    int want_relu;
    float want_limit;
  } cases[] = {
      {1, 6, 0, 4, 1, 4}, {1, 6, 0, 0, 1, 6}, {0, 0, 0, 0, 1, 0},
      {1, 0, 0, 6, 1, 6}, {0, 0, 1, 3, 0, 3}, {1, 4, 0, 6, 1, 4},
  };
  for (const Case& c : cases) {
    GraphNode* pre = g.create_node(layer_param(QYNET_CONV));
    pre->param.if_relu = c.pre_relu;
    pre->param.relu_upper_limit = c.pre_limit;
    pre->param.if_mulshift = c.pre_mulshift;
    GraphNode* relu = g.create_node(layer_param(QYNET_RELU));
    relu->param.relu_upper_limit = c.limit;
    g.propagate_relu_val(pre, relu);
    EXPECT_EQ(pre->param.if_relu, c.want_relu) << c.pre_limit << " " << c.limit;
    EXPECT_EQ(pre->param.relu_upper_limit, c.want_limit) << c.pre_limit << " " << c.limit;
  }
  // The class may refuse; a layer without ReLU gives nothing.
  GraphNode* pre = g.create_node(layer_param(QYNET_POOL));
  GraphNode* relu = g.create_node(layer_param(QYNET_RELU));
  obj->refuse_relu_types.insert(QYNET_POOL);
  g.propagate_relu_val(pre, relu);
  EXPECT_EQ(pre->param.if_relu, 0);
  // These calls have no checks after them: it is enough that they return, also when the producer
  // is nullptr.
  g.propagate_relu_val(g.create_node(layer_param(QYNET_CONV)),
                       g.create_node(layer_param(QYNET_ACTIVE)));
  g.propagate_relu_val(nullptr, relu);
}

TEST_F(GraphEditingTest, DeleteWithOuts) {
  GraphNode* a = add(g, QYNET_ACTIVE, {"x"}, {"t"});
  GraphNode* id = add(g, QYNET_IDENTITY, {"t"}, {"u"});
  GraphNode* c1 = add(g, QYNET_ACTIVE, {"u"}, {"v"});
  // Reads u in both slots. After the deletion both slots must point to t, while t lists this layer
  // as a consumer only once.
  GraphNode* c2 = add(g, QYNET_ELTWISE_BINARY, {"u", "u"}, {"w"});
  GraphEdge* t = a->outs[0];
  EXPECT_TRUE(g.delete_layer_with_outs(id));
  EXPECT_EQ(ids_of(t->outs), (std::vector<int>{c1->id, c2->id}));  // at the deleted layer's place
  EXPECT_EQ(ids_of(c2->ins), (std::vector<int>{t->id, t->id}));
  EXPECT_EQ(t->name, "t");
  EXPECT_EQ(check_links(g), "");

  // Unused output: the input takes its name.
  GraphNode* tail = add(g, QYNET_IDENTITY, {"w"}, {"w_final"});
  EXPECT_TRUE(g.delete_layer_with_outs(tail));
  EXPECT_EQ(c2->outs[0]->name, "w_final");
  EXPECT_TRUE(c2->outs[0]->outs.empty());
  // Unused output over a shared input: refused.
  add(g, QYNET_ACTIVE, {"v"}, {"v1"});
  // The output v2 has no reader, so v would have to take its name, but v is also read by the layer
  // that makes v1. The call returns false and leaves the graph alone.
  GraphNode* side = add(g, QYNET_IDENTITY, {"v"}, {"v2"});
  EXPECT_FALSE(g.delete_layer_with_outs(side));
  EXPECT_EQ(check_links(g), "");
  GraphNode* none = g.create_node(layer_param(QYNET_ACTIVE));
  EXPECT_EXIT(g.delete_layer_with_outs(none), ::testing::ExitedWithCode(255),
              "layer->ins.size\\(\\) == 1");
}

TEST_F(GraphEditingTest, DeleteWithInoutReleasesOrphanInputsOnce) {
  GraphNode* l = add(g, QYNET_ELTWISE_BINARY, {"x", "x"}, {"y"});
  GraphNode* keep = add(g, QYNET_ACTIVE, {"k"}, {"kk"});
  const int tensors = g.tensor_num();
  EXPECT_TRUE(g.delete_layer_with_inout(l));
  // The layer reads x twice, so x shows up in two input slots. It must be released once: the count
  // falls by 2, not 3.
  EXPECT_EQ(g.tensor_num(), tensors - 2);  // y and x, x once
  EXPECT_EQ(T("x"), nullptr);
  // Gives kk a reader, which turns the following deletion of its producer into a precondition
  // failure.
  GraphNode* reader = add(g, QYNET_ACTIVE, {"kk"}, {"z"});
  EXPECT_EXIT(g.delete_layer_with_inout(keep), ::testing::ExitedWithCode(255),
              "out_tensor->outs.empty\\(\\)");
  (void)reader;
  EXPECT_EQ(check_links(g), "");
}

TEST_F(GraphEditingTest, MergeIntoPredecessor) {
  GraphNode* conv = add(g, QYNET_CONV, {"x"}, {"c"});
  layer_param cl(QYNET_COEFF_LAYER);
  // The scale coefficient gets a producer layer here, unlike bias, which has none. The merge must
  // accept both, drop the coefficient layer and leave its tensor without a producer as a direct
  // input of conv.
  g.add_layer(cl, Named{}, Named{{"scale", coeff({4}, {1, 2, 3, 4})}});
  layer_param sp(QYNET_SCALE);
  GraphNode* scale =
      g.add_layer(sp, Named{{"c", neuron({1, 4})}, {"scale", coeff({4})}, {"bias", coeff({4})}},
                  Named{{"s", neuron({1, 4})}});
  GraphNode* next = add(g, QYNET_ACTIVE, {"s"}, {"y"});
  EXPECT_TRUE(g.merge_layer_to_pre(conv, scale));
  EXPECT_EQ(names_of(conv->ins), (std::vector<std::string>{"x", "scale", "bias"}));
  EXPECT_EQ(T("scale")->in, nullptr);
  EXPECT_EQ(g.find_layer([](GraphNode* l) { return l->is(QYNET_COEFF_LAYER); }), nullptr);
  EXPECT_EQ(conv->outs[0]->name, "s");
  EXPECT_EQ(next->ins[0], conv->outs[0]);
  EXPECT_EQ(check_links(g), "");

  GraphNode* p2 = add(g, QYNET_ACTIVE, {"y"}, {"y2"});
  GraphNode* bad = add(g, QYNET_ELTWISE_BINARY, {"y2", "x"}, {"y3"});
  // Puts a producer that is no coefficient layer behind the second input of bad. Merging may only
  // carry over extra inputs that have no producer or come from a coefficient layer, so the call
  // ends the process.
  add(g, QYNET_ACTIVE, {"in"}, {"x"});
  bad->replace_input(bad->ins[1], T("x"));
  EXPECT_EXIT(g.merge_layer_to_pre(p2, bad), ::testing::ExitedWithCode(255),
              "\\(\\*iter\\)->in->is\\(QYNET_COEFF_LAYER\\)");
}

// ---- copies and clones ----

TEST_F(GraphEditingTest, CopyLayer) {
  GraphNode* l = add(g, QYNET_SPLIT, {"x"}, {"a", "b"});
  l->param.relu_upper_limit = 2.5f;
  GraphNode* c = g.copy_layer(l, 3);
  EXPECT_EQ(names_of(c->outs), (std::vector<std::string>{"a@copy3", "b@copy3"}));
  EXPECT_TRUE(c->ins.empty());
  EXPECT_TRUE(c->name.empty());
  EXPECT_EQ(c->param.relu_upper_limit, 2.5f);
  // Compares raw bytes, padding included, so the copy has to match the whole structure and not
  // just its fields.
  EXPECT_EQ(memcmp(&c->param, &l->param, sizeof(layer_param)), 0);
  EXPECT_EQ(check_links(g), "");
}

TEST_F(GraphEditingTest, CopyLayersBindsInternalLinks) {
  GraphNode* a = add(g, QYNET_ACTIVE, {"x"}, {"t"});
  a->param.if_relu = 1;
  GraphNode* b = add(g, QYNET_ACTIVE, {"t"}, {"u"});
  LayerSet copies = g.copy_layers(LayerSet{a, b});
  ASSERT_EQ(copies.size(), 2u);
  // LayerSet is ordered, so the copy of a comes first and the copy of b last.
  GraphNode* ca = *copies.begin();
  GraphNode* cb = *copies.rbegin();
  EXPECT_EQ(ca->ins[0]->name, "x@copy_layers");
  // x is made outside the copied set, so the copy reads a new tensor without a producer, and the
  // caller has to supply its data or rewire it.
  EXPECT_EQ(ca->ins[0]->in, nullptr);
  EXPECT_EQ(cb->ins[0], ca->outs[0]);
  EXPECT_EQ(cb->outs[0]->name, "u@copy_layers");
  EXPECT_EQ(ca->param.if_relu, 1);  // a copy keeps its fused ReLU
  EXPECT_EQ(cb->param.if_relu, 0);
  EXPECT_EQ(a->outs[0]->outs.size(), 1u);
  EXPECT_EQ(check_links(g), "");
}

// The check finds a tensor's reference by name: a pass's new tensor never
// takes a name the graph holds, however often the pass runs.
TEST_F(GraphEditingTest, NewTensorNamesSkipTakenOnes) {
  add(g, QYNET_ACTIVE, {"x"}, {"t"});
  // The function only proposes a name and does not reserve it. The tensor has to be added before
  // the next request, or the same name comes back.
  EXPECT_EQ(free_tensor_name(g, "t@copy"), "t@copy");
  g.add_tensor("t@copy", neuron({4}));
  EXPECT_EQ(free_tensor_name(g, "t@copy"), "t@copy_1");
  g.add_tensor("t@copy_1", neuron({4}));
  EXPECT_EQ(free_tensor_name(g, "t@copy"), "t@copy_2");
  EXPECT_EQ(free_tensor_name(g, "x"), "x_1");
}

TEST_F(GraphEditingTest, CopyLayersTwiceGivesEveryCopyItsOwnTensors) {
  GraphNode* a = add(g, QYNET_ACTIVE, {"x"}, {"t"});
  GraphNode* b = add(g, QYNET_ACTIVE, {"t"}, {"u"});
  // After the first run the @copy_layers names are taken, so the second run must move on to the _1
  // names. If it bound by the plain name instead, the second copies would be linked to the tensors
  // of the first.
  LayerSet first = g.copy_layers(LayerSet{a, b});
  LayerSet second = g.copy_layers(LayerSet{a, b});
  ASSERT_EQ(second.size(), 2u);
  GraphNode* fa = *first.begin();
  GraphNode* sa = *second.begin();
  GraphNode* sb = *second.rbegin();
  EXPECT_NE(sa->outs[0], fa->outs[0]);
  EXPECT_EQ(sb->ins[0], sa->outs[0]);
  EXPECT_EQ(sa->outs[0]->outs, std::vector<GraphNode*>{sb});
  EXPECT_EQ(sa->outs[0]->name, "t@copy_layers_1");
  EXPECT_EQ(sb->outs[0]->name, "u@copy_layers_1");
  EXPECT_EQ(check_links(g), "");
}

TEST_F(GraphEditingTest, CloneCoefficientForOneConsumer) {
  layer_param p(QYNET_ELTWISE_BINARY);
  GraphNode* l1 = g.add_layer(p, Named{{"x", neuron({4})}, {"w", coeff({4}, {1, 2, 3, 4})}},
                              Named{{"y", neuron({4})}});
  GraphNode* l2 =
      g.add_layer(p, Named{{"y", neuron({4})}, {"w", coeff({4})}}, Named{{"z", neuron({4})}});
  GraphEdge* w = T("w");
  // The clone replaces w only in the inputs of l2. It has an empty name and its own memory with
  // the same values, so changing its data later leaves the data that l1 reads untouched.
  GraphEdge* clone = g.clone_coeff_to_layer(w, l2);
  EXPECT_EQ(l2->ins[1], clone);
  EXPECT_EQ(ids_of(w->outs), std::vector<int>{l1->id});
  EXPECT_EQ(clone->name, "");
  EXPECT_EQ(clone->param.host_mem.to_vector<float>(), (std::vector<float>{1, 2, 3, 4}));
  EXPECT_NE(clone->param.host_mem.data(), w->param.host_mem.data());
  GraphEdge* loose = g.clone_coeff_to_layer(w, nullptr);
  EXPECT_TRUE(loose->outs.empty());
  GraphEdge* extra = g.clone_coeff_to_layer(w, l2);  // l2 no longer reads w: appended
  EXPECT_EQ(l2->ins.back(), extra);
  EXPECT_EQ(check_links(g), "");
}

// ---- disabled outputs ----

TEST_F(GraphEditingTest, RemoveDisabledOutputsWalksBackToTheInput) {
  // Keeps the id and not the pointer, because the layer is about to be removed and a pointer to it
  // could no longer be used.
  const int a_id = add(g, QYNET_ACTIVE, {"in"}, {"t1"})->id;
  add(g, QYNET_ACTIVE, {"t1"}, {"t2"});
  add(g, QYNET_OUTPUT, {"t2"}, {"t2@out"});
  GraphNode* other = add(g, QYNET_ACTIVE, {"in2"}, {"keep"});
  g.disable_output("t2");
  g.remove_disabled_outputs();
  // Three layers go: the output layer, the one that makes t2 and the one that makes t1. The walk
  // ends at in, which has no producer, and the names it passed do not stay on the disabled list.
  EXPECT_EQ(g.layer_num(), 1);
  EXPECT_EQ(g.get_layer_by_id(other->id), other);
  EXPECT_EQ(g.get_layer_by_id(a_id), nullptr);
  ASSERT_NE(T("in"), nullptr);  // net inputs stay
  EXPECT_TRUE(T("in")->outs.empty());
  EXPECT_FALSE(g.is_disabled_output("in"));
  EXPECT_FALSE(g.is_disabled_output("t1"));
  EXPECT_EQ(check_links(g), "");

  // A producer with another used output stays, and so does the black-listed tensor.
  add(g, QYNET_SPLIT, {"keep"}, {"p", "q"});
  add(g, QYNET_ACTIVE, {"q"}, {"r"});
  // The split also makes q, which is still read, so neither it nor p can go. The name p stays
  // disabled.
  g.disable_output("p");
  g.remove_disabled_outputs();
  EXPECT_NE(T("p"), nullptr);
  EXPECT_TRUE(g.is_disabled_output("p"));
  EXPECT_EQ(check_links(g), "");
}

// ---- comparison bookkeeping ----

TEST_F(GraphEditingTest, TransposedCompareRecords) {
  // The last argument false means the tensor already has its transposed shape, so the raw shape
  // follows from raw[order[i]] = shape[i]. For {2,3,4} with {0,2,1} that gives {2,4,3}. The first
  // row moves only dimensions of size 1, which leaves the data order as it was, and the third is
  // the identity, so neither needs a record.
  struct Case {
    std::vector<int> shape;
    std::vector<int> order;
    bool recorded;
    std::vector<int> raw;
  } cases[] = {
      {{1, 1, 1, 5}, {0, 3, 2, 1}, false, {}},
      {{2, 3, 4}, {0, 2, 1}, true, {2, 4, 3}},
      {{2, 3, 4}, {0, 1, 2}, false, {}},
  };
  for (const Case& c : cases) {
    GraphEdge* t = g.create_edge("t" + std::to_string(g.get_tensor_max_id()), neuron({1}));
    t->set_shape(c.shape.data(), static_cast<int>(c.shape.size()));
    g.set_tensor_compare_transposed(t, c.order.data(), static_cast<int>(c.order.size()), false);
    auto& info = g.get_transposed_compare_info();
    ASSERT_EQ(info.count(t->name) != 0, c.recorded) << t->name;
    if (c.recorded) {
      EXPECT_EQ(info[t->name].first, c.raw);
    }
  }
  // A second transpose that cancels the first erases the record.
  GraphEdge* t = g.create_edge("cancel", neuron({2, 3, 4}));
  const int o[] = {0, 2, 1};
  g.set_tensor_compare_transposed(t, o, 3, false);
  const int s2[] = {2, 4, 3};
  t->set_shape(s2, 3);
  // The two orders combine to o[o[i]], which is {0,1,2}, so the data is back in its reference
  // order and a record would be wrong.
  g.set_tensor_compare_transposed(t, o, 3, false);
  EXPECT_EQ(g.get_transposed_compare_info().count("cancel"), 0u);
  // A record of another length: the tensor leaves the comparison.
  g.set_tensor_compare_transposed(t, o, 3, false);
  const int o4[] = {0, 1, 3, 2};
  const int s4[] = {2, 3, 4, 5};
  t->set_shape(s4, 4);
  // The record has three dimensions and the new order four, so they cannot be combined.
  g.set_tensor_compare_transposed(t, o4, 4, false);
  EXPECT_EQ(g.get_transposed_compare_info().count("cancel"), 0u);
  EXPECT_TRUE(g.is_tensor_compare_ignored(t->id));
  g.remove_tensor_compare_transposed(t);
  EXPECT_EXIT(g.remove_tensor_compare_transposed(nullptr), ::testing::ExitedWithCode(255),
              "tensor");
}

// Two transposes that do not cancel: the record must let the reference data
// (of the original shape) be transposed into the tensor's data. numpy checks.
TEST_F(GraphEditingTest, TwoTransposesComposeAgainstNumpy) {
  QY_REQUIRE_NUMPY();
  struct Case {
    std::vector<int> raw;
    std::vector<int> o1, o2;
    bool shape_is_raw;
  } cases[] = {
      {{2, 3, 4}, {1, 2, 0}, {0, 2, 1}, false},
      {{2, 3, 4, 5}, {3, 1, 0, 2}, {2, 0, 3, 1}, false},
      {{2, 3, 4}, {1, 2, 0}, {0, 2, 1}, true},
  };
  auto list = [](const std::vector<int>& v) {
    std::string s = "[";
    for (int x : v) s += std::to_string(x) + ",";
    return s + "]";
  };
  // All cases go into one script and are joined through ok, so Python starts once and its exit
  // code carries the result.
  std::string script = "import numpy as np\nok = True\n";
  int k = 0;
  for (const Case& c : cases) {
    const int n = static_cast<int>(c.raw.size());
    GraphEdge* t = g.create_edge("x" + std::to_string(k++), neuron({1}));
    std::vector<int> s1(n), s2(n);
    // Dimension i of the result is dimension order[i] of the source. In the first row {2,3,4}
    // becomes {3,4,2} and then {3,2,4}, so the combined order is o1[o2[i]] = {1,0,2} over the raw
    // shape.
    for (int i = 0; i < n; ++i) s1[i] = c.raw[c.o1[i]];
    for (int i = 0; i < n; ++i) s2[i] = s1[c.o2[i]];
    // shape_is_raw: the call sees the shape from before that transpose.
    t->set_shape(c.shape_is_raw ? c.raw.data() : s1.data(), n);
    g.set_tensor_compare_transposed(t, c.o1.data(), n, c.shape_is_raw);
    t->set_shape(c.shape_is_raw ? s1.data() : s2.data(), n);
    g.set_tensor_compare_transposed(t, c.o2.data(), n, c.shape_is_raw);
    ASSERT_EQ(g.get_transposed_compare_info().count(t->name), 1u);
    const auto& rec = g.get_transposed_compare_info()[t->name];
    script += "R = np.random.rand(*" + list(c.raw) + ")\n";
    script += "data = np.transpose(np.transpose(R, " + list(c.o1) + "), " + list(c.o2) + ")\n";
    script += "raw, order = " + list(rec.first) + ", " + list(rec.second) + "\n";
    // The shape is compared first and the and stops there on a mismatch, so a wrong raw shape
    // makes ok false instead of raising an error in reshape. Random values make a wrong order
    // visible even where the shapes agree.
    script +=
        "ok = ok and list(R.shape) == raw and np.array_equal(np.transpose(R.reshape(raw), order), "
        "data)\n";
  }
  script += "raise SystemExit(0 if ok else 1)\n";
  EXPECT_EQ(run_python(make_temp_dir(), script), 0) << script;
}

TEST_F(GraphEditingTest, ComparisonExclusionsAndExtraReferences) {
  GraphNode* l = add(g, QYNET_SPLIT, {"x"}, {"a", "b"});
  // Marks every output of the layer but not its inputs, so x stays in the comparison.
  g.set_layer_compare_ignored(l);
  EXPECT_TRUE(g.is_tensor_compare_ignored(T("a")->id));
  EXPECT_TRUE(g.is_tensor_compare_ignored(T("b")->id));
  EXPECT_FALSE(g.is_tensor_compare_ignored(T("x")->id));
  // The callback fills the new 4-byte buffer, and the returned pointer is the one stored under the
  // name. Each name can be added once: a second call for a ends the process.
  uint8_t* buf = g.add_extra_ref("a", 4, [](uint8_t* p) { memcpy(p, "abcd", 4); });
  EXPECT_EQ(memcmp(g.get_extra_ref_data().at("a"), "abcd", 4), 0);
  EXPECT_EQ(buf, g.get_extra_ref_data().at("a"));
  EXPECT_EXIT(g.add_extra_ref("a", 4, nullptr), ::testing::ExitedWithCode(255),
              "extra_ref_data.count\\(tensor_name\\)==0");
}

}  // namespace
