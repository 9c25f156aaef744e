// Graph container: ownership, look-ups, walks in id and data-flow order,
// the inputs and outputs of layer sets, and the DOT drawing.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "graph/graph_visualize.h"
#include "graph_test_layer.h"
#include "test_util.h"

using namespace qycompiler;
using namespace qytest;

namespace {

// Exercises the graph container on hand-made graphs: finding tensors and layers by name or id,
// walking layers, working out what enters and leaves a set of layers, and drawing the result. The
// fixture empties the graph and installs test layer objects before each test, then clears the
// static layer list, which outlives the graph. Ids are handed out in order of creation, separately
// for layers and tensors, and many expected results rest on that order. The dataflow helper
// records the ids visited by a walk and checks that the walk used up its set.
class GraphContainerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g.clear();
    obj = install_test_layers(&g);
  }
  void TearDown() override { qycompiler_layer::qycompiler_layers_.clear(); }

  // The set is taken by value because the walk empties it; the caller's own set stays as it was.
  std::vector<int> dataflow(LayerSet s) {
    std::vector<int> order;
    g.foreach_layer_by_dataflow(s, [&](GraphNode* l) { order.push_back(l->id); });
    EXPECT_TRUE(s.empty());  // the set is consumed
    return order;
  }

  Graph g;
  std::shared_ptr<TestLayer> obj;
};

TEST_F(GraphContainerTest, LookupByNameFindsTheLatest) {
  g.create_edge("y", neuron({1}));
  g.create_edge("y", neuron({1}));
  g.create_edge("x", neuron({1}));  // 2
  g.create_edge("z", neuron({1}));
  g.create_edge("y", neuron({1}));
  GraphEdge* x7 = nullptr;
  // Tensors 5 and 6 are named "w" and tensor 7 is the second "x", so the lookup has to prefer 7
  // over 2.
  for (int i = 0; i < 3; ++i) x7 = g.create_edge(i == 2 ? "x" : "w", neuron({1}));
  EXPECT_EQ(x7->id, 7);
  EXPECT_EQ(g.get_tensor_by_name("x"), x7);
  // The release also sets the caller's pointer to null, and the name falls back to the older
  // tensor 2.
  g.release_edge(x7);
  EXPECT_EQ(x7, nullptr);
  EXPECT_EQ(g.get_tensor_by_name("x")->id, 2);
  EXPECT_EQ(g.get_tensor_by_name("nope"), nullptr);
  // Eight were made and one released. The max id is the next id to hand out and doesn't go down
  // with a release.
  EXPECT_EQ(g.tensor_num(), 7);
  EXPECT_EQ(g.get_tensor_max_id(), 8);
}

// The index by name against a scan of every tensor, after each kind of
// rename the passes make: assignment, appending, swaps, release.
TEST_F(GraphContainerTest, LookupByNameFollowsRenames) {
  const std::vector<std::string> names = {"a", "b", "c", "a@x", "d"};
  // Each match overwrites the one before, so the last tensor with the name wins, the same rule the
  // index must follow.
  auto scan = [this](const std::string& n) {
    GraphEdge* found = nullptr;
    for (auto& kv : g.get_tensors()) {
      if (kv.second->name == n) found = kv.second;
    }
    return found;
  };
  GraphEdge* t0 = g.create_edge("a", neuron({1}));
  GraphEdge* t1 = g.create_edge("b", neuron({1}));
  GraphEdge* t2 = g.create_edge("a", neuron({1}));
  GraphEdge* t3 = g.create_edge("c", neuron({1}));
  struct Step {
    const char* what;
    std::function<void()> edit;
  };
  // The edits build on each other. From t0..t3 = a, b, a, c the names become a, b, d, c, then a,
  // c, d, c, then a@x, c, d, c, after the swap c, c, d, a@x, and after set_name c, c, d, a.
  // Releasing t1 leaves "c" to t0 alone.
  const Step steps[] = {
      {"created", [] {}},
      {"assigned", [&] { t2->name = "d"; }},  // "a" falls back to t0
      {"assigned from a tensor", [&] { t1->name = t3->name; }},
      {"appended", [&] { t0->name += "@x"; }},
      {"std::swap", [&] { std::swap(t0->name, t3->name); }},
      {"set_name", [&] { t3->set_name("a"); }},
      {"copy edited", [&] {
         std::string plain = t1->name;
         plain += "zz";
         // auto takes the type of the name member itself, not std::string, so this is the copy
         // that could carry a tie to its tensor along. If it did, the lookup of "b" after this
         // step would find something.
         auto copy = t1->name;  // a copy names no tensor
         copy = "b";
         EXPECT_EQ(plain + copy, "czzb");
       }},
      {"released", [&] { g.release_edge(t1); }},
  };
  for (const Step& s : steps) {
    s.edit();
    // All names are asked after every step, so a stale entry for a name that is no longer used
    // shows up as well.
    for (const std::string& n : names) EXPECT_EQ(g.get_tensor_by_name(n), scan(n)) << s.what << ": " << n;
  }
  EXPECT_EQ(g.get_tensor_by_name("c"), t0);
  EXPECT_EQ(g.get_tensor_by_name("a"), t3);
  EXPECT_EQ(g.get_tensor_by_name("b"), nullptr);
}

