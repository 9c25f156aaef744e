// The tensor classes: kinds, local-memory sizes per chip, data type and store
// mode, coefficient holding, slice checks and the registry. Expected sizes
// are worked out by hand from the size rules, with the chips' lanes and
// execution units: QY7102 and QY7104 64 lanes / 32 units, QY5180 32 / 4,
// QY7104X 64 / 16, Corvid2 32 / 4 (units for 4-byte types; x2 for 2-byte,
// x4 for 1-byte types).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "graph/qycompiler_net_graph.h"
#include "graph/qycompiler_tensor_factory.h"
#include "graph_test_layer.h"
#include "qycompiler_net_config.h"
#include "qyfunc/qytpu_arch_info.h"
#include "qylog.h"

namespace qytest {
namespace {

std::shared_ptr<qycompiler_tensor> kind(TENSOR_TYPE_T t) {
  return qycompiler_tensor::get_qycompiler_tensor(t);
}

TEST(TensorClasses, OneObjectPerKindBoundToTheNetGraph) {
  struct Row {
    TENSOR_TYPE_T type;
    const char* name;
    bool neuron, coeff, shape, array, flow;
    int ir;
  };
  const Row rows[] = {
      {QYNET_NEURON, "QYNET_NEURON", true, false, false, false, false, 1},
      {QYNET_COEFF, "QYNET_COEFF", false, true, false, false, false, 0},
      {QYNET_COEFF_NEURON, "QYNET_COEFF_NEURON", false, true, false, false, false, 0},
      {QYNET_COEFF_FC, "QYNET_COEFF_FC", false, true, false, false, false, 0},
      {QYNET_COEFF_WINOGRAD, "QYNET_COEFF_WINOGRAD", false, true, false, false, false, 0},
      {QYNET_NEURON_FC, "QYNET_NEURON_FC", true, false, false, false, false, 1},
      {QYNET_NEURON_CONST, "QYNET_NEURON_CONST", true, false, false, false, false, 1},
      {QYNET_NEURON_SHAPE, "QYNET_NEURON_SHAPE", false, false, true, false, false, 2},
      {QYNET_NEURON_CPU, "QYNET_NEURON_CPU", true, false, false, false, false, 1},
      {QYNET_NEURON_ARRAY, "QYNET_NEURON_ARRAY", false, false, false, true, false, 3},
      {QYNET_NEURON_FLOW, "QYNET_NEURON_FLOW", false, false, false, false, true, 4},
      {QYNET_NEURON_3IC, "QYNET_NEURON_3IC", true, false, false, false, false, 1},
      {QYNET_CPU_CONST, "QYNET_CPU_CONST", false, false, false, false, false, 0},
      {QYNET_COEFF_ALIGN, "QYNET_COEFF_ALIGN", false, true, false, false, false, 0},
  };
  for (const char* chip : {"QY7102", "QY7104", "QY5180", "QY7104X", "Corvid2"}) {
    new TPUInfo(chip);
    NetGraph net;
    ASSERT_EQ(qycompiler_tensor::qycompiler_tensors_.size(), 14u);
    for (const Row& r : rows) {
      auto t = kind(r.type);
      ASSERT_NE(t, nullptr) << r.name;
      EXPECT_EQ(t->net_graph(), &net) << r.name;
      EXPECT_EQ(t->get_type_name(), r.name);
      EXPECT_EQ(t->is_neuron(), r.neuron) << r.name;
      EXPECT_EQ(t->is_coeff(), r.coeff) << r.name;
      EXPECT_EQ(t->is_shape(), r.shape) << r.name;
      EXPECT_EQ(t->is_tensorarray(), r.array) << r.name;
      EXPECT_EQ(t->is_flow(), r.flow) << r.name;
      EXPECT_EQ(t->get_ir_tensor_type(), r.ir) << r.name;
      EXPECT_EQ(t->count_only, 0);
    }
    EXPECT_EQ(kind(QYNET_TENSOR_UNKNOWN), nullptr);
    EXPECT_EQ(kind(static_cast<TENSOR_TYPE_T>(14)), nullptr);
  }
}

// Local sizes of slices, worked out by hand from the size rules.
struct SizeCase {
  const char* chip;
  TENSOR_TYPE_T kind;
  int n, c, d, h, w;
  DATA_TYPE_T type;
  STORE_MODE_T mode;
  int64_t expect;
};
const SizeCase kSizeCases[] = {
    // neuron formula
    {"QY7104X", QYNET_NEURON, 1, 64, 1, 4, 4, DTYPE_FP32, STORE_MODE_1N, 1 * 1 * 16 * 4},
    {"QY7104X", QYNET_NEURON, 1, 74, 1, 4, 4, DTYPE_FP32, STORE_MODE_1N, 1 * 2 * 16 * 4},
    {"QY7104", QYNET_NEURON, 3, 64, 1, 8, 8, DTYPE_INT8, STORE_MODE_4N, 1 * 1 * 128 * 4},
    {"QY7104", QYNET_NEURON, 3, 64, 1, 8, 8, DTYPE_INT8, STORE_MODE_1N, 3 * 1 * 512},
    {"QY7104", QYNET_NEURON_FC, 2, 100, 3, 5, 5, DTYPE_UINT8, STORE_MODE_4N, 1 * 5 * 128 * 4},
    {"QY7102", QYNET_NEURON, 3, 64, 1, 8, 8, DTYPE_INT8, STORE_MODE_4N, 0},
    {"QY5180", QYNET_NEURON_CPU, 3, 64, 1, 8, 8, DTYPE_UINT8, STORE_MODE_1N, 0},
    {"QY7104X", QYNET_NEURON, 2, 65, 3, 3, 3, DTYPE_INT8, STORE_MODE_1N, 2 * 3 * 2 * 64},
    {"Corvid2", QYNET_NEURON, 1, 33, 1, 10, 10, DTYPE_UINT8, STORE_MODE_4N, 1 * 1 * 2 * 112},
    {"QY7104X", QYNET_NEURON, 3, 64, 2, 3, 3, DTYPE_FP16, STORE_MODE_2N, 2 * 1 * 2 * 32 * 4},
    {"QY7104X", QYNET_NEURON, 3, 64, 2, 3, 3, DTYPE_FP16, STORE_MODE_1N, 3 * 2 * 1 * 32 * 2},
    {"QY5180", QYNET_NEURON, 1, 40, 1, 2, 3, DTYPE_BFP16, STORE_MODE_1N, 1 * 1 * 2 * 8 * 2},
    {"QY7102", QYNET_NEURON, 5, 64, 1, 4, 4, DTYPE_INT16, STORE_MODE_2N, 3 * 1 * 1 * 64 * 4},
    {"QY7102", QYNET_NEURON, 5, 64, 1, 4, 4, DTYPE_UINT16, STORE_MODE_1N, 5 * 1 * 1 * 64 * 2},
    {"QY5180", QYNET_NEURON, 2, 33, 1, 5, 5, DTYPE_FP32, STORE_MODE_1N, 2 * 1 * 2 * 28 * 4},
    {"QY7102", QYNET_NEURON, 3, 1, 1, 1, 1, DTYPE_INT32, STORE_MODE_4N, 3 * 1 * 1 * 32 * 4},
    {"Corvid2", QYNET_NEURON, 1, 64, 2, 2, 2, DTYPE_UINT32, STORE_MODE_1N, 1 * 2 * 2 * 4 * 4},
    // coefficient formula (mode ignored)
    {"QY7104", QYNET_COEFF, 16, 130, 1, 3, 3, DTYPE_FP32, STORE_MODE_4N, 16 * 3 * 1 * 9 * 4},
    {"QY5180", QYNET_COEFF_FC, 8, 33, 2, 3, 3, DTYPE_INT8, STORE_MODE_1N, 8 * 2 * 2 * 9 * 1},
    // aligned coefficients
    {"QY7104X", QYNET_COEFF_ALIGN, 4, 64, 1, 3, 3, DTYPE_FP32, STORE_MODE_1N, 4 * 1 * 16 * 4},
    {"Corvid2", QYNET_COEFF_ALIGN, 1, 40, 1, 5, 5, DTYPE_FP16, STORE_MODE_1N, 1 * 2 * 32 * 2},
    // Winograd: a count aligned to four times the FP32 units; d and type ignored
    {"QY7104", QYNET_COEFF_WINOGRAD, 2, 100, 7, 4, 4, DTYPE_INT8, STORE_MODE_1N, 2 * 128},
    {"QY5180", QYNET_COEFF_WINOGRAD, 1, 32, 1, 4, 4, DTYPE_FP32, STORE_MODE_1N, 16},
    // coefficient-neuron formula
    {"QY7104X", QYNET_COEFF_NEURON, 2, 70, 1, 3, 3, DTYPE_FP16, STORE_MODE_1N, 2 * 2 * 9 * 2},
    {"QY7104", QYNET_COEFF_NEURON, 2, 70, 2, 3, 3, DTYPE_FP32, STORE_MODE_1N, 2 * 2 * 2 * 9 * 4},
    {"QY7104", QYNET_COEFF_NEURON, 5, 40, 2, 3, 3, DTYPE_INT8, STORE_MODE_1N, 2 * 2 * 9 * 4},
    {"QY7104", QYNET_COEFF_NEURON, 3, 40, 2, 2, 2, DTYPE_UINT16, STORE_MODE_1N, 2 * 2 * 4 * 4},
    // kinds without a size rule
    {"QY7104X", QYNET_NEURON_SHAPE, 1, 64, 1, 4, 4, DTYPE_FP32, STORE_MODE_1N, 0},
    {"QY7104X", QYNET_CPU_CONST, 1, 64, 1, 4, 4, DTYPE_FP32, STORE_MODE_1N, 0},
};

std::string size_case_name(const SizeCase& c) {
  return std::string(c.chip) + " " + kind(c.kind)->get_type_name() + " " + std::to_string(c.n) +
         "x" + std::to_string(c.c) + "x" + std::to_string(c.d) + "x" + std::to_string(c.h) + "x" +
         std::to_string(c.w) + " dtype " + std::to_string(c.type) + " mode " +
         std::to_string(c.mode);
}

TEST(TensorClasses, SizeFormulasPerChipTypeAndMode) {
  for (const SizeCase& c : kSizeCases) {
    new TPUInfo(c.chip);
    NetGraph net;
    EXPECT_EQ(kind(c.kind)->get_tensor_local_mem_size(c.n, c.c, c.d, c.h, c.w, c.type, c.mode),
              c.expect)
        << size_case_name(c);
  }
}

// A graph made for a chip (as each compiler makes its own) sizes with that
// chip's lanes and units after another chip's description was made: a
// second compiler in the process does not change the first one's sizes.
TEST(TensorClasses, SizesFollowTheGraphsChipNotTheNewestDescription) {
  for (const SizeCase& c : kSizeCases) {
    TPUInfo chip(c.chip);
    NetGraph net(chip);
    // Another compiler's chip, of other lanes or units, made later.
    TPUInfo newest(std::string(c.chip) == "QY7104X" ? "Corvid2" : "QY7104X");
    EXPECT_EQ(kind(c.kind)->get_tensor_local_mem_size(c.n, c.c, c.d, c.h, c.w, c.type, c.mode),
              c.expect)
        << size_case_name(c);
  }
}

TEST(TensorClasses, SizeFormulaFatalTypes) {
  EXPECT_EXIT(
      {
        new TPUInfo("QY7104X");
        NetGraph net;
        kind(QYNET_NEURON)->get_tensor_local_mem_size(1, 1, 1, 1, 1, DTYPE_UNKNOWN, STORE_MODE_1N);
      },
      ::testing::ExitedWithCode(255), "Unknown data type");
  EXPECT_EXIT(
      {
        new TPUInfo("QY7104");
        NetGraph net;
        kind(QYNET_COEFF_NEURON)
            ->get_tensor_local_mem_size(1, 1, 1, 1, 1, DTYPE_FP16, STORE_MODE_1N);
      },
      ::testing::ExitedWithCode(255), "coeff neuron cannot be FP16");
}

// A net graph on one chip with helpers to build the tensors of a rule.
class TensorRuleTest : public ::testing::Test {
 protected:
  void use(const char* chip) {
    new TPUInfo(chip);
    net = std::make_unique<NetGraph>();
    g = net->get_basic_graph();
  }
  GraphNode* layer(layer_type type, Named ins, Named outs) {
    layer_param p(type);
    return g->add_layer(p, ins, outs);
  }
  int id(const char* name) const { return g->get_tensor_by_name(name)->id; }
  // n, d, h, w slices as (start, size) pairs.
  void slice(const char* name, int n, int d, int h_idx, int h, int w) {
    net->set_tensor_slice(id(name), 0, n, 0, d, h_idx, h, 0, w);
  }
  int64_t size(const char* name, int lane, bool dbuf = false, group_type_t gt = GROUP_NORMAL) {
    return net->get_qycompiler_tensor(id(name))->get_tensor_local_mem_size(id(name), lane, dbuf,
                                                                           gt);
  }

