// The built-in rewrite rules: the rule table, and the rules that remove
// duplicate and pass-through layers, run through the rule engine.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "graph_pass_fixture.h"
#include "optimizer/rewrites/inner_filters.h"

using namespace qycompiler;
using namespace qytest;

namespace {

// ---- the table ----

struct Row {
  // Counted from 1 as in the design table, so it is looked up as rows[row - 1].
  int row;
  int priority;
  // Negative values are the two special markers: -1 is expected on the first row of the table, and
  // -2 on the last row of priority 200.
  int layer_type;
  const char* name;
  const char* doc;
};

// Rows copied by hand from the design table: first, last, shared and
// oddly spelled ones.
const Row kKnownRows[] = {
    {1, 200, -1, "qy_filter_same_layer", "remove duplicated layers"},
    {4, 200, 5, "qy_filter_simple", "remove useless DATA layer"},
    {8, 200, 132, "qy_filter_simple", "remove useless ENTER layer"},
    {12, 200, 3, "qy_filter_im2sequence_to_conv",
     "convert im2sequence+fc+eltwise_add pattern to conv"},
    {13, 200, 48, "qy_filter_biasadd",
     "merge BIASADD with pre FC or CONV layer, or ADD/SUB->BIASADD to BIASADD "},
    {27, 200, 60, "qy_filter_identity_squeeze_or_expand", "remove identity structue"},
    {45, 200, 94, "qy_filter_useless_switch",
     "remove switch->(end, end) or switch->(identity->end, identity->end) or "
     "switch->(h2d->end, h2d->end)"},
    {55, 200, 127, "qy_filte_merge_constbinary_binaryshift_to_broadcastbinary",
     "constbinary_binaryshift_to_broadcastbinary"},
    {56, 200, 7, "qy_filter_useless_concat", "remove CONCAT with single input"},
    {57, 200, 57, "qy_filter_useless_concat", "remove CONCAT with single input"},
    {66, 200, 65, "qy_filter_reduce_tranpose", "TRANSPOSE->REDUCE to REDUCE"},
    {118, 200, -2, "qy_try_to_make_shape_const", "do constant layer folding"},
    {119, 300, 64, "qy_filter_transpose_move_down", "move down transpose to optimize"},
    {122, 400, 76, "qy_filter_where", "WHERE->SQUEEZE->GATHER to CPU_WHERE_SQUEEZE_GATHER"},
    {127, 400, 76, "qy_filter_adaptive_pool",
     "change adaptive_pool to global pool when out_shape is (1,1)"},
};

TEST(RuleTableTest, RowsPrioritiesAndKnownRows) {
  const std::vector<InnerFilterRow> rows = inner_filter_rows();
  // A wrong count has to stop the test, since the hand-copied rows below index up to row 127.
  ASSERT_EQ(rows.size(), 127u);
  std::map<int, int> per_priority;
  for (size_t i = 0; i < rows.size(); ++i) {
    ++per_priority[rows[i].priority];
    // The index starts at 0, so rows 1 to 118 have priority 200, rows 119 to 121 have 300, and
    // rows 122 to 127 have 400.
    const int expected = i < 118 ? 200 : i < 121 ? 300 : 400;
    EXPECT_EQ(rows[i].priority, expected) << "row " << i + 1;
    // Comparing the two conditions checks both directions: the marker must be on this row and must
    // not appear on another one.
    EXPECT_EQ(rows[i].layer_type == LAYER_FIRST, i == 0) << "row " << i + 1;
    EXPECT_EQ(rows[i].layer_type == LAYER_LAST, i == 117) << "row " << i + 1;
  }
  EXPECT_EQ(per_priority, (std::map<int, int>{{200, 118}, {300, 3}, {400, 6}}));
  for (const Row& k : kKnownRows) {
    const InnerFilterRow& r = rows[k.row - 1];
    EXPECT_EQ(r.priority, k.priority) << k.row;
    EXPECT_EQ(r.layer_type, k.layer_type) << k.row;
    EXPECT_STREQ(r.name, k.name) << k.row;
    EXPECT_STREQ(r.doc, k.doc) << k.row;
  }
  // The rows of qy_filter_simple share the name, each with its own text.
  for (int i = 1; i <= 7; ++i) EXPECT_STREQ(rows[i].name, "qy_filter_simple");
  // Index 4 is row 5, a row between the hand-copied rows 4 and 8 of the same name.
  EXPECT_STREQ(rows[4].doc, "remove useless SLICE layer");
}

TEST(RuleTableTest, PerTypeOrderKeepsTableOrder) {
  const std::vector<InnerFilterRow> rows = inner_filter_rows();
  // Gathers the 1-based numbers of the rows that match both keys, in table order. The expected
  // lists therefore fix which rows a layer type has and the order in which they come.
  auto rows_of = [&rows](int priority, int type) {
    std::vector<int> r;
    for (size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].priority == priority && rows[i].layer_type == type) r.push_back(i + 1);
    }
    return r;
  };
  EXPECT_EQ(rows_of(200, QYNET_CONCAT),
            (std::vector<int>{56, 58, 59, 60, 61, 62, 64, 105, 111, 112}));
  EXPECT_EQ(rows_of(200, QYNET_STRIDESLICE), (std::vector<int>{67, 68, 69, 70, 71, 72}));
  EXPECT_EQ(rows_of(400, QYNET_CPU), (std::vector<int>{122, 123, 124, 125, 126, 127}));
  EXPECT_EQ(rows_of(200, QYNET_TRANSPOSE), (std::vector<int>{21, 22, 23, 95, 96}));
  // Row 120, which lies between these two, has priority 300 as well but belongs to another layer
  // type.
  EXPECT_EQ(rows_of(300, QYNET_TRANSPOSE), (std::vector<int>{119, 121}));
  EXPECT_EQ(rows_of(200, QYNET_SWITCH), (std::vector<int>{45, 46, 47}));
  EXPECT_EQ(rows_of(200, QYNET_MERGE), (std::vector<int>{48, 49, 50}));
}

