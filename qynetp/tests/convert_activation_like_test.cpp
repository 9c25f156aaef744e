// Converters of softmax, log-softmax, PReLU, GLU, cumulative sum and the
// dropout family on traced and scripted fixtures: the layers and records
// they leave in the compiler's graph, and their fatal checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "layers/qycompiler_cpu_layer_type.h"
#include "nn_converter_fixtures.h"

namespace {

using namespace qycompiler;
using qytest::Converted;

class ActivationLike : public ::testing::Test {
 protected:
  void SetUp() override { QY_REQUIRE_NN_FIXTURES(); }
};

// Softmax and log-softmax of a [2, 3, 4] input on every axis, given
// positive and negative: the record names the axis and its size.
TEST_F(ActivationLike, SoftmaxAndLogSoftmaxOnEveryAxis) {
  QY_FRONT_END_CHILD({
    Converted c("softmax_script");
    struct Case {
      int axis;
      bool log;
    };
    // The forward's results in order: softmax over 0, 1, 2, -1, -2, -3,
    // log-softmax over 0, 1, -1.
    const Case cases[] = {{0, false}, {1, false}, {2, false}, {2, false}, {1, false},
                          {0, false}, {0, true},  {1, true},  {2, true}};
    const std::vector<int> shape{2, 3, 4};
    ASSERT_EQ(c.outputs.size(), std::size(cases));
    for (size_t k = 0; k < std::size(cases); ++k) {
      const GraphNode* l = c.producer(c.outputs[k]);
      ASSERT_NE(l, nullptr) << k;
      EXPECT_EQ(l->get_type(), QYNET_SOFTMAX) << k;
      EXPECT_EQ(qytest::names_of(l->get_input_tensors()), std::vector<std::string>{"x.1"}) << k;
      const softmax_layer_param& p = l->get_param().layer_param_u.softmax_param;
      EXPECT_EQ(p.begin_axis, cases[k].axis) << k;
      EXPECT_EQ(p.end_axis, cases[k].axis) << k;
      EXPECT_EQ(p.softmax_dim & 0xfffffff, shape[cases[k].axis]) << k;
      EXPECT_EQ(p.log, cases[k].log ? 1 : 0) << k;
      EXPECT_EQ(qytest::shape_of(l->get_output_tensors()[0]), shape) << k;
    }
    EXPECT_EQ(c.layers().size(), std::size(cases));
    std::vector<int> flags = qytest::output_flags(c, "aten::softmax");
    const std::vector<int> log_flags = qytest::output_flags(c, "aten::log_softmax");
    flags.insert(flags.end(), log_flags.begin(), log_flags.end());
    EXPECT_EQ(flags, std::vector<int>(std::size(cases), 0x10));
  });
}

// Traced nn.Softmax(-1) then nn.LogSoftmax(1) on [8, 10]: a chain of two.
TEST_F(ActivationLike, TracedSoftmaxModulesChain) {
  QY_FRONT_END_CHILD({
    Converted c("softmax_trace");
    const std::vector<const GraphNode*> layers = c.layers();
    ASSERT_EQ(layers.size(), 2u);
    for (size_t k = 0; k < 2; ++k) {
      EXPECT_EQ(layers[k]->get_type(), QYNET_SOFTMAX);
      const softmax_layer_param& p = layers[k]->get_param().layer_param_u.softmax_param;
      EXPECT_EQ(p.begin_axis, 1);
      EXPECT_EQ(p.softmax_dim & 0xfffffff, 10);
      EXPECT_EQ(p.log, k);
    }
    EXPECT_EQ(layers[1]->get_input_tensors()[0], layers[0]->get_output_tensors()[0]);
    EXPECT_EQ(layers[1]->get_output_tensors()[0]->get_name(), c.outputs[0]);
  });
}

// One shared slope goes into the record; C slopes become the layer's
// coefficient named after the node's layer.
TEST_F(ActivationLike, PreluSharedAndPerChannel) {
  QY_FRONT_END_CHILD({
    Converted c("prelu");
    const std::vector<const GraphNode*> layers = c.layers();
    ASSERT_EQ(layers.size(), 2u);
    const prelu_layer_param& shared = layers[0]->get_param().layer_param_u.prelu_param;
    EXPECT_EQ(layers[0]->get_type(), QYNET_PRELU);
    EXPECT_EQ(shared.channel_shared, 1);
    EXPECT_EQ(shared.shared_slope, qytest::nn_value("prelu", "shared").item<float>());
    const prelu_layer_param& channel = layers[1]->get_param().layer_param_u.prelu_param;
    EXPECT_EQ(layers[1]->get_type(), QYNET_PRELU);
    EXPECT_EQ(channel.channel_shared, 0);
    const auto ins = layers[1]->get_input_tensors();
    ASSERT_EQ(ins.size(), 2u);
    // The node counter numbers layers: the second PReLU is the walk's
    // second converted node.
    EXPECT_EQ(ins[1]->get_name().rfind("layer-", 0), 0u) << ins[1]->get_name();
    EXPECT_EQ(ins[1]->get_name().substr(ins[1]->get_name().size() - 12), "_slope_param");
    EXPECT_EQ(qytest::data_of<float>(ins[1]),
              qytest::floats_of(qytest::nn_value("prelu", "channel")));
    EXPECT_EQ(c.outputs.size(), 1u);
    EXPECT_EQ(layers[1]->get_output_tensors()[0]->get_name(), c.outputs[0]);
  });
}

// A negative axis reaches the builder as given (the builder counts it
// from the end).
TEST_F(ActivationLike, GluKeepsTheAxis) {
  QY_FRONT_END_CHILD({
    Converted c("glu");
    const std::vector<std::vector<int>> shapes = {{1, 4, 6, 3}, {1, 2, 6, 6}};
    const int axes[] = {3, 1};
    ASSERT_EQ(c.outputs.size(), 2u);
    for (size_t k = 0; k < 2; ++k) {
      const GraphNode* l = c.producer(c.outputs[k]);
      ASSERT_NE(l, nullptr);
      EXPECT_EQ(l->get_type(), QYNET_GLU);
      EXPECT_EQ(l->get_param().layer_param_u.glu_param.split_dim, axes[k]);
      EXPECT_EQ(qytest::shape_of(l->get_output_tensors()[0]), shapes[k]);
    }
  });
}

// FP32 sums write the output directly; an int64 result (INT32 here)
// converts each element first (truncating, as torch does) under the node's
// generated name, then sums in INT32 on the host, exactly.
TEST_F(ActivationLike, CumsumWithAndWithoutDtype) {
  QY_FRONT_END_CHILD({
    Converted c("cumsum");
    ASSERT_EQ(c.outputs.size(), 3u);
    const GraphNode* plain = c.producer(c.outputs[0]);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->get_type(), QYNET_CUMSUM);
    EXPECT_EQ(plain->get_param().layer_param_u.cumsum_param.dim, 1);

    const GraphNode* summed = c.producer(c.outputs[1]);
    ASSERT_NE(summed, nullptr);
    EXPECT_EQ(summed->get_type(), QYNET_CPU);
    EXPECT_EQ(summed->get_param().layer_param_u.cpu_param.op_type, CPU_CUMSUM);
    EXPECT_EQ(c.tensor(c.outputs[1])->get_data_type(), DTYPE_INT32);
    const std::string cast = summed->get_input_tensors()[0]->get_name();
    EXPECT_EQ(cast.substr(cast.find('@')), "@cast");
    const GraphNode* cvt = c.producer(cast);
    ASSERT_NE(cvt, nullptr);
    EXPECT_EQ(cvt->get_type(), QYNET_DTYPE_CONVERT);
    EXPECT_EQ(cvt->get_param().layer_param_u.dtype_convert_param.dtype_i, DTYPE_FP32);
    EXPECT_EQ(cvt->get_param().layer_param_u.dtype_convert_param.dtype_o, DTYPE_INT32);

    const GraphNode* f32 = c.producer(c.outputs[2]);
    ASSERT_NE(f32, nullptr);
    EXPECT_EQ(f32->get_type(), QYNET_CUMSUM);
    EXPECT_EQ(f32->get_param().layer_param_u.cumsum_param.dim, 0);
    EXPECT_EQ(c.layers().size(), 4u);
  });
}

