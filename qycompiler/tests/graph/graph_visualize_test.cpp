// DOT drawing: the whole document through the stream form, subnet and group
// clusters, partial drawings, omitted constants, host text of every element
// type, escaping of names, and acceptance by Graphviz's own parser.
#include "graph/graph_visualize.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "backend_test_util.h"
#include "graph/qycompiler_net_graph.h"
#include "graph_test_layer.h"
#include "optimizer/layer_group/qycompiler_lg_pass.h"
#include "qycompiler_if.h"
#include "subnets/qycompiler_subnet.h"
#include "test_util.h"

using namespace qycompiler;
using namespace qytest;

namespace {

// The tests build a small graph, draw it to a string or a file and compare the DOT text, mostly
// character by character. Layer, tensor and subnet ids are part of that text, so SetUp brings the
// graph and the subnet counter back to zero, and objects must be created in a fixed order. The
// text is also given to Graphviz where it is installed, which catches syntax errors that a
// comparison of strings would miss.
class GraphVisualizeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g.clear();
    obj = install_test_layers(&g);
    qycompiler_subnet::reset_id();
  }
  void TearDown() override { qycompiler_layer::qycompiler_layers_.clear(); }

  // The worked example: RELU (layer 2) reads net input 1 and writes 3,
  // FLATTEN (layer 4) reads 3 and writes 5; throw-away objects align the ids.
  void build_example() {
    GraphEdge* t0 = g.create_edge("t0", neuron({1}));
    GraphNode* l0 = g.create_node(layer_param());
    GraphNode* l1 = g.create_node(layer_param());
    data = g.create_edge("data", neuron({1, 3, 4, 4}));
    relu = g.create_node(layer_param(QYNET_RELU));
    GraphEdge* t2 = g.create_edge("t2", neuron({1}));
    relu_out = g.create_edge("relu_out", neuron({1, 3, 4, 4}));
    GraphNode* l3 = g.create_node(layer_param());
    flatten = g.create_node(layer_param(QYNET_FLATTEN));
    GraphEdge* t4 = g.create_edge("t4", neuron({1}));
    out = g.create_edge("out", neuron({1, 48}));
    for (GraphEdge* t : {t0, t2, t4}) g.release_edge(t);
    for (GraphNode* l : {l0, l1, l3}) g.release_node(l);
    relu->add_input(data);
    relu->add_output(relu_out);
    flatten->add_input(relu_out);
    flatten->add_output(out);
  }

  // Returns the drawing as a string. The callback writes the subnet clusters, which land between
  // the head and the first layer. It holds the subnets by reference, which works because it is
  // called before export_graph returns.
  std::string draw(const LayerSet& layers,
                   std::vector<std::shared_ptr<qycompiler_subnet>> subnets = {}) {
    std::ostringstream os;
    export_graph(layers, os, false,
                 [&subnets](std::ostream& o) { write_subnet_clusters(o, subnets); });
    return os.str();
  }

  // A file that cannot be opened reads as an empty string, so callers see missing and empty files
  // alike.
  static std::string read_file(const std::string& path) {
    std::ifstream f(path);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }

  // Graphviz's parser must accept the text whenever it is installed.
  static void expect_dot_accepts(const std::string& text) {
    if (std::system("command -v dot >/dev/null 2>&1") != 0) return;
    const std::string dir = make_temp_dir();
    // The temporary stream closes at the end of this statement, so the text is completely on disk
    // before dot reads it.
    std::ofstream(dir + "/g.dot") << text;
    const std::string cmd = "dot -Tsvg " + dir + "/g.dot -o " + dir + "/g.svg 2>" + dir + "/err";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << read_file(dir + "/err") << "\n" << text;
  }

  Graph g;
  std::shared_ptr<TestLayer> obj;
  // These stay null unless the test calls build_example().
  GraphEdge *data = nullptr, *relu_out = nullptr, *out = nullptr;
  GraphNode *relu = nullptr, *flatten = nullptr;
};