TEST(RuleTableTest, EngineGetsTheBuiltRowsAsIndependentCopies) {
  std::vector<LayerFilterInfo> built;
  for (const InnerFilterRow& r : inner_filter_rows()) {
    // A row may have a null rule. Such rows stay in the table but are left out of the expected
    // engine list, which can be shorter than 127.
    if (r.rule != nullptr) built.push_back({r.priority, r.layer_type, r.rule, r.name, r.doc});
  }
  std::vector<LayerFilterInfo> a = get_inner_filters();
  // The loop below walks both lists by one index, so they have to be of equal length first.
  ASSERT_EQ(a.size(), built.size());
  EXPECT_GE(a.size(), 16u);  // the removal and control-flow rules
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].priority, built[i].priority);
    EXPECT_EQ(a[i].layer_type, built[i].layer_type);
    EXPECT_EQ(a[i].name, built[i].name);
    EXPECT_EQ(a[i].doc, built[i].doc);
    // Two std::function objects cannot be compared with each other. target returns a pointer to
    // the stored function pointer, and the dereferenced values are then compared as addresses. It
    // would be null if the rule held another kind of callable, so rules have to be stored as plain
    // functions of this signature.
    EXPECT_EQ(*a[i].rule.target<bool (*)(Graph*, GraphNode*)>(),
              *built[i].rule.target<bool (*)(Graph*, GraphNode*)>());
  }
  // The returned list is changed in name and length, and the next call must show neither change,
  // so callers get a list of their own and not a view of shared state.
  a[0].name = "changed";
  a.pop_back();
  std::vector<LayerFilterInfo> b = get_inner_filters();
  EXPECT_EQ(b.size(), built.size());
  EXPECT_EQ(b[0].name, "qy_filter_same_layer");
  EXPECT_TRUE(get_pre_callbacks().empty());
  EXPECT_TRUE(get_post_callbacks().empty());
}

TEST(RuleTableTest, LibraryExportsTheRules) {
  Dl_info info{};
  // The address of one rule leads to the file it was loaded from, so the test examines the library
  // actually in use. dladdr returns 0 on failure.
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&qy_filter_same_layer), &info), 0);
  // The options restrict nm to defined dynamic symbols and demangle them, which makes the C++
  // names searchable. The quotes keep a path with spaces in one piece.
  const std::string cmd = std::string("nm -D -C --defined-only '") + info.dli_fname + "'";
  FILE* pipe = popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string symbols;
  char buf[4096];
  // Holds the byte count of each read. The buffer has no terminating zero, so the append needs
  // this length, and a count of 0 ends the loop.
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) symbols.append(buf, n);
  pclose(pipe);
  if (symbols.empty()) GTEST_SKIP() << "nm gave no symbols for " << info.dli_fname;
  // qy_filter_shape_const is exported though no row names it.
  std::vector<std::string> names = {"get_inner_filters", "get_pre_callbacks", "get_post_callbacks",
                                    "qy_filter_shape_const"};
  // One rule is reached only through the table and stays inside the library.
  const std::string internal = "qy_filter_im2sequence_to_conv";
  for (const LayerFilterInfo& f : get_inner_filters()) {
    // Names shared by several rows are pushed more than once, which only repeats a lookup.
    if (f.name != internal) names.push_back(f.name);
  }
  for (const std::string& name : names) {
    // The leading space with the namespace and the closing parenthesis pin down the whole name.
    // Without the parenthesis, a longer function name with the same beginning would count as a
    // match.
    EXPECT_NE(symbols.find(" qycompiler::" + name + "("), std::string::npos) << name;
  }
  EXPECT_EQ(symbols.find(" qycompiler::" + internal + "("), std::string::npos);
}