// A graph no compiler made layer objects for still names its layers (the
// verbose log of adding a layer asks for the name).
TEST(GraphNodeName, ABareGraphNamesItsLayersByKind) {
  // Whatever an earlier test of this process left is put back after.
  std::vector<std::shared_ptr<qycompiler_layer>> earlier;
  // The list is static; swapping it out gives this test an empty one without destroying what was
  // in it.
  earlier.swap(qycompiler_layer::qycompiler_layers_);
  Graph g;
  GraphNode* l = g.create_node(layer_param(QYNET_ACTIVE));
  EXPECT_EQ(l->get_name(), "ACTIVE");
  // EXPECT above lets the test run on after a failure, so the list is put back in that case too.
  earlier.swap(qycompiler_layer::qycompiler_layers_);
}

TEST_F(GraphContainerTest, LookupById) {
  GraphNode* l = g.create_node(layer_param(QYNET_ACTIVE));
  EXPECT_EQ(g.get_layer_by_id(l->id), l);
  EXPECT_EQ(g.get_layer_by_id(42), nullptr);
  EXPECT_EQ(g.get_tensor_by_id(42), nullptr);
  EXPECT_EQ(g.get_layer_by_id(-1), nullptr);
  // Released and cleared entries are gone from the look-up too.
  GraphEdge* t = g.create_edge("t", neuron({1}));
  GraphNode* gone = g.create_node(layer_param(QYNET_ACTIVE));
  // The ids are saved first because the objects can't be asked once they are released.
  const int tid = t->id, gid = gone->id;
  EXPECT_EQ(g.get_tensor_by_id(tid), t);
  g.release_edge(t);
  g.release_node(gone);
  EXPECT_EQ(g.get_tensor_by_id(tid), nullptr);
  EXPECT_EQ(g.get_layer_by_id(gid), nullptr);
  EXPECT_EQ(g.get_layer_by_id(l->id), l);
  g.clear();
  EXPECT_EQ(g.get_layer_by_id(0), nullptr);
  EXPECT_EQ(g.get_layer_by_id(gid), nullptr);
  // The must_ variants end the process instead of returning null. The pattern (.|\n)* bridges the
  // text, line breaks included, between the failed condition and its info.
  EXPECT_EXIT(g.must_get_layer_by_id(42), ::testing::ExitedWithCode(255),
              "layer != nullptr(.|\n)*ASSERT info: layer_id = 42");
  EXPECT_EXIT(g.must_get_tensor_by_id(43), ::testing::ExitedWithCode(255),
              "tensor != nullptr(.|\n)*ASSERT info: tensor id = 43");
}