// A layer is a record with its inputs on top, its name in the middle and its outputs below; <T1>
// names a port that the edges attach to. T1 has a node of its own because no drawn layer produces
// it. T3 runs from the lower side of L2 to the upper side of L4. T5 has no consumer and so appears
// just inside L4. The head is left out so that clusters can be put in front.
const char* const kExampleBody =
    "L2 [label=\"{{<T1> T1:N,F32\\n[1,3,4,4]}|L2:RELU|{<T3> T3:N,F32\\n[1,3,4,4]}}\" "
    "tooltip=\"RELU&#10;IN:&#10;  data&#10;OUT:&#10;  relu_out&#10;\"];\n"
    "L4 [label=\"{{<T3> T3:N,F32\\n[1,3,4,4]}|L4:FLATTEN|{<T5> T5:N,F32\\n[1,48]}}\" "
    "tooltip=\"FLATTEN&#10;IN:&#10;  relu_out&#10;OUT:&#10;  out&#10;\"];\n"
    "T1 [label=\"T1:N,F32\\n[1,3,4,4]\"];\n"
    "T1->L2:T1:n [tooltip=\"data&#10;T1->L2&#10;\"];\n"
    "L2:T3:s->L4:T3:n [tooltip=\"relu_out&#10;L2:T3:s->L4&#10;\"];\n"
    "}";

// The whole text is compared, so the order counts too: layers first, then tensor nodes, then
// edges.
TEST_F(GraphVisualizeTest, WorkedExampleThroughTheStream) {
  build_example();
  const std::string text = draw(LayerSet{relu, flatten});
  EXPECT_EQ(text, std::string("digraph g {\nnode [shape=record];\n") + kExampleBody);
  expect_dot_accepts(text);
}

TEST_F(GraphVisualizeTest, EmptySetGivesTheHeadAndTheBrace) {
  EXPECT_EQ(draw(LayerSet{}), "digraph g {\nnode [shape=record];\n}");
}

// Clusters only list layers by name; their labels follow later in the body, which is the same as
// without clusters. The group sits inside its subnet and repeats the layers.
TEST_F(GraphVisualizeTest, SubnetAndGroupClusters) {
  build_example();
  auto cmd = std::make_shared<qycompiler_subnet>(
      nullptr, SUBNET_CMD, std::vector<GraphNode*>{relu, flatten}, std::vector<GraphEdge*>{},
      std::vector<GraphEdge*>{});
  LgInfo group;
  // Layer ids, not positions: 2 and 4 are the ids that build_example() gives to RELU and FLATTEN.
  group.ids = {2, 4};
  cmd->get_pass_ir()->layer_groups.push_back(group);
  const std::string text = draw(LayerSet{relu, flatten}, {cmd});
  EXPECT_EQ(text, std::string("digraph g {\nnode [shape=record];\n"
                              "subgraph cluster_subnet_0{\n"
                              "    label=\"subnet_0(TPU_CMD)\";\n"
                              "    color=blue\n"
                              "    L2;\n"
                              "    L4;\n"
                              "    subgraph cluster_layer_group_0{\n"
                              "        label=\"group_0\";\n"
                              "        style=filled;\n"
                              "        color=lightgrey;\n"
                              "        L2;\n"
                              "        L4;\n"
                              "    }\n"
                              "}\n") +
                      kExampleBody);
  expect_dot_accepts(text);
}