TEST(RuleTableTest, SharedPredicates) {
  const int order[] = {0, 1, 2, 3};
  const int swapped[] = {0, 2, 1, 3};
  // An empty order counts as identity, and with length 0 the null pointer must not be read.
  EXPECT_TRUE(identical_order(nullptr, 0));
  EXPECT_TRUE(identical_order(order, 4));
  EXPECT_FALSE(identical_order(swapped, 4));
  EXPECT_TRUE(is_int8(DTYPE_INT8));
  EXPECT_TRUE(is_int8(DTYPE_UINT8));
  EXPECT_FALSE(is_int8(DTYPE_INT16));
  EXPECT_TRUE(is_int16(DTYPE_UINT16));
  EXPECT_FALSE(is_int16(DTYPE_INT8));
  EXPECT_FALSE(is_int16(DTYPE_INT32));
  tensor_param a = neuron({3, 4, 7, 7}), b = neuron({3, 4, 1, 1});
  // Only the first dims entries take part in the comparison. With both at 2, the differing 7x7 and
  // 1x1 parts are ignored; with 3 against 2, the ranks already differ.
  a.dims = b.dims = 2;
  EXPECT_TRUE(tensor_param_has_same_shape(a, b));
  b.dims = 3;
  EXPECT_FALSE(tensor_param_has_same_shape(a, b));
}

// ---- removal of duplicate and pass-through layers ----

class RemovalRulesTest : public GraphPassTest {
 public:
  // Layers that name the same tensor are connected through it, so a graph is written as a list of
  // layers with matching names. The returned pointer lets a case change parameters after the layer
  // has been added.
  GraphNode* L(layer_type type, std::vector<std::string> ins, std::vector<std::string> outs,
               std::initializer_list<int> shape = {1, 4}) {
    return add(*g, type, ins, outs, shape);
  }
  // The data is four ones whatever the shape, so a shape passed here has to describe four
  // elements.
  GraphEdge* constant(const std::string& name, std::initializer_list<int> shape = {1, 4}) {
    return g->add_tensor(name, coeff(shape, std::vector<float>(4, 1.0f)));
  }
  // Applies the whole rule set rather than one rule, so a case sees the combined result of the
  // rules. The link check after it expects an empty text, and tests that call a single rule
  // directly repeat that check themselves.
  void run() {
    net->filter();
    EXPECT_EQ(check_links(*g), "");
  }
  // Names each reader after its first output, in the order of the reader list, with "?" for a
  // layer without outputs. The tensor has to exist, since it is dereferenced without a check.
  std::vector<std::string> readers(const std::string& tensor) const {
    std::vector<std::string> r;
    for (GraphNode* l : T(tensor)->outs) r.push_back(l->outs.empty() ? "?" : l->outs[0]->name);
    return r;
  }
  // Looks the layer up without reading it: it may have been deleted.
  bool alive(const GraphNode* l) const {
    for (const auto& kv : g->get_layers()) {
      if (kv.second == l) return true;
    }
    return false;
  }
};

TEST_F(RemovalRulesTest, DuplicatesFoldIntoTheFirst) {
  L(QYNET_CONV, {"x", "w"}, {"c1"});
  L(QYNET_CONV, {"x", "w"}, {"c2"});
  L(QYNET_ACTIVE, {"c1"}, {"a1"});
  L(QYNET_ACTIVE, {"c2"}, {"a2"});
  run();
  // The second conv and its output are gone; its reader moved to c1; then
  // the two activations became duplicates too.
  EXPECT_EQ(T("c2"), nullptr);
  EXPECT_EQ(T("a2"), nullptr);
  // A single entry shows that the moved reader was folded as well and did not stay behind as a
  // second reader of c1.
  EXPECT_EQ(readers("c1"), (std::vector<std::string>{"a1"}));
  EXPECT_EQ(g->layer_num(), 2);
}