TEST_F(GraphContainerTest, ClearResetsCountersButKeepsSwitches) {
  add(g, QYNET_ACTIVE, {"a"}, {"b"});
  g.set_dynamic(true);
  g.set_enable_whitelist(true);
  g.disable_output("b");
  g.add_input("a");
  g.add_layer_name(3, "named");
  g.add_extra_ref("b", 4, nullptr);
  // Contents, disabled outputs, layer names and extra references go; the dynamic and white list
  // switches set above stay on.
  g.clear();
  EXPECT_EQ(g.layer_num(), 0);
  EXPECT_EQ(g.tensor_num(), 0);
  EXPECT_EQ(g.get_layer_max_id(), 0);
  EXPECT_TRUE(g.dynamic());
  EXPECT_TRUE(g.whitelist_enabled());
  EXPECT_FALSE(g.is_disabled_output("b"));
  EXPECT_TRUE(g.get_layer_names().empty());
  EXPECT_TRUE(g.get_extra_ref_data().empty());
  // Both id counters start again at 0, so an id kept from before the clear may now mean another
  // object.
  EXPECT_EQ(g.create_node(layer_param())->id, 0);
  EXPECT_EQ(g.create_edge("t", neuron({1}))->id, 0);
}

// Sets of graph objects: a null entry is one element of its own, so
// erasing or finding null leaves the real objects alone.
TEST_F(GraphContainerTest, IdSetsKeepNullApart) {
  GraphNode* a = g.create_node(layer_param(QYNET_ACTIVE));
  GraphNode* b = g.create_node(layer_param(QYNET_ACTIVE));
  LayerSet layers{b, a};
  EXPECT_EQ(layers.erase(nullptr), 0u);
  EXPECT_EQ(layers.size(), 2u);
  EXPECT_EQ(layers.count(nullptr), 0u);
  layers.insert(nullptr);
  EXPECT_EQ(layers.size(), 3u);
  // Null sorts before the real entries, which then come out in id order although they were
  // inserted as b, a.
  EXPECT_EQ(*layers.begin(), nullptr);
  EXPECT_EQ(layers.erase(nullptr), 1u);
  EXPECT_EQ(std::vector<GraphNode*>(layers.begin(), layers.end()), (std::vector<GraphNode*>{a, b}));
  GraphEdge* t = g.create_edge("t", neuron({1}));
  TensorSet tensors{t};
  tensors.erase(nullptr);
  EXPECT_EQ(tensors.count(t), 1u);
}

TEST_F(GraphContainerTest, IdOrderWalks) {
  for (int i = 0; i < 4; ++i) g.create_node(layer_param(QYNET_ACTIVE));
  std::vector<int> seen;
  // An empty callback is accepted and nothing is called.
  g.foreach_layer(nullptr);
  g.foreach_layer([&](GraphNode* l) {
    seen.push_back(l->id);
    // Returning true stops the walk after the current layer, so 2 is still recorded and 3 is not
    // reached.
    return l->id == 2;
  });
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
  seen.clear();
  // The last argument reverses the walk, here and in the find calls, where the odd ids then give 3
  // before 1.
  g.foreach_layer_all([&](GraphNode* l) { seen.push_back(l->id); }, true);
  EXPECT_EQ(seen, (std::vector<int>{3, 2, 1, 0}));
  EXPECT_EQ(g.find_layer([](GraphNode* l) { return l->id % 2 == 1; })->id, 1);
  EXPECT_EQ(g.find_layer([](GraphNode* l) { return l->id % 2 == 1; }, true)->id, 3);
  EXPECT_EQ(g.find_layer([](GraphNode*) { return false; }), nullptr);
  g.create_edge("t0", neuron({1}));
  g.create_edge("t1", neuron({1}));
  EXPECT_EQ(g.find_tensor([](GraphEdge*) { return true; }, true)->id, 1);
  int count = 0;
  g.foreach_tensor_all([&](GraphEdge*) { ++count; });
  EXPECT_EQ(count, 2);
}

TEST_F(GraphContainerTest, DataflowLevels) {
  // A(0) -> B(2), C(1) independent: A, C, then B.
  GraphNode* a = add(g, QYNET_ACTIVE, {"in"}, {"a"});
  GraphNode* c = add(g, QYNET_ACTIVE, {"in2"}, {"c"});
  GraphNode* b = add(g, QYNET_ACTIVE, {"a"}, {"b"});
  // The walk goes in waves: a and c can start at once and run in id order, and b has to wait for
  // a.
  EXPECT_EQ(dataflow(g.all_layers()), (std::vector<int>{a->id, c->id, b->id}));
  // A subset: inputs produced outside are valid from the start.
  EXPECT_EQ(dataflow(LayerSet{b}), std::vector<int>{b->id});
  std::vector<int> all;
  g.foreach_layer_by_dataflow([&](GraphNode* l) { all.push_back(l->id); });
  EXPECT_EQ(all, (std::vector<int>{a->id, c->id, b->id}));
}