// The three kinds that run layers get a label and a colour. Merge and switch subnets have neither,
// so their layer list follows the opening brace directly.
TEST_F(GraphVisualizeTest, ClusterHeadsByKind) {
  build_example();
  struct Case {
    SUBNET_TYPE_T kind;
    std::string head;
  };
  const std::vector<Case> cases = {
      {SUBNET_CMD, "    label=\"subnet_0(TPU_CMD)\";\n    color=blue\n"},
      {SUBNET_IR, "    label=\"subnet_0(TPU_IR)\";\n    color=green\n"},
      {SUBNET_CPU, "    label=\"subnet_0(CPU)\";\n    color=red\n"},
      {SUBNET_MERGE, ""},
      {SUBNET_SWITCH, ""},
  };
  for (const Case& c : cases) {
    // Subnet numbers come from a counter shared by all subnets. Without this reset the second case
    // would start at subnet_2 and the expected names would not be found.
    qycompiler_subnet::reset_id();
    auto a =
        std::make_shared<qycompiler_subnet>(nullptr, c.kind, std::vector<GraphNode*>{relu},
                                            std::vector<GraphEdge*>{}, std::vector<GraphEdge*>{});
    auto b =
        std::make_shared<qycompiler_subnet>(nullptr, SUBNET_MERGE, std::vector<GraphNode*>{flatten},
                                            std::vector<GraphEdge*>{}, std::vector<GraphEdge*>{});
    LgInfo group;
    group.ids = {2};
    a->get_pass_ir()->layer_groups.push_back(group);
    group.ids = {4};
    b->get_pass_ir()->layer_groups.push_back(group);
    const std::string text = draw(LayerSet{relu, flatten}, {a, b});
    // The opening line, the head and the first layer are searched as one piece, so an empty head
    // proves that nothing is printed in its place.
    const std::string want = "node [shape=record];\nsubgraph cluster_subnet_0{\n" + c.head +
                             "    L2;\n    subgraph cluster_layer_group_0{\n";
    EXPECT_NE(text.find(want), std::string::npos) << c.kind << "\n" << text;
    // Group numbering restarts in every subnet.
    EXPECT_NE(
        text.find("subgraph cluster_subnet_1{\n    L4;\n    subgraph cluster_layer_group_0{\n"),
        std::string::npos)
        << text;
    expect_dot_accepts(text);
  }
}

TEST_F(GraphVisualizeTest, PathFormsTruncateAndTolerateBadPaths) {
  build_example();
  const std::string dir = make_temp_dir();
  const std::string path = dir + "/g.dot";
  // The old content is longer than the drawing. If the file were overwritten without being cut
  // first, dots would remain behind the closing brace.
  std::ofstream(path) << std::string(4000, '.');
  export_graph(LayerSet{relu, flatten}, path.c_str(), false, {});
  EXPECT_EQ(read_file(path), std::string("digraph g {\nnode [shape=record];\n") + kExampleBody);
  // An unopenable path writes nothing and returns normally.
  export_graph(LayerSet{relu}, (dir + "/missing/g.dot").c_str(), false, {});
  export_graph_partial(relu, (dir + "/missing/p.dot").c_str(), 1, 1, false);
}

// A chain a -> b -> c -> d with a side branch b -> e.
TEST_F(GraphVisualizeTest, PartialDrawingWalksTheBand) {
  GraphNode* a = add(g, QYNET_RELU, {"x"}, {"ya"});
  GraphNode* b = add(g, QYNET_RELU, {"ya"}, {"yb"});
  GraphNode* c = add(g, QYNET_RELU, {"yb"}, {"yc"});
  GraphNode* d = add(g, QYNET_RELU, {"yc"}, {"yd"});
  GraphNode* e = add(g, QYNET_RELU, {"yb"}, {"ye"});
  // Finds the layers that have a label line of their own. A layer outside the band can still
  // appear as the end of an edge, and that must not count as drawn.
  auto ids_in = [&](const std::string& text) {
    std::vector<int> ids;
    for (GraphNode* l : {a, b, c, d, e}) {
      if (text.find("\nL" + std::to_string(l->id) + " [label=") != std::string::npos) {
        ids.push_back(l->id);
      }
    }
    return ids;
  };
  struct Case {
    GraphNode* start;
    int up, down;
    std::vector<GraphNode*> want;
  };
  const std::vector<Case> cases = {
      {c, 0, 0, {c}},    {c, 1, 0, {b, c, e}},  // up to b, then down again to its other consumer
      {c, 0, 1, {c, d}}, {c, 2, 0, {a, b, c, e}}, {b, 1, 2, {a, b, c, d, e}}, {a, 0, 1, {a, b}},
  };
  const std::string dir = make_temp_dir();
  for (const Case& k : cases) {
    const std::string path = dir + "/p.dot";
    export_graph_partial(k.start, path.c_str(), k.up, k.down, false);
    const std::string text = read_file(path);
    std::vector<int> want;
    for (GraphNode* l : k.want) want.push_back(l->id);
    // ids_in reports in order of creation, which is also the order of the ids, so the expected
    // list is sorted to match.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(ids_in(text), want) << text;
    expect_dot_accepts(text);
  }
  // Tensors crossing the border join portless layer nodes.
  export_graph_partial(c, (dir + "/p.dot").c_str(), 0, 0, false);
  const std::string text = read_file(dir + "/p.dot");
  const std::string bid = std::to_string(b->id), cid = std::to_string(c->id),
                    did = std::to_string(d->id);
  // yb enters c from b and yc leaves it towards d. With no steps up or down, both b and d lie
  // outside the drawing.
  const std::string yb = std::to_string(c->ins[0]->id), yc = std::to_string(c->outs[0]->id);
  // b has no record here and thus no port to attach to, so the edge starts at the bare layer name
  // and just the end at c names a port.
  EXPECT_NE(text.find("L" + bid + "->L" + cid + ":T" + yb + ":n [tooltip=\"yb&#10;L" + bid + "->L" +
                      cid + "&#10;\"];\n"),
            std::string::npos)
      << text;
  // The mirror case: the port is on c, where the edge starts, and d is the bare name.
  EXPECT_NE(text.find("L" + cid + ":T" + yc + ":s->L" + did + " [tooltip=\"yc&#10;L" + cid + ":T" +
                      yc + ":s->L" + did + "&#10;\"];\n"),
            std::string::npos)
      << text;
}

