// Reference data of the net: the front end's values matched to the tensors
// of the final graph, converted to the boundary types and transposed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "graph/qycompiler_layer.h"
#include "graph/qycompiler_net_graph.h"
#include "graph_test_layer.h"
#include "qyfunc/qytpu_arch_info.h"
#include "test_util.h"

namespace qytest {
namespace {

using RefMap = std::map<std::string, const void*>;

// Answers for RESHAPE layers: a layer that only reshapes.
class ReshapeProbe : public qycompiler_layer {
 public:
  bool if_set_to_global_layer(int) override { return true; }
  bool is_reshape_layer(int) override { return true; }
};

class ReferenceDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    new TPUInfo("QY7104X");
    net = std::make_unique<NetGraph>();
    g = net->get_basic_graph();
    auto probe = std::make_shared<ReshapeProbe>();
    probe->setParam(net.get());
    qycompiler_layer::qycompiler_layers_[QYNET_RESHAPE] = probe;
  }
  void TearDown() override { net.reset(); }

  GraphNode* layer(layer_type type, const std::vector<std::string>& ins,
                   const std::vector<std::string>& outs, tensor_param desc = neuron({2})) {
    Named in, out;
    for (const auto& n : ins) in.emplace_back(n, desc);
    for (const auto& n : outs) out.emplace_back(n, desc);
    layer_param p(type);
    return g->add_layer(p, in, out);
  }
  GraphEdge* tensor(const std::string& name, tensor_param desc = neuron({2})) {
    return g->add_tensor(name, desc);
  }
  void io_record(const std::string& tensor, const std::string& kept_name, DATA_TYPE_T net_dtype,
                 DATA_TYPE_T io_dtype, float scale) {
    NetGraph::io_dtype_info_t& r = net->io_dtype_infos[tensor];
    r.name = kept_name;
    r.net_dtype = net_dtype;
    r.io_dtype = io_dtype;
    r.scale = scale;
  }
  template <typename T>
  static std::vector<T> read(const void* p, size_t n) {
    std::vector<T> v(n);
    memcpy(v.data(), p, n * sizeof(T));
    return v;
  }

  std::unique_ptr<NetGraph> net;
  Graph* g = nullptr;
};

TEST_F(ReferenceDataTest, EmptyMapMakesNoBuffer) {
  tensor("a");
  EXPECT_TRUE(net->ref_data_fix({}, false).empty());
  EXPECT_TRUE(net->ref_data_fix({}, true).empty());
  EXPECT_TRUE(net->ref_data_buffers.empty());
}

TEST_F(ReferenceDataTest, NamesAreMatchedToTheFinalTensors) {
  const float v[2] = {1, 2};
  tensor("a");
  tensor("b@out");  // a net output renamed behind its output layer
  g->set_tensor_compare_ignored(tensor("ign"));
  tensor("@qyreplace");
  const RefMap ref = {{"a", v},          {"a@qyreplace", v},  {"b", v},
                      {"missing", v},    {"null", nullptr},   {"ign", v},
                      {"@qyreplace", v}, {"ign@qyreplace", v}};
  tensor("null");
  const RefMap dropped = net->ref_data_fix(ref, false);
  const RefMap kept = net->ref_data_fix(ref, true);
  EXPECT_EQ(dropped, (RefMap{{"a", v}, {"a@qyreplace", v}, {"b", v}, {"@qyreplace", v}}));
  EXPECT_EQ(kept, (RefMap{{"a", v},
                          {"a@qyreplace", v},
                          {"b", v},
                          {"@qyreplace", v},
                          {"ign", v},
                          {"ign@qyreplace", v}}));
  EXPECT_TRUE(net->ref_data_buffers.empty());
}