// Each case changes a single property of an otherwise duplicate pair, and both layers must survive
// with their outputs still produced.
TEST_F(RemovalRulesTest, NearDuplicatesStay) {
  struct Case {
    const char* what;
    std::function<void(RemovalRulesTest&)> build;
  };
  const Case cases[] = {
      {"other weights",
       [](RemovalRulesTest& t) {
         t.L(QYNET_CONV, {"x", "w1"}, {"c1"});
         t.L(QYNET_CONV, {"x", "w2"}, {"c2"});
       }},
      {"inputs in another order",
       [](RemovalRulesTest& t) {
         t.L(QYNET_ELTWISE_BINARY, {"x", "y"}, {"c1"});
         // Inputs are compared position by position, so the same two tensors in swapped order do
         // not make a duplicate.
         t.L(QYNET_ELTWISE_BINARY, {"y", "x"}, {"c2"});
       }},
      {"output type differs",
       [](RemovalRulesTest& t) {
         t.L(QYNET_ACTIVE, {"x"}, {"c1"});
         t.L(QYNET_ACTIVE, {"x"}, {"c2"})->outs[0]->param.data_type = DTYPE_INT8;
       }},
      {"parameter differs",
       [](RemovalRulesTest& t) {
         t.L(QYNET_ACTIVE, {"x"}, {"c1"});
         t.L(QYNET_ACTIVE, {"x"}, {"c2"})->param.layer_param_u.active_param.active_type = 1;
       }},
      {"tensor arrays",
       [](RemovalRulesTest& t) {
         t.L(QYNET_TENSOR_ARRAY, {"x"}, {"c1"});
         // These two agree in type, input, output description and parameters and still stay, so
         // this layer type is exempt from folding as a whole.
         t.L(QYNET_TENSOR_ARRAY, {"x"}, {"c2"});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g->clear();
    c.build(*this);
    run();
    EXPECT_NE(T("c1"), nullptr);
    ASSERT_NE(T("c2"), nullptr);
    EXPECT_NE(producer("c2"), nullptr);
    EXPECT_EQ(g->layer_num(), 2);
  }
  // A requested output never leaves with a duplicate: the other one folds
  // into its layer instead.
  g->clear();
  g->set_enable_whitelist(true);
  // The listed name is the second of the pair, the one that folds away in the ordinary case above.
  // With the white list on, the choice has to be reversed.
  g->get_output_whitelist().insert("c2");
  L(QYNET_ACTIVE, {"x"}, {"c1"});
  L(QYNET_ACTIVE, {"x"}, {"c2"});
  run();
  ASSERT_NE(T("c2"), nullptr);
  EXPECT_NE(producer("c2"), nullptr);
  EXPECT_EQ(g->layer_num(), 1);
}

TEST_F(RemovalRulesTest, PassThroughLayersDisappear) {
  // This activation and the pool at the end are the only layers that should remain; the seven
  // between them hand their input on unchanged.
  GraphNode* p = L(QYNET_ACTIVE, {"x"}, {"a"});
  L(QYNET_ENTER, {"a"}, {"b"});
  L(QYNET_DROPOUT, {"b"}, {"c"});
  GraphNode* reorg = L(QYNET_REORG, {"c"}, {"d"});
  // The stride has to be 1 for this layer to count as pass-through; the next test keeps one with
  // stride 2.
  reorg->param.layer_param_u.reorg_param.stride = 1;
  L(QYNET_CONCAT, {"d"}, {"e"});
  GraphNode* ss = L(QYNET_STRIDESLICE, {"e"}, {"f"});
  // Fills all eight stride slots, so no slot is left at a value that would look like a real
  // stride.
  for (int i = 0; i < 8; ++i) ss->param.layer_param_u.stride_slice_param.stride[i] = 1;
  GraphNode* up = L(QYNET_UPSAMPLE, {"f"}, {"h"});
  up->param.layer_param_u.upsample_param.size = 1;
  // With one output there is nothing to split, so the layer only renames its input.
  L(QYNET_SPLIT_TF, {"h"}, {"i"});
  L(QYNET_POOL, {"i"}, {"y"});
  run();
  EXPECT_EQ(g->layer_num(), 2);
  EXPECT_EQ(readers("a"), (std::vector<std::string>{"y"}));
  EXPECT_TRUE(alive(p));
}

// The counterpart of the pass-through test: similar layer types, now with settings that change the
// data or with more than one output. The layer count before and after must agree.
TEST_F(RemovalRulesTest, LayersThatComputeSomethingStay) {
  GraphNode* reorg = L(QYNET_REORG, {"x"}, {"a"});
  reorg->param.layer_param_u.reorg_param.stride = 2;
  L(QYNET_SLICE, {"a"}, {"b"});
  GraphNode* ss = L(QYNET_STRIDESLICE, {"b"}, {"c"});
  ss->param.layer_param_u.stride_slice_param.stride[0] = 1;
  // The tensors are {1,4}, so a step of 2 in the second dim skips elements, and one such stride is
  // enough to keep the layer.
  ss->param.layer_param_u.stride_slice_param.stride[1] = 2;
  GraphNode* up = L(QYNET_UPSAMPLE, {"c"}, {"d"});
  up->param.layer_param_u.upsample_param.size = 2;
  L(QYNET_SPLIT_TF, {"d"}, {"e", "f"});
  L(QYNET_POOL3D, {"e"}, {"g"});
  // A net-output upsample whose input feeds others: nothing to rewire.
  GraphNode* up1 = L(QYNET_UPSAMPLE, {"g"}, {"h"});
  up1->param.layer_param_u.upsample_param.size = 1;
  L(QYNET_ACTIVE, {"g"}, {"k"});
  const int before = g->layer_num();
  run();
  EXPECT_EQ(g->layer_num(), before);
}

TEST_F(RemovalRulesTest, IdentityCases) {
  // Net input to nothing: the layer and both tensors go.
  L(QYNET_IDENTITY, {"x"}, {"y"});
  run();
  EXPECT_EQ(g->layer_num(), 0);
  EXPECT_EQ(T("x"), nullptr);
  EXPECT_EQ(T("y"), nullptr);

  // A produced net output: first an OUTPUT marker, then (second pass) the
  // producer writes the output itself.
  g->clear();
  GraphNode* p = L(QYNET_ACTIVE, {"x"}, {"a"});
  GraphNode* id = L(QYNET_IDENTITY, {"a"}, {"y"});
  run();
  // The layer is changed in place, so the pointer taken before the run still refers to it and only
  // its type differs.
  EXPECT_TRUE(id->is(QYNET_OUTPUT));
  run();
  EXPECT_EQ(producer("y"), p);
  EXPECT_EQ(g->layer_num(), 1);

  // The white list is on without that name: removed, the input renamed.
  g->clear();
  g->set_enable_whitelist(true);
  p = L(QYNET_ACTIVE, {"x"}, {"a"});
  L(QYNET_IDENTITY, {"a"}, {"y"});
  run();
  EXPECT_EQ(g->layer_num(), 1);
  // One run is enough here, without the marker step of the previous case. The output name y
  // survives and the former producer of a now writes it.
  EXPECT_EQ(producer("y"), p);
}

TEST_F(RemovalRulesTest, OutputMarkersStayWhereRemovalWouldBreakTheGraph) {
  // Input read by another layer.
  GraphNode* o1 = L(QYNET_OUTPUT, {"a"}, {"y"});
  L(QYNET_ACTIVE, {"a"}, {"b"});
  // Constant input with another reader.
  constant("k");
  GraphNode* o2 = L(QYNET_OUTPUT, {"k"}, {"z"});
  L(QYNET_ACTIVE, {"k"}, {"m"});
  // A DATA layer with two outputs.
  layer_param data(static_cast<layer_type>(5));
  Named outs = {{"d0", neuron({1, 4})}, {"d1", neuron({1, 4})}};
  // The layer is added through the graph directly, with its tensors given as name and description
  // pairs. Type 5 is the number that the rule table lists for DATA.
  GraphNode* d = g->add_layer(data, Named{{"din", neuron({1, 4})}}, outs);
  run();
  EXPECT_TRUE(alive(o1));
  EXPECT_TRUE(alive(o2));
  EXPECT_TRUE(alive(d));

  // A constant read by the marker alone: the output loses its producer.
  g->clear();
  constant("k");
  L(QYNET_OUTPUT, {"k"}, {"z"});
  run();
  EXPECT_EQ(g->layer_num(), 0);
  // The output is still wanted by name, so it outlives its layer, while the constant k has lost
  // its last reader and goes.
  ASSERT_NE(T("z"), nullptr);
  EXPECT_EQ(T("k"), nullptr);
}

TEST_F(RemovalRulesTest, EmptyConcatInputsAreRemoved) {
  // A zero in the shape makes e1 a tensor without elements, which adds nothing to a concat.
  L(QYNET_ACTIVE, {"x1"}, {"e1"}, {0, 4});
  L(QYNET_ACTIVE, {"x2"}, {"full"}, {1, 4});
  L(QYNET_CONCAT, {"e1", "full", "e2"}, {"c"});
  // This tensor has no producer. It came into being as an input of the concat, so its shape is
  // made empty by hand afterwards.
  T("e2")->param.shape[0] = 0;
  run();
  // The empty inputs went with their producer; a single input is left, so
  // the concat went too.
  EXPECT_EQ(T("e1"), nullptr);
  EXPECT_EQ(g->layer_num(), 1);
  // The activation that wrote the only non-empty input now writes c itself, so the net output
  // keeps its name although the concat is gone.
  EXPECT_EQ(readers("x2"), (std::vector<std::string>{"c"}));

  g->clear();
  GraphNode* c = L(QYNET_CONCAT, {"e1", "e2"}, {"c"}, {0, 4});
  run();
  EXPECT_TRUE(alive(c));
  // With every input empty there is no tensor left to stand in for c, so the layer stays as its
  // producer with an empty input list.
  EXPECT_TRUE(c->ins.empty());
}

TEST_F(RemovalRulesTest, PriorBoxOutputsBecomeNeuronsInDynamicCompilation) {
  for (bool dynamic : {false, true}) {
    g->clear();
    g->set_dynamic(dynamic);
    GraphNode* pb = L(QYNET_PRIORBOX, {"x"}, {"boxes"});
    // The output starts as a constant with host data attached. A static compile has to keep both,
    // while a dynamic one has to turn it into an ordinary neuron and drop the data.
    pb->outs[0]->param.tensor_type = QYNET_NEURON_CONST;
    pb->outs[0]->param.host_mem.assign_vector(std::vector<float>{1, 2, 3, 4});
    run();
    EXPECT_EQ(T("boxes")->get_type(), dynamic ? QYNET_NEURON : QYNET_NEURON_CONST);
    EXPECT_EQ(T("boxes")->has_host_data(), !dynamic);
  }
}

TEST_F(RemovalRulesTest, OneWaySplitWithAnotherShapeIsFatal) {
  L(QYNET_SPLIT_TF, {"x"}, {"y"});
  T("y")->param.shape[1] = 5;
  // The exit check runs the filter in a child process, so the graph in this process is untouched
  // and can be changed further for the next check.
  EXPECT_EXIT(net->filter(), ::testing::ExitedWithCode(255), "shape0\\[1\\]=4, shape1\\[1\\]=5");
  T("y")->param.dims = 3;
  // The shapes still differ in dim 1 at this point, yet the message is about the ranks, so the
  // ranks are compared before the single dims.
  EXPECT_EXIT(net->filter(), ::testing::ExitedWithCode(255), "dims0=2, dims1=3");
}

// ---- control flow ----

class ControlFlowRulesTest : public RemovalRulesTest {};

TEST_F(ControlFlowRulesTest, SwitchWithoutReadersIsRemoved) {
  // Condition is the data itself; the data then feeds nothing.
  L(QYNET_ACTIVE, {"x"}, {"d"});
  // The first input of a switch is the data and the second the condition. Output 0 is the false
  // branch and output 1 the true branch, which the tests below rely on.
  L(QYNET_SWITCH, {"d", "d"}, {"f", "t"});
  run();
  // The switch has no reader, and removing it leaves d unread, so the activation that produced d
  // has to go as well.
  EXPECT_EQ(g->layer_num(), 0);
  EXPECT_EQ(T("d"), nullptr);

  // (p, host copy of p) with identity ends: everything goes.
  g->clear();
  L(QYNET_HOST2DEVICE, {"p"}, {"ph"});
  L(QYNET_SWITCH, {"p", "ph"}, {"f", "t"});
  L(QYNET_IDENTITY, {"f"}, {"fe"});
  L(QYNET_IDENTITY, {"t"}, {"te"});
  run();
  EXPECT_EQ(g->layer_num(), 0);
  EXPECT_EQ(T("ph"), nullptr);
  EXPECT_NE(T("p"), nullptr);

  // A condition that another layer still reads stays with its copier.
  g->clear();
  L(QYNET_HOST2DEVICE, {"p"}, {"ph"});
  L(QYNET_SWITCH, {"p", "ph"}, {"f", "t"});
  GraphNode* other = L(QYNET_ACTIVE, {"ph"}, {"o"});
  run();
  // Only the switch goes. The copier has to stay because the activation still reads ph.
  EXPECT_EQ(g->layer_num(), 2);
  EXPECT_EQ(other->ins[0], T("ph"));
  EXPECT_NE(producer("ph"), nullptr);

  // A white-listed branch stays.
  g->clear();
  g->set_enable_whitelist(true);
  g->get_output_whitelist().insert("t");
  GraphNode* sw = L(QYNET_SWITCH, {"d", "d"}, {"f", "t"});
  run();
  // One listed branch keeps the whole switch, even though its other output is neither listed nor
  // read.
  EXPECT_TRUE(alive(sw));
}

TEST_F(ControlFlowRulesTest, DiamondBecomesSelect) {
  struct Case {
    bool false_branch;    // the MERGE reads the switch's output 0
    bool switched_first;  // the switched tensor is the MERGE's input 0
    // The order is condition, value if true, value if false. The switched tensor d therefore comes
    // second when the MERGE reads the true branch and third when it reads the false branch,
    // wherever it stood in the MERGE.
    std::vector<std::string> select_ins;
    // The value the condition is expected to be given as reference data. Only the third case
    // expects 1, which makes the SELECT take its second input, x; with 0 it takes its third.
    float reference;
  };
  const Case cases[] = {
      {false, true, {"c", "d", "x"}, 0.0f},
      {false, false, {"c", "d", "x"}, 0.0f},
      {true, false, {"c", "x", "d"}, 1.0f},
      {true, true, {"c", "x", "d"}, 0.0f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.false_branch) + std::to_string(k.switched_first));
    g->clear();
    L(QYNET_SWITCH, {"d", "c"}, {"f", "t"}, {1, 4});
    // The condition must have exactly one element, so the {1,4} shape it was created with is
    // reduced to {1}.
    T("c")->param.dims = 1;
    T("c")->param.shape[0] = 1;
    const std::string branch = k.false_branch ? "f" : "t";
    std::vector<std::string> ins = {branch, "x"};
    if (!k.switched_first) std::swap(ins[0], ins[1]);
    GraphNode* m = L(QYNET_MERGE, ins, {"y"});
    L(QYNET_ACTIVE, {"y"}, {"z"});
    run();
    // The MERGE node is converted in place, so m remains valid. Together with the activation that
    // reads y it makes up the two layers counted below, and the switch is gone.
    ASSERT_TRUE(m->is(QYNET_SELECT));
    EXPECT_EQ(names_of(m->ins), k.select_ins);
    EXPECT_EQ(m->param.layer_param_u.select_param.s0_is_const, 0);
    EXPECT_EQ(g->layer_num(), 2);
    auto ref = g->get_extra_ref_data().find("c@qyreplace");
    ASSERT_NE(ref, g->get_extra_ref_data().end());
    float v;
    // The reference data is raw memory, so its first four bytes are copied into a float before the
    // comparison.
    std::memcpy(&v, ref->second, 4);
    EXPECT_EQ(v, k.reference);
    EXPECT_EQ(T("c")->param.host_mem.float_data()[0], k.reference);
  }
}

TEST_F(ControlFlowRulesTest, DiamondsThatCannotBecomeSelect) {
  // The other branch is still read.
  L(QYNET_SWITCH, {"d", "c"}, {"f", "t"});
  GraphNode* m = L(QYNET_MERGE, {"t", "x"}, {"y"});
  // This reader needs f, which only the switch provides. The switch cannot be dropped, so the
  // MERGE has to stay too.
  L(QYNET_ACTIVE, {"f"}, {"z"});
  run();
  EXPECT_TRUE(m->is(QYNET_MERGE));

  // A condition of two elements ends the process.
  g->clear();
  L(QYNET_SWITCH, {"d", "c"}, {"f", "t"}, {1, 2});
  // Gives the data another size than the condition, which keeps its two elements from the {1,2}
  // shape and is the tensor the message is about.
  T("d")->param.shape[1] = 4;
  L(QYNET_MERGE, {"t", "x"}, {"y"});
  EXPECT_EXIT(net->filter(), ::testing::ExitedWithCode(255), "switch_cond num:2 should be 1");
}

TEST_F(ControlFlowRulesTest, ConstantLoopIsCut) {
  constant("k");
  // The second input is produced only by the switch added next, and that switch reads y, so the
  // two layers form a loop. The only value that enters it is the constant k, and it passes round
  // unchanged.
  GraphNode* m = L(QYNET_MERGE, {"k", "back"}, {"y"});
  L(QYNET_SWITCH, {"y", "c"}, {"back", "exit"});
  L(QYNET_ACTIVE, {"y"}, {"r1"});
  L(QYNET_POOL, {"exit"}, {"r2"});
  GraphNode* other = L(QYNET_CONV, {"x", "k"}, {"r3"});
  run();
  EXPECT_FALSE(alive(m));
  EXPECT_EQ(T("y"), nullptr);
  // The convolution read k from the start and stays first. The reader of y and the reader of the
  // switch's exit are appended when the loop is cut.
  EXPECT_EQ(readers("k"), (std::vector<std::string>{"r3", "r1", "r2"}));
  EXPECT_EQ(other->ins[1], T("k"));
}

TEST_F(ControlFlowRulesTest, FindPrevSwitchLayer) {
  L(QYNET_ACTIVE, {"x"}, {"a0"});
  for (int i = 0; i < 20; ++i) {
    L(QYNET_ACTIVE, {"a" + std::to_string(i)}, {"a" + std::to_string(i + 1)});
  }
  // A chain of 21 layers without a switch has to end with null, as do a tensor without a producer
  // and a null tensor.
  EXPECT_EQ(find_prev_switch_layer(T("a20")), nullptr);
  EXPECT_EQ(find_prev_switch_layer(T("x")), nullptr);
  EXPECT_EQ(find_prev_switch_layer(nullptr), nullptr);
  // Two switches two levels up, one further up: the lower id of the nearest.
  GraphNode* far = L(QYNET_SWITCH, {"p", "c"}, {"pf", "pt"});
  GraphNode* s1 = L(QYNET_SWITCH, {"q", "c"}, {"qf", "qt"});
  GraphNode* s2 = L(QYNET_SWITCH, {"r", "c"}, {"rf", "rt"});
  L(QYNET_ACTIVE, {"pt"}, {"u"});
  L(QYNET_ELTWISE_BINARY, {"rt", "u"}, {"v1"});
  L(QYNET_ELTWISE_BINARY, {"v1", "qt"}, {"v2"});
  L(QYNET_ACTIVE, {"v2"}, {"w"});
  // Going up from w, the switch s1 is reached through qt beside v1, while s2 lies one level higher
  // behind v1. Distance decides here, not the order of the inputs.
  EXPECT_EQ(find_prev_switch_layer(T("w")), s1);
  EXPECT_EQ(find_prev_switch_layer(T("v1")), s2);
  // The producer of the tensor itself counts as the nearest level.
  EXPECT_EQ(find_prev_switch_layer(T("pt")), far);
  L(QYNET_ELTWISE_BINARY, {"rt", "qt"}, {"v3"});
  L(QYNET_ACTIVE, {"v3"}, {"v4"});
  // Both switches are at the same distance here. Although rt is the first input, s1 is chosen
  // because it was added earlier and has the lower id.
  EXPECT_EQ(find_prev_switch_layer(T("v4")), s1);
}

TEST_F(ControlFlowRulesTest, IdenticalBranchLayersMoveBeforeConstantSwitch) {
  constant("k");
  GraphNode* sw = L(QYNET_SWITCH, {"k", "c"}, {"f", "t"});
  GraphNode* a = L(QYNET_ACTIVE, {"f"}, {"af"});
  L(QYNET_ACTIVE, {"t"}, {"at"});
  L(QYNET_CONST_BINARY, {"af"}, {"bf"});
  L(QYNET_CONST_BINARY, {"at"}, {"bt"});
  // The branches differ from here on, a pool against an LRN, so hoisting has to stop after the two
  // identical pairs.
  L(QYNET_POOL, {"bf"}, {"yf"});
  L(QYNET_LRN, {"bt"}, {"yt"});
  // The rule is called directly, so the other rules cannot change the graph before the checks.
  EXPECT_TRUE(qy_filter_const_data_switch(g, sw));
  EXPECT_EQ(check_links(*g), "");
  // Both pairs now run once, before the switch.
  EXPECT_EQ(a->ins[0], T("k"));
  EXPECT_EQ(producer(sw->ins[0]->name)->get_type(), QYNET_CONST_BINARY);
  // Seven layers become five: one activation and one CONST_BINARY before the switch, then the
  // switch and the two layers that differ.
  EXPECT_EQ(g->layer_num(), 5);
  EXPECT_EQ(T("at"), nullptr);
  EXPECT_EQ(T("yf")->in->ins[0], sw->outs[0]);
  EXPECT_EQ(T("yt")->in->ins[0], sw->outs[1]);
  // A second call finds nothing more to hoist and has to say so, otherwise a caller that repeats
  // the rule until it reports no change would not finish.
  EXPECT_FALSE(qy_filter_const_data_switch(g, sw));
}

TEST_F(ControlFlowRulesTest, ConstantDataReadUnderTheSameCondition) {
  constant("k");
  GraphNode* s = L(QYNET_SWITCH, {"d", "c"}, {"df", "dt"});
  GraphNode* ks = L(QYNET_SWITCH, {"k", "c"}, {"kf", "kt"});
  L(QYNET_ACTIVE, {"dt"}, {"e"});
  // The other input e already depends on the true branch of c. The constant k has the same value
  // on either branch, so this layer can read it directly and its switch is not needed.
  GraphNode* n = L(QYNET_ELTWISE_BINARY, {"kt", "e"}, {"y"});
  run();
  EXPECT_FALSE(alive(ks));
  EXPECT_TRUE(alive(s));
  EXPECT_EQ(names_of(n->ins), (std::vector<std::string>{"k", "e"}));
}

TEST_F(ControlFlowRulesTest, NestedConditionalsOnOneConditionAreJoined) {
  // switch(x, c) -> (a0, a1) -> merge M -> body -> switch(q, c) -> (z0, z1)
  L(QYNET_SWITCH, {"x", "c"}, {"sf", "st"});
  L(QYNET_ACTIVE, {"sf"}, {"a0"});
  L(QYNET_POOL, {"st"}, {"a1"});
  GraphNode* m = L(QYNET_MERGE, {"a0", "a1"}, {"o"});
  GraphNode* b1 = L(QYNET_CONV, {"o", "w"}, {"b"});
  // A setting outside the type-specific parameters, checked again on the copied layer to show that
  // the whole record is carried over.
  b1->param.if_relu = 1;
  T("w")->param.tensor_type = QYNET_COEFF;
  L(QYNET_LRN, {"b"}, {"q"});
  // The second switch tests the same c as the first, so the branch taken here is already known
  // inside each branch of the first one.
  L(QYNET_SWITCH, {"q", "c"}, {"qf", "qt"});
  GraphNode* z0 = L(QYNET_ACTIVE, {"qf"}, {"z0"});
  GraphNode* z1 = L(QYNET_ACTIVE, {"qt"}, {"z1"});
  z1->param.layer_param_u.active_param.active_type = 1;
  EXPECT_TRUE(qy_filter_merge_to_switch(g, m));
  EXPECT_EQ(check_links(*g), "");
  EXPECT_FALSE(alive(m));
  EXPECT_EQ(T("o"), nullptr);
  // The false branch runs the body, the true branch its copy.
  EXPECT_EQ(z0->ins[0], T("q"));
  // The body now exists twice, and the tensors of the second version carry the suffix
  // @copy_layers. Each final reader takes the result of its own branch without a switch in
  // between.
  EXPECT_EQ(z1->ins[0], T("q@copy_layers"));
  GraphNode* copy = producer("b@copy_layers");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->ins[0], T("a1"));
  EXPECT_EQ(copy->param.if_relu, 1);
  EXPECT_EQ(b1->ins[0], T("a0"));
  // The true branch now runs on a path of its own, and its result z1 is marked to be left out of
  // tensor comparison, while z0 on the original path is still compared.
  EXPECT_TRUE(g->is_tensor_compare_ignored(T("z1")->id));
  EXPECT_FALSE(g->is_tensor_compare_ignored(T("z0")->id));
  EXPECT_EQ(g->find_layer([](GraphNode* l) { return l->is(QYNET_SWITCH); })->outs[0]->name, "sf");
  // The count stays at nine: the MERGE and the inner switch are gone, and the copies of the
  // convolution and the LRN have taken their place.
  EXPECT_EQ(g->layer_num(), 9);
}

