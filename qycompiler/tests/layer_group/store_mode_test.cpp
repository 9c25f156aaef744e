// Global store modes on the QY7104: hand-built graphs whose layers answer the
// store-mode query as each case chooses, checked against hand-derived layouts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "coeff_arrange/coeff_arranger.h"
#include "coeff_arrange_fixture.h"
#include "graph/qycompiler_net_graph.h"
#include "graph_pass_fixture.h"
#include "graph_test_layer.h"
#include "optimizer/layer_group/qycompiler_store_mode.h"
#include "subnets/qycompiler_subnet_cpu.h"
#include "test_util.h"

namespace qytest {
namespace {

// {in_support, out_support, out_follow}
struct Answer {
  int in, out, follow;
};

class StoreModeLayer : public TestLayer {
 public:
  std::map<int, Answer> answers;  // by layer id; others answer {0, 0, 0}
  void get_fix8b_store_mode_info(int id, fix8b_store_mode_layer_info_t* info) override {
    auto it = answers.find(id);
    const Answer a = it != answers.end() ? it->second : Answer{0, 0, 0};
    info->info0 = a.in;
    info->info1 = a.out;
    info->info2 = a.follow;
  }
};

// One layer of a case: inputs and outputs by name, and its answer.
struct L {
  std::vector<std::string> ins, outs;
  Answer answer;
  layer_type type = QYNET_ACTIVE;
};

struct Case {
  const char* name;
  std::map<std::string, tensor_param> tensors;  // tensors that are not INT8 neurons
  std::vector<L> layers;
  std::map<std::string, STORE_MODE_T> expect;
};

tensor_param t8() { return tp(QYNET_NEURON, DTYPE_INT8, {4, 8}); }

class StoreModeWorld {
 public:
  explicit StoreModeWorld(const Case& c) {
    use_chip("QY7104");
    net = std::make_unique<NetGraph>();
    Graph* g = net->get_basic_graph();
    layer = std::make_shared<StoreModeLayer>();
    layer->graph = g;
    qycompiler_layer::qycompiler_layers_.assign(LAYER_UNKNOWN + 1, layer);
    std::vector<GraphNode*> nodes;
    for (const L& l : c.layers) {
      Named in, out;
      auto desc = [&](const std::string& n) {
        auto it = c.tensors.find(n);
        return it != c.tensors.end() ? it->second : t8();
      };
      for (auto& n : l.ins) in.emplace_back(n, desc(n));
      for (auto& n : l.outs) out.emplace_back(n, desc(n));
      layer_param p(l.type);
      GraphNode* node = g->add_layer(p, in, out);
      layer->answers[node->get_id()] = l.answer;
      nodes.push_back(node);
    }
    subnets.push_back(std::make_shared<qycompiler_subnet_cpu>(
        nullptr, std::vector<GraphNode*>(nodes.begin(), nodes.begin() + nodes.size() / 2),
        std::vector<GraphEdge*>{}, std::vector<GraphEdge*>{}));
    subnets.push_back(std::make_shared<qycompiler_subnet_cpu>(
        nullptr, std::vector<GraphNode*>(nodes.begin() + nodes.size() / 2, nodes.end()),
        std::vector<GraphEdge*>{}, std::vector<GraphEdge*>{}));
    // As in a compile, the chip's arranger (if any) has arranged this graph
    // last; its arranged set must not point into an earlier graph.
    if (hasCoeffArranger("QY7104")) getCoeffArranger("QY7104")->Execute(g);
  }
  ~StoreModeWorld() {
    if (hasCoeffArranger("QY7104")) {
      Graph empty;
      getCoeffArranger("QY7104")->Execute(&empty);
    }
    subnets.clear();
    net.reset();
    qycompiler_layer::qycompiler_layers_.clear();
  }
  int mode(const std::string& name) {
    return net->get_tensor_global_store_mode(net->get_tensor_id_by_name(name));
  }