// A reference whose producer gave its element count must fit the compiled
// tensor; one without a count is taken as before.
TEST_F(ReferenceDataTest, ElementCountOfTheReferenceMustMatchTheTensor) {
  const float v[8] = {};
  layer(QYNET_RESHAPE, {"x"}, {"y"}, neuron({2, 3}));
  tensor("z", neuron({2, 3}));
  net->set_ref_elem_num("y", 6);
  EXPECT_EQ(net->ref_data_fix({{"y", v}, {"z", v}}, false), (RefMap{{"y", v}, {"z", v}}));
  EXPECT_EXIT(
      {
        net->set_ref_elem_num("y@qyreplace", 8);
        net->ref_data_fix({{"y@qyreplace", v}}, false);
        exit(0);
      },
      ::testing::ExitedWithCode(255),
      "reference data of tensor 'y' \\(layer .*\\) holds 8 elements, the compiled tensor has 6");
  EXPECT_EXIT(
      {
        net->set_ref_elem_num("z", 4);
        net->ref_data_fix({{"z", v}}, false);
        exit(0);
      },
      ::testing::ExitedWithCode(255),
      "reference data of tensor 'z' \\(layer none \\(net input\\)\\) holds 4 elements");
}

TEST_F(ReferenceDataTest, NetTypeIsConvertedToTheBoundaryType) {
  tensor("x", tp(QYNET_NEURON, DTYPE_FP32, {2}));
  tensor("x_net", tp(QYNET_NEURON, DTYPE_INT8, {2}));
  io_record("x", "x_net", DTYPE_INT8, DTYPE_FP32, 0.5f);
  const int8_t bytes[2] = {-4, 3};
  const RefMap out = net->ref_data_fix({{"x", bytes}, {"x@qyreplace", bytes}}, false);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out.at("x_net"), bytes);  // unconverted, under the tensor keeping the net type
  EXPECT_EQ(read<float>(out.at("x"), 2), (std::vector<float>{-2.0f, 1.5f}));
  EXPECT_EQ(read<float>(out.at("x@qyreplace"), 2), (std::vector<float>{-2.0f, 1.5f}));
  EXPECT_NE(out.at("x"), out.at("x@qyreplace"));
  EXPECT_EQ(net->ref_data_buffers.size(), 2u);
  net->clear();  // frees the buffers
  EXPECT_TRUE(net->ref_data_buffers.empty());
}

// Expected bytes worked out by hand: truncation toward zero, then the low
// bits of the two's-complement integer; half types rounded to nearest.
TEST_F(ReferenceDataTest, ConversionTable) {
  struct Case {
    DATA_TYPE_T net_dtype;
    DATA_TYPE_T io_dtype;
    float scale;
    std::vector<float> in;  // values of the net type
    std::vector<uint8_t> want;
  };
  const Case cases[] = {
      {DTYPE_FP32, DTYPE_INT8, 1.0f, {300.7f, -1.9f}, {44, 0xff}},
      {DTYPE_FP32, DTYPE_UINT8, 1.0f, {255.9f, 256.0f}, {0xff, 0x00}},
      // 3e9 - 2^32 = -1294967296 = 0xB2D05E00; 1e20f is a multiple of 2^43: low 32 bits 0.
      {DTYPE_FP32, DTYPE_INT32, 1.0f, {3e9f, 1e20f}, {0x00, 0x5e, 0xd0, 0xb2, 0, 0, 0, 0}},
      {DTYPE_FP32, DTYPE_FP16, 1.0f, {1.5f, -2.0f}, {0x00, 0x3e, 0x00, 0xc0}},
      {DTYPE_FP32, DTYPE_BFP16, 2.0f, {0.75f, 1.0f}, {0xc0, 0x3f, 0x00, 0x40}},
      {DTYPE_INT32, DTYPE_FP32, 2.0f, {7, -3}, {0, 0, 0x60, 0x41, 0, 0, 0xc0, 0xc0}},
      {DTYPE_UINT8, DTYPE_INT32, 1.0f, {200, 1}, {200, 0, 0, 0, 1, 0, 0, 0}},
      {DTYPE_FP32, DTYPE_INT8, 1.0f, {NAN, -INFINITY}, {0, 0}},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "t" + std::to_string(n++);
    tensor(name, tp(QYNET_NEURON, c.io_dtype, {2}));
    tensor(name + "_net", tp(QYNET_NEURON, c.net_dtype, {2}));
    io_record(name, name + "_net", c.net_dtype, c.io_dtype, c.scale);
    std::vector<uint8_t> raw(8);
    for (int i = 0; i < 2; ++i) {
      if (c.net_dtype == DTYPE_FP32) memcpy(&raw[4 * i], &c.in[i], 4);
      if (c.net_dtype == DTYPE_INT32) {
        const int32_t v = static_cast<int32_t>(c.in[i]);
        memcpy(&raw[4 * i], &v, 4);
      }
      if (c.net_dtype == DTYPE_UINT8) raw[i] = static_cast<uint8_t>(c.in[i]);
    }
    const RefMap out = net->ref_data_fix({{name, raw.data()}}, false);
    ASSERT_EQ(out.count(name), 1u) << name;
    EXPECT_EQ(read<uint8_t>(out.at(name), c.want.size()), c.want) << name;
  }
}