TEST_F(GraphContainerTest, DataflowMergeRunsAfterItsShorterBranch) {
  GraphNode* s = add(g, QYNET_SWITCH, {"x"}, {"t", "f"});
  GraphNode* t1 = add(g, QYNET_ACTIVE, {"t"}, {"t1"});
  GraphNode* t2 = add(g, QYNET_ACTIVE, {"t1"}, {"t2"});
  GraphNode* t3 = add(g, QYNET_ACTIVE, {"t2"}, {"t3"});
  GraphNode* m = add(g, QYNET_MERGE, {"t3", "f"}, {"m"});
  GraphNode* after = add(g, QYNET_ACTIVE, {"m"}, {"y"});
  // A merge is ready as soon as one input is valid. The switch makes t and f valid, so t1 and m
  // share the second wave, t2 and after the third, and t3 comes last, even though it feeds the
  // merge.
  EXPECT_EQ(dataflow(g.all_layers()),
            (std::vector<int>{s->id, t1->id, m->id, t2->id, after->id, t3->id}));
}

TEST_F(GraphContainerTest, DataflowLoopThroughMerge) {
  // enter -> merge(enter_out, next) -> body -> next (fed back to the merge).
  GraphNode* enter = add(g, QYNET_IDENTITY, {"x"}, {"e"});
  // "next" is created here as an input without a producer; the body layer attaches to the same
  // tensor later, which closes the loop.
  GraphNode* merge = add(g, QYNET_MERGE, {"e", "next"}, {"m"});
  GraphNode* body = add(g, QYNET_ACTIVE, {"m"}, {"next"});
  GraphNode* exit_layer = add(g, QYNET_ACTIVE, {"m"}, {"out"});
  EXPECT_EQ(body->outs[0], merge->ins[1]);
  // The merge starts on "e" alone and isn't run a second time when "next" becomes valid.
  EXPECT_EQ(dataflow(g.all_layers()),
            (std::vector<int>{enter->id, merge->id, body->id, exit_layer->id}));
}

TEST_F(GraphContainerTest, DataflowCycleIsFatal) {
  add(g, QYNET_ACTIVE, {"b"}, {"a"});
  add(g, QYNET_ACTIVE, {"a"}, {"b"});
  // Each layer waits for the other's output, and with no merge to start on a single input, no
  // layer is ever ready.
  EXPECT_EXIT(g.foreach_layer_by_dataflow([](GraphNode*) {}), ::testing::ExitedWithCode(255),
              "!valid_layers.empty\\(\\)");
}

TEST_F(GraphContainerTest, SubnetInputsAndOutputs) {
  // in -> A -> t -> B -> u ; t also read by C (outside the set {A, B}).
  Named w{{"w", coeff({1, 4}, {1, 2, 3, 4})}};
  GraphNode* a = add(g, QYNET_ACTIVE, {"in"}, {"t"});
  layer_param pb(QYNET_ELTWISE_BINARY);
  GraphNode* b = g.add_layer(pb, {{"t", neuron({1, 4})}, w[0]}, {{"u", neuron({1, 4})}});
  GraphNode* c = add(g, QYNET_ACTIVE, {"t"}, {"v"});
  std::vector<GraphEdge*> ins, outs;
  // t is read by b inside the set, yet it counts as an output because c reads it from outside.
  g.get_subnet_input_output_tensors(LayerSet{a, b}, ins, outs);
  EXPECT_EQ(names_of(ins), std::vector<std::string>{"in"});  // the coefficient is no input
  EXPECT_EQ(names_of(outs), (std::vector<std::string>{"t", "u"}));

  // With a outside the set, t turns into an input. The vectors are reused, and each call replaces
  // their old contents.
  g.get_subnet_input_output_tensors(LayerSet{b}, ins, outs);
  EXPECT_EQ(names_of(ins), std::vector<std::string>{"t"});
  EXPECT_EQ(names_of(outs), std::vector<std::string>{"u"});

  // Over the whole graph t has all its readers inside, so only the unread u and v remain as
  // outputs.
  g.get_subnet_input_output_tensors(ins, outs);  // the whole graph
  EXPECT_EQ(names_of(ins), std::vector<std::string>{"in"});
  EXPECT_EQ(names_of(outs), (std::vector<std::string>{"u", "v"}));

  g.disable_output("u");
  g.get_subnet_input_output_tensors(ins, outs);
  EXPECT_EQ(names_of(outs), std::vector<std::string>{"v"});
  EXPECT_FALSE(g.is_output_tensor(g.get_tensor_by_name("u")));
  EXPECT_TRUE(g.is_output_tensor(g.get_tensor_by_name("v")));
  (void)c;
}