// Every dropout kind in evaluation, traced from the modules and scripted
// in place: one identity each, chained.
TEST_F(ActivationLike, DropoutKindsBecomeIdentities) {
  for (const char* name : {"dropout_trace", "dropout_inplace"}) {
    SCOPED_TRACE(name);
    QY_FRONT_END_CHILD({
      Converted c(name);
      const std::vector<const GraphNode*> layers = c.layers();
      ASSERT_FALSE(layers.empty());
      const GraphEdge* prev = nullptr;
      for (const GraphNode* l : layers) {
        EXPECT_EQ(l->get_type(), QYNET_IDENTITY);
        ASSERT_EQ(l->get_input_tensors().size(), 1u);
        if (prev != nullptr) { EXPECT_EQ(l->get_input_tensors()[0], prev); }
        prev = l->get_output_tensors()[0];
      }
      EXPECT_EQ(prev->get_name(), c.outputs.at(0));
      EXPECT_EQ(layers.size(), std::string(name) == "dropout_trace" ? 4u : 3u);
    });
  }
}

TEST_F(ActivationLike, FatalChecks) {
  struct Case {
    const char* fixture;
    std::vector<c10::IValue> args;
    const char* pattern;
  };
  const Case cases[] = {
      {"dropout_train", {}, "Check failed: !TO_BOOL\\(2\\) "},
      {"dropout_flag", {at::randn({2, 3}), c10::IValue(false)}, "Check failed: IS_CONST\\(2\\) "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    EXPECT_DEATH({ Converted converted(c.fixture, c.args); }, c.pattern);
  }
}

}  // namespace

namespace {

// The recorded layers, evaluated with numpy on the fixture's inputs, give
// what eager PyTorch gave.
TEST_F(ActivationLike, LayersEqualTorch) {
  qytest::expect_layers_equal_torch_each(
      {"softmax_script", "softmax_trace", "prelu", "glu", "dropout_trace", "dropout_inplace"});
}

// The FP32 sums and the int64 one (each element truncated, then summed in
// integers) give what torch gives; an integer input sums exactly beyond
// 2^24.
TEST_F(ActivationLike, CumsumEqualsTorch) {
  QY_FRONT_END_CHILD({
    Converted c("cumsum");
    std::string log;
    EXPECT_EQ(qytest::evaluate_layers(c, qytest::nn_named_inputs(c, "cumsum"),
                                      qytest::nn_named_outputs(c, "cumsum"), &log),
              0)
        << log;
  });
  QY_FRONT_END_CHILD({
    Converted c("cumsum_int");
    std::string log;
    EXPECT_EQ(qytest::evaluate_layers(c, qytest::nn_named_inputs(c, "cumsum_int"),
                                      qytest::nn_named_outputs(c, "cumsum_int"), &log),
              0)
        << log;
  });
}

}  // namespace