// A constant read just by a coefficient-to-neuron layer gets no node and no edge, which keeps the
// drawing small. It can still be found as a port in the layer's own record.
TEST_F(GraphVisualizeTest, ConstantsOfCoeffToNeuronAreOmittedOnlyWhenAlone) {
  GraphEdge* w = g.create_edge("w", coeff({2}, {1.5f, 2.5f}));
  GraphNode* c2n = g.create_node(layer_param(QYNET_COEFF2NEURON));
  c2n->add_input(w);
  c2n->add_output(g.create_edge("n", neuron({2})));
  const std::string wid = "T" + std::to_string(w->id);
  std::string text = draw(LayerSet{c2n});
  EXPECT_EQ(text.find(wid + " [label="), std::string::npos) << text;
  EXPECT_EQ(text.find(wid + "->"), std::string::npos) << text;
  EXPECT_NE(text.find("{<" + wid + "> " + wid + ":C,F32\\n[2]}"), std::string::npos) << text;

  // A second reader of another type brings the constant back as a node, now with edges to both
  // readers, the coefficient-to-neuron layer included.
  GraphNode* add_layer = g.create_node(layer_param(QYNET_ELTWISE));
  add_layer->add_input(w);
  add_layer->add_output(g.create_edge("s", neuron({2})));
  text = draw(LayerSet{c2n, add_layer});
  EXPECT_NE(text.find(wid + " [label=\"" + wid + ":C,F32\\n[2]\"];\n"), std::string::npos) << text;
  const std::string l1 = "L" + std::to_string(c2n->id), l2 = "L" + std::to_string(add_layer->id);
  // The edge's tooltip holds the tensor name, the two ends and, for a tensor with host data, its
  // values.
  EXPECT_NE(text.find(wid + "->" + l1 + ":" + wid + ":n [tooltip=\"w&#10;" + wid + "->" + l1 +
                      "&#10;<1.5 2.5>\"];\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(wid + "->" + l2 + ":" + wid + ":n [tooltip=\"w&#10;" + wid + "->" + l2 +
                      "&#10;<1.5 2.5>\"];\n"),
            std::string::npos)
      << text;
  expect_dot_accepts(text);
}

// Host text per element type; float forms from numpy/printf("%g"), 16-bit
// floats from their bit patterns.
TEST_F(GraphVisualizeTest, HostTextOfEveryType) {
  struct Case {
    DATA_TYPE_T dtype;
    std::vector<uint8_t> bytes;  // little-endian raw elements
    int count;
    std::string want;
  };
  // Cuts each value into its lowest width bytes, low byte first: 0x3555 with width 2 becomes 55
  // 35. Higher bytes are dropped, so the value must fit the width.
  auto le = [](std::initializer_list<uint32_t> v, int width) {
    std::vector<uint8_t> b;
    for (uint32_t x : v) {
      for (int i = 0; i < width; ++i) b.push_back(static_cast<uint8_t>(x >> (8 * i)));
    }
    return b;
  };
  // Copies the floats' own bytes, so the case table can hold floats and raw bit patterns in one
  // form.
  auto floats = [](std::vector<float> v) {
    std::vector<uint8_t> b(v.size() * 4);
    std::memcpy(b.data(), v.data(), b.size());
    return b;
  };
  const std::vector<Case> cases = {
      // 0..9 divided by 3 in float32: numpy '%g'
      {DTYPE_FP32, floats({0, 1.f / 3, 2.f / 3, 1, 4.f / 3, 5.f / 3, 2, 7.f / 3, 8.f / 3, 3}), 10,
       "<0 0.333333 0.666667 1 1.33333 1.66667 2 2.33333...>"},
      {DTYPE_FP32, floats({0, 1, 2, 3, 4, 5, 6, 7}), 8, "<0 1 2 3 4 5 6 7>"},
      {DTYPE_FP32, floats({0, 1, 2, 3, 4, 5, 6, 7, 8}), 9, "<0 1 2 3 4 5 6 7...>"},
      // numpy float16 of 0x3555, 0xC500, 0x7BFF
      {DTYPE_FP16, le({0x3555, 0xC500, 0x7BFF}, 2), 3, "<0.333252 -5 65504>"},
      // bf16 0x3EAB, 0xC2F7, 0x4049 as the high half of a float32
      {DTYPE_BFP16, le({0x3EAB, 0xC2F7, 0x4049}, 2), 3, "<0.333984 -123.5 3.14062>"},
      {DTYPE_INT8, le({1, 2, 0xFD}, 1), 3, "<   1    2   -3>"},
      {DTYPE_UINT8, le({1, 200, 0xFD}, 1), 3, "<   1  200  253>"},
      {DTYPE_INT16, le({1, 0xFFFE}, 2), 2, "<1 -2>"},
      {DTYPE_UINT16, le({1, 0xFFFE}, 2), 2, "<1 65534>"},
      {DTYPE_INT32, le({1, 2, 3}, 4), 3, "<1 2 3>"},
      {DTYPE_UINT32, le({1, 0xFFFFFFFF}, 4), 2, "<1 4294967295>"},
  };
  for (const Case& c : cases) {
    // The graph is reused for all cases; clearing it keeps the tensor and layer of the previous
    // case out of this one.
    g.clear();
    GraphEdge* t = g.create_edge("k", tp(QYNET_COEFF, c.dtype, {c.count}));
    t->param.host_mem.raw_assign(c.bytes.data(), c.count, c.dtype);
    // An elementwise layer is used because a coefficient-to-neuron layer would hide a constant
    // that nothing else reads, and the edge with the host text along with it.
    GraphNode* l = g.create_node(layer_param(QYNET_ELTWISE));
    l->add_input(t);
    const std::string text = draw(LayerSet{l});
    // The line break in front and the closing quote behind pin down the whole value list, so extra
    // values on either side would fail.
    const std::string want = "&#10;" + c.want + "\"];\n";
    EXPECT_NE(text.find(want), std::string::npos) << c.dtype << " " << c.want << "\n" << text;
    expect_dot_accepts(text);
  }
}

// Host data recorded as bytes but shown as 32-bit values: only the elements
// the buffer holds are read.
TEST_F(GraphVisualizeTest, HostTextStaysInsideTheBuffer) {
  GraphEdge* t = g.create_edge("k", tp(QYNET_COEFF, DTYPE_INT32, {6}));
  const std::vector<uint8_t> bytes = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0};
  t->param.host_mem.raw_assign(bytes.data(), 10, DTYPE_UINT8);
  GraphNode* l = g.create_node(layer_param(QYNET_ELTWISE));
  l->add_input(t);
  const std::string text = draw(LayerSet{l});
  EXPECT_NE(text.find("&#10;<1 2...>\"];\n"), std::string::npos) << text;
}