TEST_F(GraphContainerTest, SwitchEndsAreNoOutputs) {
  add(g, QYNET_SWITCH, {"x", "p"}, {"t", "f"});
  add(g, QYNET_ACTIVE, {"t"}, {"y"});
  add(g, QYNET_IDENTITY, {"y"}, {"y2"});
  std::vector<GraphEdge*> ins, outs;
  g.get_subnet_input_output_tensors(ins, outs);
  EXPECT_EQ(names_of(outs), std::vector<std::string>{"y2"});  // f ends an unused branch
  GraphEdge* f = g.get_tensor_by_name("f");
  EXPECT_TRUE(is_switch_end_tensor(&g, f));
  // An entry in the white list has no effect until the list is switched on; then it turns the end
  // of the branch into a wanted output.
  g.get_output_whitelist().insert("f");
  EXPECT_TRUE(is_switch_end_tensor(&g, f));  // the white list is off
  g.set_enable_whitelist(true);
  EXPECT_FALSE(is_switch_end_tensor(&g, f));
  // An identity right after a switch ends the branch as well.
  add(g, QYNET_IDENTITY, {"f"}, {"f_id"});
  EXPECT_TRUE(is_switch_end_tensor(&g, g.get_tensor_by_name("f_id")));
  // y2 also comes from an identity, but that one follows an ACTIVE layer and not the switch
  // itself.
  EXPECT_FALSE(is_switch_end_tensor(&g, g.get_tensor_by_name("y2")));
}