// Two transposes that do not cancel: the graph records their composition,
// and the reference data is permuted through both (numpy as oracle).
TEST_F(ReferenceDataTest, ComposedTransposeMatchesNumpy) {
  QY_REQUIRE_NUMPY();
  const std::vector<int> raw = {2, 3, 4, 5};
  const std::vector<int> o1 = {0, 2, 3, 1};
  const std::vector<int> o2 = {1, 0, 3, 2};
  struct Case {
    DATA_TYPE_T dtype;
    const char* np_type;
    int size;
  };
  const Case cases[] = {
      {DTYPE_FP32, "float32", 4}, {DTYPE_FP16, "uint16", 2}, {DTYPE_INT8, "int8", 1}};
  for (const Case& c : cases) {
    const std::string name = std::string("y_") + c.np_type;
    // Shapes after the first and the second transpose.
    std::vector<int> s1(4), s2(4);
    for (int i = 0; i < 4; ++i) s1[i] = raw[o1[i]];
    for (int i = 0; i < 4; ++i) s2[i] = s1[o2[i]];
    GraphEdge* t = tensor(name, tp(QYNET_NEURON, c.dtype, {s1[0], s1[1], s1[2], s1[3]}));
    g->set_tensor_compare_transposed(t, o1.data(), 4, false);
    t->set_shape(s2.data(), 4);
    g->set_tensor_compare_transposed(t, o2.data(), 4, false);

    std::vector<uint8_t> data(120 * c.size);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 37 + 11);
    const RefMap out = net->ref_data_fix({{name, data.data()}}, false);
    ASSERT_EQ(out.count(name), 1u);

    const std::string dir = make_temp_dir();
    std::ofstream(dir + "/x.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), data.size());
    const std::string script = std::string("import numpy as np\n") +
                               "x = np.fromfile('x.bin', dtype=np." + c.np_type +
                               ").reshape(2, 3, 4, 5)\n"
                               "x.transpose(0, 2, 3, 1).transpose(1, 0, 3, 2).tofile('y.bin')\n";
    ASSERT_EQ(run_python(dir, script), 0);
    const std::vector<uint8_t> want = read_binary<uint8_t>(dir + "/y.bin");
    ASSERT_EQ(want.size(), data.size());
    EXPECT_EQ(read<uint8_t>(out.at(name), want.size()), want) << c.np_type;
  }
}

TEST_F(ReferenceDataTest, StaleTransposeRecordDropsTheEntry) {
  GraphEdge* t = tensor("z", neuron({2, 3, 4, 5}));
  g->get_transposed_compare_info()["z"] = {{2, 4, 3}, {0, 2, 1}};
  const float v[120] = {};
  EXPECT_TRUE(net->ref_data_fix({{"z", v}}, false).empty());
  EXPECT_EQ(net->ref_data_buffers.size(), 1u);
  (void)t;
}

// A reference given channels last for a tensor held channels first is
// rearranged for the tensor the net compares, and for no other.
TEST_F(ReferenceDataTest, GivenLayoutIsRearrangedWhereCompared) {
  tensor("c", neuron({1, 3, 2, 2}));
  float v[12];
  for (int i = 0; i < 12; ++i) v[i] = static_cast<float>(i);  // [1, 2, 2, 3]: h, w, c
  net->set_ref_layout("c", {1, 2, 2, 3}, {0, 3, 1, 2}, DTYPE_FP32);
  net->set_ref_layout("gone", {1, 2, 2, 3}, {0, 3, 1, 2}, DTYPE_FP32);
  const RefMap out = net->ref_data_fix({{"c", v}, {"gone", v}}, false);
  ASSERT_EQ(out.size(), 1u);
  std::vector<float> want;
  for (int c = 0; c < 3; ++c)
    for (int hw = 0; hw < 4; ++hw) want.push_back(v[hw * 3 + c]);
  EXPECT_EQ(read<float>(out.at("c"), 12), want);
  EXPECT_EQ(net->ref_data_buffers.size(), 1u);  // none for the tensor not compared
}