TEST_F(ControlFlowRulesTest, DeviceToHostOfAConstantBecomesShapeConst) {
  // Four different values, so that the checks of single elements below also notice data that was
  // shifted or reordered.
  g->add_tensor("k", coeff({1, 4}, {1, 2, 3, 4}));
  GraphNode* d = L(QYNET_DEVICE2HOST, {"k"}, {"h"});
  T("h")->param.tensor_type = QYNET_NEURON_SHAPE;
  GraphNode* other = L(QYNET_ACTIVE, {"k"}, {"r"});
  EXPECT_TRUE(qy_filter_device2host(g, d));
  EXPECT_EQ(check_links(*g), "");
  EXPECT_TRUE(d->is(QYNET_SHAPE_CONST));
  // The converted layer gets a constant input of its own. k is still read by the other activation
  // and must keep its coefficient type, so it cannot be turned into a shape tensor itself.
  EXPECT_EQ(d->ins[0]->name, "h_in");
  EXPECT_EQ(other->ins[0], T("k"));
  EXPECT_EQ(T("k")->get_type(), QYNET_COEFF);
  EXPECT_TRUE(T("h")->is_const());
  // The constant's data has to be present at the output as well as at the new input, since h now
  // counts as a constant.
  EXPECT_EQ(T("h")->param.host_mem.float_data()[3], 4.0f);
  EXPECT_EQ(T("h_in")->param.host_mem.float_data()[2], 3.0f);
}

}  // namespace
