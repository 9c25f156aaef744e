// Tensor inference of the net: sweeps to a fixed point and their bound,
// duplicate names, merge branches, shape inputs and environment overrides.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "graph_pass_fixture.h"
#include "optimizer/graph/graph_infer.h"

using namespace qycompiler;
using namespace qytest;

namespace {

// Runs the net's inference and two of its naming and merging passes on graphs of a few layers,
// then checks shapes, names, links and how often a layer was inferred. The graph, the net and the
// layers object come from the GraphPassTest fixture; the layers object can be told to refuse a
// layer kind or to fail a layer's first calls. A shape is unknown while param.dims is -1, which
// tests set by hand before inference starts. Fatal paths run in death-test children that must exit
// with 255. Tests that loop over variants call TearDown and SetUp themselves, so one variant's
// graph and counts do not reach the next.
class TensorInferenceTest : public GraphPassTest {
 public:
  // Reads the count through the node's id, so the node must still be in the graph when this is
  // called.
  int calls(const GraphNode* l) { return layers->infer_calls[l->id]; }
};

TEST_F(TensorInferenceTest, KnownChainTakesOneSweepAndRunsOnce) {
  GraphNode* a = add_layer(QYNET_ACTIVE, {"x"}, {"a"});
  GraphNode* b = add_layer(QYNET_ACTIVE, {"a"}, {"b"});
  net->tensor_inference();
  EXPECT_EQ(calls(a), 1);
  EXPECT_EQ(calls(b), 1);
  EXPECT_EQ(T("b")->param.toString(), "{1,4}");
  // The cleared flag is what turns the second call below into a no-op; if it stayed set, a would
  // be inferred again and its count would move past 1.
  EXPECT_FALSE(net->tensor_inference_pending);

  net->tensor_inference();  // nothing pending: no second run
  EXPECT_EQ(calls(a), 1);
}

// Layers added consumer first: each sweep in id order infers one more.
TEST_F(TensorInferenceTest, ReversedChainNeedsOneSweepPerLayer) {
  GraphNode* c = add_layer(QYNET_ACTIVE, {"b"}, {"c"});
  GraphNode* b = add_layer(QYNET_ACTIVE, {"a"}, {"b"});
  GraphNode* a = add_layer(QYNET_ACTIVE, {"x"}, {"a"});
  // Both intermediate shapes are made unknown. With them known, c and b could be inferred in the
  // first sweep and the order of the layers would not matter.
  T("a")->param.dims = -1;
  T("b")->param.dims = -1;
  net->tensor_inference();  // three sweeps for three layers: allowed
  // The first layer is inferred in every sweep, the others once their
  // input is known.
  EXPECT_EQ(calls(a), 3);
  // Ids rise in the order c, b, a. Sweep 1 can infer only a, sweep 2 infers b and a, and sweep 3
  // infers c, b and a, which gives the counts 3, 2 and 1.
  EXPECT_EQ(calls(b), 2);
  EXPECT_EQ(calls(c), 1);
  EXPECT_TRUE(T("c")->is_valid());
}

TEST_F(TensorInferenceTest, MoreSweepsThanLayersIsFatal) {
  // Completed by the second sweep, but one layer allows one sweep only.
  GraphNode* a = add_layer(QYNET_ACTIVE, {"x"}, {"a"});
  // The first inference of a fails and the second would succeed, but the bound is tested before
  // that helps: the count reaches 2 while layer_num is 1.
  layers->succeed_from_call[a->id] = 2;
  EXPECT_EXIT(net->tensor_inference(), ::testing::ExitedWithCode(255),
              "infer_count<=graph_->layer_num\\(\\).*ASSERT info: infer_count:2 larger than "
              "layer_num:1");
}

TEST_F(TensorInferenceTest, LayerThatNeverInfersIsFatal) {
  add_layer(QYNET_ACTIVE, {"x"}, {"a"});
  GraphNode* lrn = add_layer(QYNET_LRN, {"a"}, {"b"});
  // LRN is refused on every call, so b never gets a shape from it. With two layers the third sweep
  // breaks the bound, 3 against 2. In the pattern below, (\n|.)* lets the layer message and the
  // assertion stand on different output lines.
  layers->refuse_types = {QYNET_LRN};
  // The layer that stops inference is named before the assertion.
  EXPECT_EXIT(net->tensor_inference(), ::testing::ExitedWithCode(255),
              "cannot infer the output shape of layer id=" + std::to_string(lrn->id) +
                  " type=QYNET_LRN name=" + lrn->name +
                  "(\n|.)*ASSERT info: infer_count:3 larger than layer_num:2");
}

// A tensor that no layer writes and that was never given a shape keeps its
// readers from inference: it is named, with what to change, instead of the
// bare sweep-count assertion.
TEST_F(TensorInferenceTest, UndeclaredTensorThatNoLayerWritesIsNamed) {
  GraphNode* a = add_layer(QYNET_ACTIVE, {"x"}, {"a"});
  // No layer writes x, so taking its shape away puts it in the state of a tensor that was never
  // declared.
  T("x")->param.dims = -1;
  layers->refuse_types = {QYNET_ACTIVE};
  // The expected text is a regular expression, hence the escaped parentheses. The id is taken from
  // the node, while [^ ]+ accepts whatever non-empty name the layer was given.
  EXPECT_EXIT(net->tensor_inference(), ::testing::ExitedWithCode(255),
              "layer_id=" + std::to_string(a->id) +
                  " type=QYNET_ACTIVE name=[^ ]+ reads tensor x, which has no shape: no layer "
                  "writes it and it was not declared; declare it \\(a net input with its "
                  "shape\\) or make it a constant");
}

TEST_F(TensorInferenceTest, LayerKindWithoutLayerObjectIsSaid) {
  // The enumerator LAYER_UNKNOWN is expected to print as UNKNOWN_LAYER, so the two spellings below
  // are not interchangeable.
  GraphNode* odd = add_layer(LAYER_UNKNOWN, {"x"}, {"y"});
  layers->refuse_types = {LAYER_UNKNOWN};
  EXPECT_EXIT(net->tensor_inference(), ::testing::ExitedWithCode(255),
              "layer id=" + std::to_string(odd->id) +
                  " type=UNKNOWN_LAYER name=[^ ]* \\(this layer kind has no layer object on "
                  "this chip yet\\)");
}

TEST_F(TensorInferenceTest, HeavyLayerInputWithoutShapeIsFatal) {
  add_layer(QYNET_CONV, {"x"}, {"y"});
  T("x")->param.dims = -1;
  // The tensor id is known only at run time, so the pattern is formatted here. Its fixed text has
  // 52 characters; with up to 11 for an int and the closing zero it fits in 80.
  char expected[80];
  snprintf(expected, sizeof(expected), "ASSERT info: tensor_id=%d is an input but has no shape",
           T("x")->id);
  EXPECT_EXIT(net->tensor_inference(), ::testing::ExitedWithCode(255), expected);
}

// Heavy layers are inferred again only when an input or output asks.
TEST_F(TensorInferenceTest, HeavyLayerReinferredOnlyWhenAsked) {
  // Each row changes one property of the same two-input convolution. The first row changes nothing
  // and expects no inference at all, which shows that the single call in the other rows comes from
  // the change.
  struct Case {
    const char* what;
    void (*prepare)(Graph*);
    int expected_calls;
  } cases[] = {
      {"plain inputs, known output", [](Graph*) {}, 0},
      {"coefficient input", [](Graph* g) { g->get_tensor_by_name("w")->set_type(QYNET_COEFF); }, 1},
      {"INT32 input", [](Graph* g) { g->get_tensor_by_name("w")->set_data_type(DTYPE_INT32); }, 1},
      {"unknown output", [](Graph* g) { g->get_tensor_by_name("y")->param.dims = -1; }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    GraphNode* conv = add(*g, QYNET_CONV, {"x", "w"}, {"y"});
    // The tensors w and y exist only once the layer has been added, and the change has to be in
    // place before inference looks at them.
    c.prepare(g);
    net->tensor_inference();
    EXPECT_EQ(calls(conv), c.expected_calls);
  }
}

TEST_F(TensorInferenceTest, WhiteListKeepsOnlyDeclaredOutputs) {
  for (bool whitelist : {false, true}) {
    SCOPED_TRACE(whitelist ? "white list on" : "white list off");
    TearDown();
    SetUp();
    add_layer(QYNET_ACTIVE, {"x"}, {"side"});
    add_layer(QYNET_ACTIVE, {"x"}, {"main"});
    add_layer(QYNET_OUTPUT, {"main"}, {"main_out"});
    g->set_enable_whitelist(whitelist);
    net->tensor_inference();
    // No output layer reads side, so it must be gone exactly when the white list is on. The
    // comparison of two bools covers both variants in one line.
    EXPECT_EQ(T("side") == nullptr, whitelist);
    EXPECT_NE(T("main_out"), nullptr);
    EXPECT_EQ(check_links(*g), "");
  }
}

TEST_F(TensorInferenceTest, DuplicateNamesAreRenamedBelowTheNewest) {
  for (bool x0_exists : {false, true}) {
    SCOPED_TRACE(x0_exists ? "x_0 exists" : "no x_0");
    TearDown();
    SetUp();
    GraphEdge* x0 = x0_exists ? g->add_tensor("x_0", neuron({1})) : nullptr;
    GraphEdge* a = g->add_tensor("x", neuron({1}));
    GraphEdge* b = g->add_tensor("x", neuron({1}));
    GraphEdge* c = g->add_tensor("x", neuron({1}));
    // The newest holder keeps the plain name, and older ones get the lowest free suffix in order
    // of creation. With x_0 already taken, a becomes x_1 and b becomes x_2, and the existing x_0
    // is left alone.
    net->unique_tensor_names();
    EXPECT_EQ(c->name, "x");
    EXPECT_EQ(a->name, x0_exists ? "x_1" : "x_0");
    EXPECT_EQ(b->name, x0_exists ? "x_2" : "x_1");
    if (x0 != nullptr) {
      EXPECT_EQ(x0->name, "x_0");
    }
  }
}

TEST_F(TensorInferenceTest, MergeWithOneLiveBranchBecomesIdentity) {
  add_layer(QYNET_ACTIVE, {"x"}, {"a"});
  GraphNode* merge = add_layer(QYNET_MERGE, {"a", "dead"}, {"m"});
  GraphEdge* dead = T("dead");
  dead->param.dims = -1;
  // A second reader keeps the dead branch's tensor alive.
  GraphNode* other = add_layer(QYNET_ACTIVE, {"dead"}, {"o"});
  net->convert_invalid_merge_to_identity();
  EXPECT_TRUE(merge->is(QYNET_IDENTITY));
  EXPECT_EQ(names_of(merge->ins), std::vector<std::string>{"a"});
  // Comparing pointers shows that the tensor itself survived, not a new one under the same name.
  // Its reader list must then hold only the second reader, because the merge has let go of it.
  ASSERT_EQ(T("dead"), dead);
  EXPECT_EQ(dead->outs, std::vector<GraphNode*>{other});
  EXPECT_EQ(check_links(*g), "");

  // The dead branch now comes first, so the live input must be found by its shape and not by its
  // position.
  GraphNode* merge2 = add_layer(QYNET_MERGE, {"dead2", "a"}, {"m2"});
  T("dead2")->param.dims = -1;
  net->convert_invalid_merge_to_identity();
  EXPECT_EQ(T("dead2"), nullptr);  // nobody else read it: released
  EXPECT_TRUE(merge2->is(QYNET_IDENTITY));
  EXPECT_EQ(names_of(merge2->ins), std::vector<std::string>{"a"});
  EXPECT_EQ(check_links(*g), "");
}

TEST_F(TensorInferenceTest, MergeWithoutLiveBranchIsFatal) {
  add_layer(QYNET_MERGE, {"p", "q"}, {"m"});
  T("p")->param.dims = -1;
  T("q")->param.dims = -1;
  EXPECT_EXIT(net->convert_invalid_merge_to_identity(), ::testing::ExitedWithCode(255),
              "!valid_ins.empty\\(\\).*ASSERT info: valid_ins is empty");
}

TEST_F(TensorInferenceTest, ShapeInputWithTwoReadersSharesOneDeviceToHost) {
  Named in = {{"s", tp(QYNET_NEURON_SHAPE, DTYPE_INT32, {2})}};
  layer_param p1(QYNET_RESHAPE), p2(QYNET_TILE);
  GraphNode* r1 = g->add_layer(p1, in, Named{{"r1", unknown_tensor()}});
  GraphNode* r2 = g->add_layer(p2, in, Named{{"r2", unknown_tensor()}});
  GraphEdge* s = T("s");
  net->tensor_inference();
  EXPECT_TRUE(s->is(QYNET_NEURON));
  // The shape tensor turns into a plain neuron, and the host copy placed behind it carries its
  // name plus @d2h. Both readers must be moved to that one copy.
  GraphEdge* host = T("s@d2h");
  ASSERT_NE(host, nullptr);
  EXPECT_TRUE(host->in->is(QYNET_DEVICE2HOST));
  EXPECT_EQ(host->in->ins, std::vector<GraphEdge*>{s});
  EXPECT_EQ(r1->ins, std::vector<GraphEdge*>{host});
  EXPECT_EQ(r2->ins, std::vector<GraphEdge*>{host});
  int d2h = 0;
  // Counting over the whole graph also catches a second copy made under some other name, which the
  // lookup above would not see.
  for (auto& kv : g->get_layers()) d2h += kv.second->is(QYNET_DEVICE2HOST);
  EXPECT_EQ(d2h, 1);
}

// ---- environment overrides, each in a fresh process

class EnvOverrideTest : public TensorInferenceTest {
 public:
  // Builds no graph in the parent, because in_child must set the variables before the fixture
  // starts. The threadsafe style runs the test binary again for the child, so nothing the parent
  // has already read from its environment is carried over.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  void TearDown() override {}
  // Runs `body` in a child with the variables set; the body exits 7 on
  // success and reports what went wrong on standard error otherwise.
  void in_child(std::vector<std::pair<const char*, const char*>> env,
                const std::function<bool(TensorInferenceTest*)>& body) {
    // The variables come first, then the fixture, then the body. Status 7 differs from a plain
    // exit with 0, from a failed check with 1 and from a fatal assertion with 255, so none of
    // those can pass as success.
    EXPECT_EXIT(
        {
          for (auto& e : env) setenv(e.first, e.second, 1);
          GraphPassTest::SetUp();
          exit(body(this) ? 7 : 1);
        },
        ::testing::ExitedWithCode(7), "");
  }
};

// A failed expectation inside the child would not reach the parent's result, so a check prints its
// condition and makes the enclosing function return false. It therefore works only in functions
// that return bool.
#define CHECK_CHILD(cond)                                           \
  do {                                                              \
    if (!(cond)) {                                                  \
      fprintf(stderr, "check failed at %d: %s\n", __LINE__, #cond); \
      return false;                                                 \
    }                                                               \
  } while (0)

TEST_F(EnvOverrideTest, ShapeOverrideReinfersDownstream) {
  // Pieces are split at semicolons and trimmed of blanks, and the name runs up to the last colon,
  // so a:b:[2] names the tensor a:b. A piece without a list and a name that the graph lacks are
  // passed over without an error.
  in_child({{"QYCOMPILER_SET_TENSOR_SHAPE", " data:[1,3,112,112] ; a:b:[2];bare;absent:[5]"}},
           [](TensorInferenceTest* t) {
             t->add_layer(QYNET_ACTIVE, {"data"}, {"y"});
             t->add_layer(QYNET_ACTIVE, {"y"}, {"z"});
             t->add_layer(QYNET_ACTIVE, {"a:b"}, {"w"});
             t->net->tensor_inference();
             CHECK_CHILD(t->T("data")->param.toString() == "{1,3,112,112}");
             CHECK_CHILD(t->T("z")->param.toString() == "{1,3,112,112}");
             CHECK_CHILD(t->T("a:b")->param.toString() == "{2}");
             CHECK_CHILD(t->T("w")->param.toString() == "{2}");
             CHECK_CHILD(t->T("bare") == nullptr);
             return true;
           });
}

TEST_F(EnvOverrideTest, DataOverrideFillsFloatTensor) {
  in_child({{"QYCOMPILER_SET_TENSOR_DATA", "v:[1,2,3]"}}, [](TensorInferenceTest* t) {
    t->add_layer(QYNET_ACTIVE, {"v"}, {"y"}, {3});
    t->net->tensor_inference();
    std::vector<float> v = t->T("v")->param.host_mem.to_vector<float>();
    // The inner parentheses are needed: the commas in the braces would otherwise split the macro
    // argument.
    CHECK_CHILD((v == std::vector<float>{1.0f, 2.0f, 3.0f}));
    // The layer behind it was inferred again and now holds values.
    CHECK_CHILD(t->T("y")->has_host_data());
    return true;
  });
}

TEST_F(EnvOverrideTest, DataOverrideOfWrongLengthIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // This does not go through in_child because the child has to die with 255. The tensor has three
  // elements and the variable gives two values, which the message reports as 3 vs 2.
  EXPECT_EXIT(
      {
        setenv("QYCOMPILER_SET_TENSOR_DATA", "v:[1,2]", 1);
        GraphPassTest::SetUp();
        add_layer(QYNET_ACTIVE, {"v"}, {"y"}, {3});
        net->tensor_inference();
      },
      ::testing::ExitedWithCode(255),
      "\\(t->get_elem_num\\(\\)\\) == \\(\\(int\\)d.size\\(\\)\\).*"
      "ASSERT info: t->get_elem_num\\(\\)=3 vs \\(int\\)d.size\\(\\)=2");
}

TEST_F(EnvOverrideTest, NameMapParsing) {
  struct Case {
    const char* var;
    const char* value;
    std::map<std::string, std::vector<int>> expected;
  };
  // Every row uses a variable of its own, so no value is left over from an earlier row. An empty
  // piece is dropped, so 1,,2 gives two numbers, while a blank or non-numeric piece counts as 0,
  // so 1, ,2 gives three. A null value leaves the variable unset.
  static const Case cases[] = {
      {"QYTEST_MAP_PLAIN", "x:[1,3,224,224]", {{"x", {1, 3, 224, 224}}}},
      {"QYTEST_MAP_COLON_NAME", "a:b:[2]", {{"a:b", {2}}}},
      {"QYTEST_MAP_EMPTY_PIECE", "t:[1,,2]", {{"t", {1, 2}}}},
      {"QYTEST_MAP_BLANK_PIECE", "t:[1, ,2]", {{"t", {1, 0, 2}}}},
      {"QYTEST_MAP_NOT_A_NUMBER", "t:[q]", {{"t", {0}}}},
      {"QYTEST_MAP_LATER_WINS", "n:[1]; ;n:[2]", {{"n", {2}}}},
      {"QYTEST_MAP_BARE", "bare", {}},
      {"QYTEST_MAP_UNSET", nullptr, {}},
  };
  EXPECT_EXIT(
      {
        bool ok = true;
        for (const Case& c : cases) {
          if (c.value) setenv(c.var, c.value, 1);
          // A mismatch is noted and the loop goes on, so one run of the child reports every
          // failing row.
          if (parse_env_name_map(c.var) != c.expected) {
            fprintf(stderr, "mismatch for %s\n", c.var);
            ok = false;
          }
        }
        exit(ok ? 7 : 1);
      },
      ::testing::ExitedWithCode(7), "");
}

}  // namespace