TEST_F(GraphContainerTest, SortingByNames) {
  GraphEdge* a = g.create_edge("a", neuron({1}));
  GraphEdge* b = g.create_edge("b", neuron({1}));
  GraphEdge* c = g.create_edge("c", neuron({1}));
  // Listed names come first in list order, and the rest follow in their old order. A listed name
  // that matches no tensor, like "zz" below, is passed over.
  EXPECT_EQ(sort_tensor_by_names({a, b, c}, {"b", "a"}), (std::vector<GraphEdge*>{b, a, c}));
  EXPECT_EQ(sort_tensor_by_names({a, b, c}, {"zz", "c"}), (std::vector<GraphEdge*>{c, a, b}));
  GraphEdge* c2 = g.create_edge("c", neuron({1}));
  // Tensors that share a listed name all move to its place and keep their order among themselves.
  EXPECT_EQ(sort_tensor_by_names({c, a, c2}, {"c"}), (std::vector<GraphEdge*>{c, c2, a}));
  // Here the shared name "c" isn't listed, and the sort ends in its own count check.
  EXPECT_EXIT(sort_tensor_by_names({c, a, c2}, {"a"}), ::testing::ExitedWithCode(255),
              "index == tensors.size\\(\\)");

  add(g, QYNET_ACTIVE, {"a"}, {"y1"});
  add(g, QYNET_ACTIVE, {"b"}, {"y2"});
  g.add_input("b");
  g.add_input("a");
  // Naming "b" again doesn't move it: the first mention fixes its place. For the outputs only y2
  // is named, so y1 comes after it.
  g.add_input("b");
  g.add_output("y2");
  std::vector<GraphEdge*> ins, outs;
  g.get_subnet_input_output_tensors(ins, outs);
  EXPECT_EQ(names_of(ins), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(names_of(outs), (std::vector<std::string>{"y2", "y1"}));
}

TEST_F(GraphContainerTest, WhiteAndBlackLists) {
  g.get_output_whitelist().insert("x");
  EXPECT_FALSE(g.is_whitelist_output("x"));
  g.set_enable_whitelist(true);
  EXPECT_TRUE(g.is_whitelist_output("x"));
  EXPECT_FALSE(g.is_whitelist_output("y"));
  g.disable_output("y");
  EXPECT_TRUE(g.is_disabled_output("y"));
  EXPECT_EQ(g.get_output_blacklist().size(), 1u);
}

// The drawing of the worked example: a RELU reading a net input and a
// FLATTEN reading it, ids aligned by throw-away objects.
TEST_F(GraphContainerTest, DotDrawing) {
  // The spare objects push the ids so that data, relu_out and out become T1, T3 and T5, and the
  // two real layers L2 and L4, as the expected text spells them.
  GraphEdge* t0 = g.create_edge("t0", neuron({1}));
  GraphNode* l0 = g.create_node(layer_param());
  GraphNode* l1 = g.create_node(layer_param());
  GraphEdge* data = g.create_edge("data", neuron({1, 3, 4, 4}));
  GraphNode* relu = g.create_node(layer_param(QYNET_RELU));
  GraphEdge* t2 = g.create_edge("t2", neuron({1}));
  GraphEdge* relu_out = g.create_edge("relu_out", neuron({1, 3, 4, 4}));
  GraphNode* l3 = g.create_node(layer_param());
  GraphNode* flatten = g.create_node(layer_param(QYNET_FLATTEN));
  GraphEdge* t4 = g.create_edge("t4", neuron({1}));
  GraphEdge* out = g.create_edge("out", neuron({1, 48}));
  // Releasing them removes them from the drawing but frees no ids for reuse.
  for (GraphEdge* t : {t0, t2, t4}) g.release_edge(t);
  for (GraphNode* l : {l0, l1, l3}) g.release_node(l);
  relu->add_input(data);
  relu->add_output(relu_out);
  flatten->add_input(relu_out);
  flatten->add_output(out);

  const std::string dir = make_temp_dir();
  const std::string path = dir + "/g.dot";
  {
    // The stream is a temporary that closes at the end of the statement, so the old text is on
    // disk before the export. It is longer than the drawing, so a file that wasn't truncated would
    // show a leftover tail.
    std::ofstream(path)
        << "old content that must go away, longer than the drawing "
           "......................................................................................."
           "......................................................................................."
           "......................................................................................."
           "......................................................................................."
           "......................................................................................."
           "......................................................................................."
           "......................................................................................."
           "......................................................................................."
           ".......";
  }
  g.export_dot(path);
  std::ifstream f(path);
  // The extra parentheses around the first argument keep the line from being parsed as a function
  // declaration.
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The net input gets a node of its own, T1, with an arrow into the RELU, while the unread output
  // appears only as a port of L4.
  EXPECT_EQ(text,
            "digraph g {\n"
            "node [shape=record];\n"
            "L2 [label=\"{{<T1> T1:N,F32\\n[1,3,4,4]}|L2:RELU|{<T3> T3:N,F32\\n[1,3,4,4]}}\" "
            "tooltip=\"RELU&#10;IN:&#10;  data&#10;OUT:&#10;  relu_out&#10;\"];\n"
            "L4 [label=\"{{<T3> T3:N,F32\\n[1,3,4,4]}|L4:FLATTEN|{<T5> T5:N,F32\\n[1,48]}}\" "
            "tooltip=\"FLATTEN&#10;IN:&#10;  relu_out&#10;OUT:&#10;  out&#10;\"];\n"
            "T1 [label=\"T1:N,F32\\n[1,3,4,4]\"];\n"
            "T1->L2:T1:n [tooltip=\"data&#10;T1->L2&#10;\"];\n"
            "L2:T3:s->L4:T3:n [tooltip=\"relu_out&#10;L2:T3:s->L4&#10;\"];\n"
            "}");

  // Only the flatten: the relu output arrives from a portless producer.
  export_graph(LayerSet{flatten}, path.c_str(), false, {});
  std::ifstream f2(path);
  std::string part((std::istreambuf_iterator<char>(f2)), std::istreambuf_iterator<char>());
  // L2 isn't in the drawn set and so has no T3 port to start from: the arrow leaves plain L2,
  // where the full drawing had L2:T3:s.
  EXPECT_NE(part.find("L2->L4:T3:n [tooltip=\"relu_out&#10;L2->L4&#10;\"];\n"), std::string::npos)
      << part;
}

}  // namespace