// The caller's buffers come back once nothing is left to read them: those
// of tensors not compared before any buffer of the core's is made, a
// rearranged one once rearranged; never one the result holds or one of the
// inputs, never twice, and not at all without the inputs' list.
TEST_F(ReferenceDataTest, BuffersAreHandedBackOnceUnread) {
  tensor("kept");
  tensor("also_kept");
  GraphEdge* tr = tensor("tr", neuron({3, 2}));
  const int order[2] = {1, 0};
  g->set_tensor_compare_transposed(tr, order, 2, false);
  tensor("lay", neuron({1, 2, 1, 3}));
  net->set_ref_layout("lay", {1, 1, 3, 2}, {0, 3, 1, 2}, DTYPE_FP32);
  const float kept[2] = {}, shared[6] = {}, tr_data[6] = {}, lay[6] = {}, gone[2] = {},
              input[2] = {};
  struct Seen {
    NetGraph* net;
    std::vector<std::pair<const void*, size_t>> released;  // with the core's buffer count
  } seen{net.get(), {}};
  net->set_ref_release(
      [](const void* data, void* c) {
        auto* s = static_cast<Seen*>(c);
        s->released.emplace_back(data, s->net->ref_data_buffers.size());
      },
      &seen);
  const RefMap ref = {{"kept", kept},        {"kept@qyreplace", kept}, {"also_kept", shared},
                      {"tr", tr_data},       {"tr@qyreplace", shared}, {"lay", lay},
                      {"gone", gone},        {"gone@qyreplace", gone}, {"gone_input", input},
                      {"gone_shared", shared}};
  EXPECT_TRUE(net->ref_data_fix(ref, false).count("tr") > 0);
  EXPECT_TRUE(seen.released.empty());  // no inputs' list: nothing is handed back

  const std::set<const void*> inputs = {input};
  const size_t before = net->ref_data_buffers.size();
  const RefMap out = net->ref_data_fix(ref, false, &inputs);
  EXPECT_EQ(out.at("kept"), kept);
  EXPECT_EQ(out.at("also_kept"), shared);
  EXPECT_EQ(seen.released,
            (std::vector<std::pair<const void*, size_t>>{
                {gone, before}, {lay, before + 1}, {tr_data, before + 2}}));
}

TEST_F(ReferenceDataTest, NamedReferenceDataWins) {
  tensor("a");
  const float v[2] = {1, 2};
  uint8_t mine[8] = {};
  net->named_ref_data["a"] = mine;
  net->named_ref_data["extra"] = mine;
  EXPECT_EQ(net->ref_data_fix({{"a", v}}, false), (RefMap{{"a", mine}, {"extra", mine}}));
}

TEST_F(ReferenceDataTest, ReshapeAndOutputLayersShareReferences) {
  const int p = 1, q = 2, r = 3, s = 4;
  layer(QYNET_RESHAPE, {"in"}, {"mid"});  // reference on the output: goes to the input
  layer(QYNET_RESHAPE, {"a"}, {"b"});     // reference on the input: goes to the output
  layer(QYNET_RESHAPE, {"c"}, {"d"});     // both named: nothing moves
  layer(QYNET_RESHAPE, {"e"}, {"f"});     // input is replaced: the output gets nothing
  layer(QYNET_ACTIVE, {"h"}, {"h2"});     // not a reshape
  layer(QYNET_OUTPUT, {"net_out"}, {"net_out@out"});
  const RefMap out = net->add_reshape_ref_data({{"mid", &p},
                                                {"a", &q},
                                                {"c", &r},
                                                {"d", &s},
                                                {"e", &p},
                                                {"e@qyreplace", &q},
                                                {"h", &r},
                                                {"net_out@out", &s}});
  EXPECT_EQ(out.at("in"), &p);
  EXPECT_EQ(out.at("b"), &q);
  EXPECT_EQ(out.at("c"), &r);
  EXPECT_EQ(out.at("d"), &s);
  EXPECT_EQ(out.count("f"), 0u);
  EXPECT_EQ(out.count("h2"), 0u);
  EXPECT_EQ(out.at("net_out"), &s);
  EXPECT_EQ(out.size(), 11u);
}

}  // namespace
}  // namespace qytest