// Quotes and backslashes get a backslash in front, since a bare quote would end the tooltip early
// and turn the rest of the name into DOT syntax. Braces, bars and angle brackets stay as they are:
// they have a meaning in record labels but not in tooltips.
TEST_F(GraphVisualizeTest, UserNamesAreEscaped) {
  struct Case {
    std::string name, tooltip_form;
  };
  const std::vector<Case> cases = {
      {"plain_name", "plain_name"},           {"a\"b", "a\\\"b"},       {"a\\b", "a\\\\b"},
      {"x\"];evil=\"1", "x\\\"];evil=\\\"1"}, {"{a|b<c>}", "{a|b<c>}"},
  };
  for (const Case& c : cases) {
    g.clear();
    GraphEdge* in = g.create_edge(c.name, neuron({1}));
    GraphNode* l = g.create_node(layer_param(QYNET_RELU));
    l->add_input(in);
    const std::string text = draw(LayerSet{l});
    // The name appears twice, in the layer's list of inputs and in the tooltip of the edge, and
    // both places must be escaped.
    EXPECT_NE(text.find("IN:&#10;  " + c.tooltip_form + "&#10;"), std::string::npos) << text;
    EXPECT_NE(text.find("[tooltip=\"" + c.tooltip_form + "&#10;"), std::string::npos) << text;
    expect_dot_accepts(text);
  }
}