  std::unique_ptr<NetGraph> net;
  std::shared_ptr<StoreModeLayer> layer;
  std::vector<std::shared_ptr<qycompiler_subnet>> subnets;
};

constexpr STORE_MODE_T k1N = STORE_MODE_1N, k2N = STORE_MODE_2N, k4N = STORE_MODE_4N;

const Case kCases[] = {
    // The input pseudo layer prefers 1N; a consumer without preference and
    // the output pseudo consumer leave the tensor free, so 4N.
    {"input_read_by_both_layer", {}, {{{"x"}, {"y"}, {2, 1, 0}}}, {{"x", k1N}, {"y", k4N}}},
    {"input_read_by_4n_only_layer", {}, {{{"x"}, {"y"}, {0, 1, 0}}}, {{"x", k4N}, {"y", k4N}}},
    {"producer_prefers_1n", {}, {{{"x"}, {"y"}, {1, 2, 0}}}, {{"x", k1N}, {"y", k1N}}},
    {"producer_prefers_4n", {}, {{{"x"}, {"y"}, {1, 3, 0}}}, {{"x", k1N}, {"y", k4N}}},
    // a is free (1N preferred by A); B follows it, C needs 4N: b conflicts
    // and the flip runs back through B to a.
    {"follow_flips_support_both_input",
     {},
     {{{"x"}, {"a"}, {1, 2, 0}}, {{"a"}, {"b"}, {1, 1, 1}}, {{"b"}, {"c"}, {0, 1, 0}}},
     {{"x", k1N}, {"a", k4N}, {"b", k4N}, {"c", k4N}}},
    // Opposite of a 4N input gives 1N.
    {"opposite_of_input",
     {},
     {{{"x"}, {"a"}, {1, 3, 0}}, {{"a"}, {"b"}, {1, 1, 2}}},
     {{"a", k4N}, {"b", k1N}}},
    // Two consumers preferring 1N and 4N: both marks set, so 4N.
    {"consumer_preferences_cancel",
     {},
     {{{"x"}, {"a"}, {1, 1, 0}}, {{"a"}, {"p"}, {2, 1, 0}}, {{"a"}, {"q"}, {3, 1, 0}}},
     {{"a", k4N}}},
    {"single_consumer_prefers_1n",
     {},
     {{{"x"}, {"a"}, {1, 1, 0}}, {{"a"}, {"p"}, {2, 1, 0}}},
     {{"a", k1N}}},
    // A 4N-only consumer whose outputs are all shapes does not count.
    {"shape_only_consumer_ignored",
     {{"s", tp(QYNET_NEURON_SHAPE, DTYPE_INT32, {2})}},
     {{{"x"}, {"a"}, {1, 1, 0}}, {{"a"}, {"s"}, {0, 1, 0}}, {{"a"}, {"p"}, {2, 1, 0}}},
     {{"a", k1N}}},
    // x1 is tied to 4N, x2 free at 1N: the two-input layer makes x2 4N.
    {"two_inputs_take_the_fixed_mode",
     {},
     {{{"x1"}, {"p"}, {0, 1, 0}}, {{"x2"}, {"q"}, {2, 1, 0}}, {{"x1", "x2"}, {"m"}, {1, 1, 0}}},
     {{"x1", k4N}, {"x2", k4N}}},
    // Both inputs free in different modes: consensus 4N.
    {"two_free_inputs_take_4n",
     {},
     {{{"x"}, {"a"}, {1, 3, 0}}, {{"y"}, {"b"}, {1, 2, 0}}, {{"a", "b"}, {"m"}, {1, 1, 0}}},
     {{"a", k4N}, {"b", k4N}}},
    // Vote of two inputs in different modes is 4N, followed by the output.
    {"follow_output_uses_the_vote",
     {},
     {{{"x"}, {"a"}, {1, 3, 0}}, {{"y"}, {"b"}, {1, 2, 0}}, {{"a", "b"}, {"m"}, {1, 1, 1}}},
     {{"m", k4N}}},
    // 16-bit dynamic tensors lie 2N, other types 1N; constant neurons keep
    // the mode they had.
    {"other_types",
     {{"x", tp(QYNET_NEURON, DTYPE_INT16, {4})},
      {"y", tp(QYNET_NEURON, DTYPE_FP32, {4})},
      {"k", tp(QYNET_NEURON_CONST, DTYPE_INT8, {4})}},
     {{{"x", "k"}, {"y"}, {1, 1, 0}}},
     {{"x", k2N}, {"y", k1N}, {"k", k2N}}},
};

class StoreModeCases : public ::testing::TestWithParam<Case> {};

TEST_P(StoreModeCases, EveryTensorGetsTheExpectedMode) {
  const Case& c = GetParam();
  StoreModeWorld w(c);
  // Every tensor starts 2N so that the modes written are seen.
  for (auto& kv : c.expect)
    w.net->set_tensor_global_store_mode(w.net->get_tensor_id_by_name(kv.first), k2N);
  set_tensor_store_mode(w.net.get(), w.subnets);
  for (auto& kv : c.expect) EXPECT_EQ(w.mode(kv.first), kv.second) << c.name << " " << kv.first;
}

INSTANTIATE_TEST_SUITE_P(Graphs, StoreModeCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Arranged coefficients lie in the layout of their element type; the
// others keep their mode. The arranger registered for the chip is asked
// for its arranged set, so the test holds whichever arranger answers.
struct ArrangedCase {
  const char* name;
  DATA_TYPE_T weight, bias;
  std::set<std::string> accept;  // operations the test arranger carries out
  STORE_MODE_T weight_mode, bias_mode;
};

const ArrangedCase kArranged[] = {
    {"int8_weight_int32_bias", DTYPE_INT8, DTYPE_INT32, {"FcWeightArr", "FcBiasArr"}, k4N, k1N},
    {"int16_weight_uint8_bias", DTYPE_INT16, DTYPE_UINT8, {"FcWeightArr", "FcBiasArr"}, k2N, k4N},
    {"uint16_weight_uint32_bias",
     DTYPE_UINT16,
     DTYPE_UINT32,
     {"FcWeightArr", "FcBiasArr"},
     k2N,
     k1N},
    {"float_weight_half_bias", DTYPE_FP32, DTYPE_FP16, {"FcWeightArr", "FcBiasArr"}, k1N, k1N},
    {"bfloat_weight_is_plain", DTYPE_BFP16, DTYPE_INT8, {"FcWeightArr"}, k1N, k2N},
    {"unarranged_int8_keeps_its_mode", DTYPE_INT8, DTYPE_FP32, {"FcBiasArr"}, k2N, k1N},
};

std::shared_ptr<RecordingArranger> qy7104_arranger() {
  static std::shared_ptr<RecordingArranger> arranger = [] {
    auto a = std::make_shared<RecordingArranger>();
    CoeffArrangerReg reg("QY7104", a);
    return a;
  }();
  return arranger;
}

class StoreModeArranged : public ::testing::TestWithParam<ArrangedCase> {};

TEST_P(StoreModeArranged, ArrangedCoefficientsTakeTheirTypesLayout) {
  const ArrangedCase& a = GetParam();
  std::shared_ptr<RecordingArranger> ours = qy7104_arranger();
  ours->accept = a.accept;
  // Coefficients carry host data: a real arranger reads it.
  auto with_host = [](tensor_param p, int64_t n) {
    p.host_mem.raw_assign(nullptr, n, p.data_type);
    return p;
  };
  StoreModeWorld w(Case{a.name,
                        {{"x", tp(QYNET_NEURON, DTYPE_FP32, {4, 8})},
                         {"y", tp(QYNET_NEURON, DTYPE_FP32, {4, 8})},
                         {"wt", with_host(tp(QYNET_COEFF, a.weight, {8, 8}), 64)},
                         {"bs", with_host(tp(QYNET_COEFF, a.bias, {8}), 8)}},
                        {{{"x", "wt", "bs"}, {"y"}, {1, 1, 0}, QYNET_FC}},
                        {}});
  for (const char* n : {"wt", "bs"})
    w.net->set_tensor_global_store_mode(w.net->get_tensor_id_by_name(n), k2N);
  std::shared_ptr<CoeffArranger> arranger = getCoeffArranger("QY7104");
  std::set<std::string> arranged;
  for (GraphEdge* e : arranger->GetArragedEdges()) arranged.insert(e->get_name());
  if (arranger == ours) {
    std::set<std::string> want;
    if (a.accept.count("FcWeightArr") != 0) want.insert("wt");
    if (a.accept.count("FcBiasArr") != 0) want.insert("bs");
    EXPECT_EQ(arranged, want);
  }
  // A chip arranger may change the element type (an INT32 bias becomes
  // INT16): the mode follows the type the tensor ends with, taken from the
  // arranged rows of the table.
  auto mode_of = [&](const std::string& n, DATA_TYPE_T given, STORE_MODE_T mode) {
    const DATA_TYPE_T now = w.net->get_tensor_data_type(w.net->get_tensor_id_by_name(n));
    if (now == given && arranger == ours) return mode;
    for (const ArrangedCase& r : kArranged) {
      if (r.weight == now && r.accept.count("FcWeightArr") != 0) return r.weight_mode;
      if (r.bias == now && r.accept.count("FcBiasArr") != 0) return r.bias_mode;
    }
    ADD_FAILURE() << n << " ends with data type " << now << ", which no row covers";
    return mode;
  };
  const STORE_MODE_T wt_mode = mode_of("wt", a.weight, a.weight_mode);
  const STORE_MODE_T bs_mode = mode_of("bs", a.bias, a.bias_mode);
  set_tensor_store_mode(w.net.get(), w.subnets);
  EXPECT_EQ(w.mode("wt"), arranged.count("wt") != 0 ? wt_mode : k2N);
  EXPECT_EQ(w.mode("bs"), arranged.count("bs") != 0 ? bs_mode : k2N);
  ours->accept.clear();
}

INSTANTIATE_TEST_SUITE_P(Coefficients, StoreModeArranged, ::testing::ValuesIn(kArranged),
                         [](const auto& info) { return std::string(info.param.name); });

// Cases that cannot be laid out: status 255 with the reason.
struct Broken {
  const char* name;
  std::vector<L> layers;
  const char* message;
};

const Broken kBroken[] = {
    // x is tied to 4N, B writes the opposite, C needs 4N: the flip reaches
    // the net input.
    {"flip_reaches_net_input",
     {{{"x"}, {"e"}, {0, 1, 0}}, {{"x"}, {"b"}, {1, 1, 2}}, {{"b"}, {"c"}, {0, 1, 0}}},
     "store mode conflict can NOT be resolved!"},
    {"follow_must_be_4n",
     {{{"x"}, {"a"}, {2, 2, 0}}, {{"a"}, {"b"}, {1, 0, 1}}},
     "must be 4N, but it cannot!"},
    {"no_fix8b_output", {{{"x"}, {"a"}, {1, 4, 0}}}, "no fix8b output for lid="},
    // a is 4N only, b follows the 1N input x exactly: two fixed inputs differ.
    {"two_fixed_inputs_differ",
     {{{"y"}, {"a"}, {1, 0, 0}}, {{"x"}, {"b"}, {2, 1, 1}}, {{"a", "b"}, {"m"}, {1, 1, 0}}},
     "fatal error: store mode conflict on tid="},
    {"consumer_without_8bit_input",
     {{{"x"}, {"a"}, {4, 1, 0}}},
     "cannot be a fix8b input for lid="},
};

class StoreModeBroken : public ::testing::TestWithParam<Broken> {};

TEST_P(StoreModeBroken, StopsWithTheReason) {
  const Broken& b = GetParam();
  EXPECT_EXIT(
      {
        StoreModeWorld w(Case{b.name, {}, b.layers, {}});
        set_tensor_store_mode(w.net.get(), w.subnets);
        exit(0);
      },
      ::testing::ExitedWithCode(255), b.message);
}

INSTANTIATE_TEST_SUITE_P(Graphs, StoreModeBroken, ::testing::ValuesIn(kBroken),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StoreMode, BrokenGraphIsExportedWhenAsked) {
  const std::string dir = make_temp_dir();
  const Broken& b = kBroken[0];
  EXPECT_EXIT(
      {
        if (chdir(dir.c_str()) != 0) exit(3);
        setenv("QYCOMPILER_EXPORT_GRAPH", "1", 1);
        StoreModeWorld w(Case{b.name, {}, b.layers, {}});
        set_tensor_store_mode(w.net.get(), w.subnets);
        exit(0);
      },
      ::testing::ExitedWithCode(255), b.message);
  EXPECT_EQ(access((dir + "/broken.dot").c_str(), F_OK), 0);
  std::filesystem::remove_all(dir);
}

TEST(StoreMode, OtherChipsStop) {
  EXPECT_EXIT(
      {
        use_chip("QY7104X");
        NetGraph net;
        set_tensor_store_mode(&net, {});
        exit(0);
      },
      ::testing::ExitedWithCode(255), "tpu_arch=3 should not mess with the store_mode hassle!");
}

}  // namespace
}  // namespace qytest