  std::unique_ptr<NetGraph> net;
  Graph* g = nullptr;
};

TEST_F(TensorRuleTest, NeuronRuleUsesTheSliceAndTheStartLane) {
  use("QY7104X");
  layer(QYNET_ACTIVE, {{"x", neuron({1, 64, 4, 4})}}, {{"y", neuron({1, 64, 4, 4})}});
  slice("y", 1, 1, 0, 4, 4);
  EXPECT_EQ(size("y", 0), 64);
  EXPECT_EQ(size("y", 10), 128);  // 74 channels: two per lane
  slice("y", 1, 1, 0, 2, 4);
  EXPECT_EQ(size("y", 0), 1 * 1 * 16 * 4);  // 8 elements, aligned to 16
}

TEST_F(TensorRuleTest, NeuronRuleAfterAReorg) {
  use("QY7104X");
  GraphNode* reorg =
      layer(QYNET_REORG, {{"x", neuron({1, 16, 8, 4})}}, {{"y", neuron({1, 64, 4, 4})}});
  int32_t* words = reinterpret_cast<int32_t*>(reorg->param.layer_param_u.raw);
  words[2] = 4;  // channel factor
  words[3] = 2;  // height factor
  slice("y", 1, 1, 0, 4, 4);
  // N 1x4, C 64/4, H 4x2, W 4: 4 x 1 lane x align(32, 16) x 4
  EXPECT_EQ(size("y", 0), 4 * 1 * 32 * 4);
}

TEST_F(TensorRuleTest, NeuronRuleAfterAStrideCalcOnQY7104) {
  use("QY7104");
  struct Case {
    DATA_TYPE_T own, producer_input;
    int64_t expect;
  };
  // {2, 64, 8, 8}: as INT16 2N: 1 x 1 x align(64, 64) x 4; as INT8 1N: 2 x 1 x align(64, 512)
  const Case cases[] = {
      {DTYPE_UINT8, DTYPE_FP32, 256},  {DTYPE_UINT8, DTYPE_INT8, 256},
      {DTYPE_INT8, DTYPE_FP32, 1024},  {DTYPE_INT8, DTYPE_INT16, 256},
      {DTYPE_INT8, DTYPE_UINT16, 256},
  };
  int k = 0;
  for (const Case& c : cases) {
    const std::string in = "sc_in" + std::to_string(k), out = "sc_out" + std::to_string(k++);
    layer(QYNET_STRIDECALC, {{in, tp(QYNET_NEURON, c.producer_input, {2, 64, 8, 8})}},
          {{out, tp(QYNET_NEURON, c.own, {2, 64, 8, 8})}});
    slice(out.c_str(), 2, 1, 0, 8, 8);
    EXPECT_EQ(size(out.c_str(), 0), c.expect) << c.own << " after " << c.producer_input;
  }
}

TEST_F(TensorRuleTest, NeuronRuleAfterALocalFullReductionOnQY7102) {
  use("QY7102");
  layer(QYNET_REDUCE_FULL, {{"x", neuron({1, 64, 6, 5})}}, {{"y", neuron({1, 64, 1, 1})}});
  slice("y", 1, 1, 0, 1, 1);
  // H = (6 x 5 + 1) / 2 = 15, W = 1: 1 x 1 x align(15, 32) x 4
  EXPECT_EQ(size("y", 0), 128);
}

TEST_F(TensorRuleTest, CoefficientRule) {
  for (const char* chip : {"QY7104", "QY7104X"}) {
    use(chip);
    layer(QYNET_CONV3D,
          {{"x", tp(QYNET_NEURON, DTYPE_INT8, {1, 8, 4, 6, 6})},
           {"w", tp(QYNET_COEFF, DTYPE_INT8, {16, 8, 3, 3})}},
          {{"y", tp(QYNET_NEURON, DTYPE_INT8, {1, 16, 4, 6, 6})}});
    // Start lane 104 adds 104 mod 64 = 40 channels. On the QY7104 the 8-bit
    // 3-D weight also folds the output depth 4 into its channels.
    const int64_t expect = std::string(chip) == "QY7104" ? 16 * 2 * 9 : 16 * 1 * 9;
    EXPECT_EQ(size("w", 104, false, GROUP_3D), expect) << chip;
  }
}

TEST_F(TensorRuleTest, WinogradRule) {
  use("QY7104X");  // 4 x 16 FP32 units: counts align to 64
  GraphNode* conv = layer(QYNET_CONV,
                          {{"x", neuron({1, 16, 10, 100})},
                           {"w", tp(QYNET_COEFF_WINOGRAD, DTYPE_FP32, {3, 16, 10, 100})}},
                          {{"y", neuron({1, 8, 10, 100})}});
  conv->param.layer_param_u.conv_param.geometry[0] = 2;  // groups
  EXPECT_EQ(size("w", 0), 3 * 1024);                     // 3 x align(1 x 10 x 100, 64)
  EXPECT_EQ(size("w", 0, true), 128);                    // align(W, 64) only
  // Start lane 60: 8 / 2 output channels + 60 = 64 fit one row of lanes.
  EXPECT_EQ(size("w", 60), 3 * 128);
  EXPECT_EQ(size("w", 64), 3 * 1024);  // a whole row of lanes: no shift
}

TEST_F(TensorRuleTest, ThreeIcRule) {
  struct Case {
    int h_idx, h_slice, lane;
    int64_t expect;
  };
  // Input 20 rows, kernel 3, pads 1 and 1, stride 1; FP32 on the QY7104
  // (32 units): 1 x ceil(c x 3, 64) x align(oh x 20, 32) x 4.
  const Case cases[] = {
      {0, 8, 0, 640},    // first slice: top pad, oh 7
      {5, 8, 0, 512},    // inner slice: oh 6
      {12, 8, 0, 640},   // last slice: bottom pad, oh 7
      {14, 8, 0, 512},   // past the end: 6 rows, oh 5
      {0, 8, 20, 1280},  // 23 x 3 channels use two lanes
  };
  use("QY7104");
  GraphNode* conv =
      layer(QYNET_CONV,
            {{"x", tp(QYNET_NEURON_3IC, DTYPE_FP32, {1, 3, 20, 20})}, {"w", coeff({8, 3, 3, 3})}},
            {{"y", neuron({1, 8, 20, 20})}});
  int32_t* geo = conv->param.layer_param_u.conv_param.geometry;
  geo[1] = 3;  // kh
  geo[5] = 1;  // pad_h
  geo[6] = 1;  // pad_h_after
  geo[9] = 1;  // stride_h
  for (const Case& c : cases) {
    slice("x", 1, 1, c.h_idx, c.h_slice, 20);
    EXPECT_EQ(size("x", c.lane), c.expect) << "h_idx " << c.h_idx << " lane " << c.lane;
  }

  use("QY7104X");  // plain neuron sizing: 1 x 1 x align(8 x 20, 16) x 4
  layer(QYNET_CONV, {{"x", tp(QYNET_NEURON_3IC, DTYPE_FP32, {1, 3, 20, 20})}},
        {{"y", neuron({1, 8, 20, 20})}});
  slice("x", 1, 1, 0, 8, 20);
  EXPECT_EQ(size("x", 0), 640);

  use("QY7102");
  layer(QYNET_CONV, {{"x", tp(QYNET_NEURON_3IC, DTYPE_FP32, {1, 3, 20, 20})}},
        {{"y", neuron({1, 8, 20, 20})}});
  slice("x", 1, 1, 0, 8, 20);
  EXPECT_EQ(size("x", 0), 0);
}

TEST_F(TensorRuleTest, ConstantRuleWrapsTheStartLane) {
  use("QY7104X");
  layer(QYNET_ELTWISE,
        {{"x", neuron({1, 64, 1, 8})}, {"k", tp(QYNET_NEURON_CONST, DTYPE_FP32, {1, 64, 1, 8})}},
        {{"y", neuron({1, 64, 1, 8})}});
  slice("k", 1, 1, 0, 1, 8);
  EXPECT_EQ(size("k", 70), 1 * 2 * 16 * 4);  // 64 + 70 mod 64 channels
}

TEST_F(TensorRuleTest, CoefficientNeuronRuleIn3DGroupsOnQY7104) {
  use("QY7104");
  layer(QYNET_SCALE,
        {{"x", tp(QYNET_NEURON, DTYPE_INT8, {1, 32, 3, 4, 4})},
         {"s", tp(QYNET_COEFF_NEURON, DTYPE_INT8, {1, 32, 1, 1})}},
        {{"y", tp(QYNET_NEURON, DTYPE_INT8, {1, 32, 3, 4, 4})}});
  slice("s", 1, 1, 0, 1, 1);
  // 3-D group: channels x depth of the scaled input = 96, two lanes.
  EXPECT_EQ(size("s", 0, false, GROUP_3D), 1 * 2 * 1 * 4);
  EXPECT_EQ(size("s", 0, false, GROUP_NORMAL), 1 * 1 * 1 * 4);
}

TEST_F(TensorRuleTest, HoldingCoefficients) {
  use("QY7104X");
  layer(QYNET_ELTWISE,
        {{"x", neuron({1, 8, 1, 8})},
         {"w", coeff({8, 8})},
         {"cn2", tp(QYNET_COEFF_NEURON, DTYPE_FP32, {2, 8, 1, 1})},
         {"cn_row", tp(QYNET_COEFF_NEURON, DTYPE_FP32, {1, 8, 1, 8})},
         {"cn_one", tp(QYNET_COEFF_NEURON, DTYPE_FP32, {1, 8, 1, 1})},
         {"k_row", tp(QYNET_NEURON_CONST, DTYPE_FP32, {1, 8, 1, 8})}},
        {{"y", neuron({1, 8, 1, 8})}});
  auto hold = [&](const char* n) {
    return net->get_qycompiler_tensor(id(n))->generate_hold_coeff_tensor(id(n), 5);
  };
  EXPECT_EQ(hold("w"), 5);
  EXPECT_EQ(hold("x"), -1);
  EXPECT_EQ(hold("cn2"), -1);
  EXPECT_EQ(hold("cn_one"), 5);
  const bool saved = use_w_split_optimize;
  use_w_split_optimize = true;
  EXPECT_EQ(hold("cn_row"), -1);
  EXPECT_EQ(hold("k_row"), -1);
  use_w_split_optimize = false;
  EXPECT_EQ(hold("cn_row"), 5);
  EXPECT_EQ(hold("k_row"), 5);
  use_w_split_optimize = saved;
}

TEST_F(TensorRuleTest, SliceCheck) {
  use("QY7104X");
  layer(QYNET_CONV, {{"x", neuron({1, 8, 8, 8})}, {"w", coeff({8, 8, 3, 3})}},
        {{"y", neuron({1, 8, 8, 8})}});
  slice("x", 1, 1, 0, 4, 8);
  auto check = [&](const char* n, int h, int w) {
    return net->get_qycompiler_tensor(id(n))->check_tensor_slice(id(n), h, w, GROUP_NORMAL);
  };
  EXPECT_TRUE(check("x", 4, 8));
  EXPECT_TRUE(check("x", 1, 1));
  EXPECT_FALSE(check("x", 5, 8));  // the slice is shorter than asked
  EXPECT_FALSE(check("x", 4, 9));
  slice("x", 1, 1, 0, 9, 8);  // longer than the tensor
  EXPECT_FALSE(check("x", 4, 8));
  EXPECT_TRUE(check("w", 100, 100));  // coefficients always pass
}

TEST(TensorRegistry, FirstRegistrationWinsAndUnknownKindsAreFatal) {
  EXPECT_EXIT(
      {
        qylog::set_v(2);
        auto other = []() -> std::shared_ptr<qycompiler_tensor> {
          return std::make_shared<qycompiler_cpu_consttensor>("OTHER");
        };
        QycompilerTensorRegistry::addCreator(QYNET_NEURON, other);
        exit(QycompilerTensorRegistry::createtensor(QYNET_NEURON)->get_type_name() == "QYNET_NEURON"
                 ? 3
                 : 1);
      },
      ::testing::ExitedWithCode(3), "tensor_type:0 is already registered");
  EXPECT_EXIT(QycompilerTensorRegistry::createtensor(99), ::testing::ExitedWithCode(255),
              "Cannot create tensor for tensor_type: 99");
  EXPECT_EXIT(
      {
        qycompiler_tensor::qycompiler_tensors_.clear();
        qycompiler_tensor::get_qycompiler_tensor(QYNET_NEURON);
      },
      ::testing::ExitedWithCode(255),
      "qycompiler_tensors_.size\\(\\) > 0(.|\n)*ASSERT info: qycompiler_tensors_ size:0 should be "
      "larger than 0");
}

}  // namespace
}  // namespace qytest