// The record has no input part and an empty output part after the bar. The flag would add {QYLANG}
// to the layer's display name, but the drawing shows plain RELU in label and tooltip; braces in a
// record label would be read as structure.
TEST_F(GraphVisualizeTest, LayerWithoutPortsAndTaggedNames) {
  layer_param p(QYNET_RELU);
  p.qylang_flag = 1;
  GraphNode* l = g.create_node(p);
  const std::string id = std::to_string(l->id);
  EXPECT_EQ(draw(LayerSet{l}), "digraph g {\nnode [shape=record];\nL" + id + " [label=\"{L" + id +
                                   ":RELU|}\" tooltip=\"RELU&#10;IN:&#10;OUT:&#10;\"];\n}");
}

TEST_F(GraphVisualizeTest, StoreModeOnlyWithTheSwitch) {
  // The chip is asked for further down through TPUInfo::current(), so one must exist; it is made
  // here if no earlier code in the process has done so.
  if (TPUInfo::sta_qytpu_ptr == nullptr) new TPUInfo("QY7104X");
  build_example();
  data->param.global_store_mode = static_cast<decltype(data->param.global_store_mode)>(2);
  std::ostringstream on, off;
  export_graph(LayerSet{relu}, on, true, {});
  export_graph(LayerSet{relu}, off, false, {});
  // The tag is expected on this architecture alone. On another one the same comparison demands
  // that it is missing, so the test holds for either chip.
  const bool qy7104 = TPUInfo::current().get_qytpu_arch() == QY7104;
  EXPECT_EQ(on.str().find("T1:N,F32,4N\\n[1,3,4,4]") != std::string::npos, qy7104) << on.str();
  EXPECT_NE(off.str().find("T1:N,F32\\n[1,3,4,4]"), std::string::npos) << off.str();
}

}  // namespace

namespace {

// The compile-time drawings are written to the working directory only when
// QYCOMPILER_EXPORT_GRAPH starts with 1, T or t. Runs in a child process so
// the directory and the environment of the test binary stay unchanged;
// 0: drawn with both clusters, 1: drawn without them, 2: not drawn.
int draw_final_dot(const char* value, const std::string& dir) {
  if (TPUInfo::sta_qytpu_ptr == nullptr) new TPUInfo("QY7104X");
  NetGraph net;
  Graph* g = net.get_basic_graph();
  GraphNode* a = add(*g, QYNET_RELU, {"x"}, {"y"});
  GraphNode* b = add(*g, QYNET_RELU, {"y"}, {"z"});
  // The search below expects subnet_0 and subnet_1, so the counter must start at 0 right before
  // the two subnets are made.
  qycompiler_subnet::reset_id();
  const std::vector<GraphEdge*> none;
  std::vector<std::shared_ptr<qycompiler_subnet>> subnets = {
      std::make_shared<qycompiler_subnet>(nullptr, SUBNET_CMD, std::vector<GraphNode*>{a}, none,
                                          none),
      std::make_shared<qycompiler_subnet>(nullptr, SUBNET_CPU, std::vector<GraphNode*>{b}, none,
                                          none)};
  // Null removes the variable, while an empty string sets it to nothing. The two are separate
  // cases, and removing it also covers a value inherited from the caller's shell.
  if (value != nullptr) {
    setenv("QYCOMPILER_EXPORT_GRAPH", value, 1);
  } else {
    unsetenv("QYCOMPILER_EXPORT_GRAPH");
  }
  if (chdir(dir.c_str()) != 0) return 3;
  net.export_entire_graph("final.dot", false, subnets);
  std::ifstream f("final.dot");
  if (!f.good()) return 2;
  const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // Both headings must be there, so a drawing with just one of the two clusters counts as drawn
  // without them.
  const bool clusters =
      text.find("subgraph cluster_subnet_0{\n    label=\"subnet_0(TPU_CMD)\";\n") !=
          std::string::npos &&
      text.find("subgraph cluster_subnet_1{\n    label=\"subnet_1(CPU)\";\n") != std::string::npos;
  return clusters ? 0 : 1;
}

// Only the first character decides, so "true" works like "T". The value is set in a child process
// of its own for each case, and no case sees the setting of another.
TEST(ExportEntireGraph, EnvironmentSwitchAndSubnetClusters) {
  struct Case {
    const char* value;  // nullptr: unset
    bool written;
  };
  const std::vector<Case> cases = {{"1", true}, {"T", true},  {"true", true},  {"0", false},
                                   {"", false}, {"F", false}, {nullptr, false}};
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Case& c : cases) {
    // A fresh folder per case matters: a final.dot left by an earlier case would make a case that
    // writes nothing look as if it had drawn.
    const std::string dir = make_temp_dir();
    EXPECT_EXIT(exit(draw_final_dot(c.value, dir)), ::testing::ExitedWithCode(c.written ? 0 : 2),
                "")
        << (c.value != nullptr ? c.value : "(unset)");
  }
}

}  // namespace

namespace {

// The drawings of a compile through the flat interface, with pad and
// transpose layers listing their parameters, are accepted by Graphviz.
TEST(ExportEntireGraph, CompiledNetDrawingsAreAcceptedByDot) {
  if (std::system("command -v dot >/dev/null 2>&1") != 0) GTEST_SKIP() << "no Graphviz";
  // Everything runs in the child, which makes its own folder.
  QY_IN_CHILD(false, {
    const std::string dir = make_temp_dir();
    ASSERT_FALSE(dir.empty());
    setenv("CMODEL_GLOBAL_MEM_SIZE", "0x20000000", 1);
    setenv("QYCOMPILER_EXPORT_GRAPH", "1", 1);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    keep_code_generation_empty();
    void* h = create_qycompiler_dir("QY7104X", dir.c_str());
    const int in[4] = {1, 2, 3, 4}, padded[4] = {1, 2, 5, 7};
    const int pairs[4] = {1, 1, 2, 1};
    add_pad_layer(h, in, 4, "x", padded, 4, -1.5f, "p", pairs, 2, 0);
    const int order[4] = {0, 2, 3, 1};
    add_transpose_layer(h, "p", "t", padded, order, 4);
    ::testing::internal::CaptureStdout();
    __qycompile(h, "drawn");
    ::testing::internal::GetCapturedStdout();
    // Written with the compile's other files: read in its fresh folder,
    // which a compiler deleted without a stored model removes.
    const std::string drawn = qycompiler_staged_folder(dir.c_str());
    auto read = [](const std::string& path) {
      // As a missing file reads as empty, the check for empty text below also catches a drawing
      // that was not written.
      std::ifstream f(path);
      return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    };
    for (const char* name : {"before.dot", "after.dot", "final.dot"}) {
      const std::string path = drawn + "/" + name;
      EXPECT_FALSE(read(path).empty()) << name;
      // The error file is overwritten for each drawing, so the message printed on failure belongs
      // to the drawing just parsed.
      const std::string cmd = "dot -Tsvg " + path + " -o " + path + ".svg 2>" + dir + "/err";
      const int status = std::system(cmd.c_str());
      EXPECT_EQ(status, 0) << name << ": " << read(dir + "/err");
    }
    const std::string before = read(drawn + "/before.dot");
    EXPECT_NE(before.find("paddings = [[0 0],[0 0],[1 1],[2 1],]"), std::string::npos) << before;
    EXPECT_NE(before.find("pad_val = -1.500000"), std::string::npos);
    EXPECT_NE(read(drawn + "/final.dot").find("order = ["), std::string::npos);
    delete_qycompiler(h);
  });
}

}  // namespace
