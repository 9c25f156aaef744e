// Activation, dropout and element-wise builders.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "builders_fixture.h"

namespace {

using namespace qycompiler;
using qytest::data_of;
using qytest::names_of;
using qytest::shape_of;

using ActivationBuilders = qytest::BuilderTest;

// Checks both the layer type chosen from the slope and the record that type fills. The output
// names differ so that producer() finds the layer of the current case, while input x is shared by
// all of them.
TEST_F(ActivationBuilders, ReluSlopeChoosesReluOrSharedPrelu) {
  const int shape[4] = {1, 3, 2, 2};
  struct Case {
    const char* out;
    float slope;
    layer_type want;
  };
  // Negative zero compares equal to zero and so still gives a plain ReLU. NaN compares unequal to
  // zero and therefore takes the leaky path.
  const Case cases[] = {
      {"r0", 0.0f, QYNET_RELU},
      {"rneg0", -0.0f, QYNET_RELU},
      {"leaky", 0.125f, QYNET_PRELU},
      {"nan", std::numeric_limits<float>::quiet_NaN(), QYNET_PRELU},
  };
  for (const Case& c : cases) {
    add_relu_layer(handle_, shape, 4, "x", shape, 4, c.out, c.slope, 6.0f);
    GraphNode* layer = producer(c.out);
    ASSERT_NE(layer, nullptr) << c.out;
    EXPECT_EQ(layer->get_type(), c.want) << c.out;
    // The upper limit must survive on both paths, including when the layer becomes a PRelu.
    EXPECT_EQ(layer->get_param().relu_upper_limit, 6.0f) << c.out;
    EXPECT_EQ(names_of(layer->get_input_tensors()), (std::vector<std::string>{"x"}));
    if (c.want == QYNET_PRELU) {
      const prelu_layer_param& p = layer->get_param().layer_param_u.prelu_param;
      EXPECT_EQ(p.channel_shared, 1);
      // NaN never equals itself, so an equality check would fail even when the slope was stored
      // correctly.
      if (std::isnan(c.slope)) {
        EXPECT_TRUE(std::isnan(p.shared_slope));
      } else {
        EXPECT_EQ(p.shared_slope, c.slope);
      }
    }
  }
  // The typed families' shift reaches the leaky ReLU's record.
  std::vector<int> out = {1, 3, 2, 2};
  // The slope of 0.5 is nonzero on purpose: it selects the PRelu record, which is where the shift
  // of 4 is read back.
  qycompiler_net_inf_relu({1, 3, 2, 2}, out, "q", "qr", 0.5f, 0.0f, net_, 4, DTYPE_INT8,
                          DTYPE_INT8);
  EXPECT_EQ(producer("qr")->get_param().layer_param_u.prelu_param.rshift_bit, 4);
  EXPECT_EQ(tensor("qr")->get_data_type(), DTYPE_INT8);
}

// Covers the two places a slope can live: inside the layer's record when shared, or in a
// coefficient tensor that becomes a second input when there is one slope per channel.
TEST_F(ActivationBuilders, PreluSharedOrPerChannel) {
  const int shape[4] = {1, 3, 2, 2};
  const float slope[3] = {0.25f, 0.5f, 0.75f};
  add_prelu_layer(handle_, shape, 4, "x", shape, 4, "shared", "Ls", 1, slope);
  GraphNode* layer = producer("shared");
  const prelu_layer_param& s = layer->get_param().layer_param_u.prelu_param;
  EXPECT_EQ(s.channel_shared, 1);
  EXPECT_EQ(s.shared_slope, 0.25f);
  // A shared slope adds no second input and creates no slope tensor, although three values were
  // passed; only the first, 0.25, is used.
  EXPECT_EQ(layer->get_input_tensors().size(), 1u);
  EXPECT_EQ(tensor("Ls_slope_param"), nullptr);

  // Only 1 means shared.
  add_prelu_layer(handle_, shape, 4, "x", shape, 4, "per", "Lp", 2, slope);
  layer = producer("per");
  const prelu_layer_param& p = layer->get_param().layer_param_u.prelu_param;
  EXPECT_EQ(p.channel_shared, 0);
  // The record's shared slope stays 0 even though slope[0] is 0.25, so the per-channel values are
  // found in the tensor alone.
  EXPECT_EQ(p.shared_slope, 0.0f);
  EXPECT_EQ(names_of(layer->get_input_tensors()),
            (std::vector<std::string>{"x", "Lp_slope_param"}));
  // The tensor's name is the layer name plus _slope_param. Its three values lie on the channel
  // axis, giving 1 x 3 x 1 x 1 for an input with 3 channels.
  const GraphEdge* t = tensor("Lp_slope_param");
  EXPECT_EQ(t->get_type(), QYNET_COEFF_NEURON);
  EXPECT_EQ(shape_of(t), (std::vector<int>{1, 3, 1, 1}));
  EXPECT_EQ(data_of<float>(t), std::vector<float>(slope, slope + 3));

  // An 8-bit slope is packed four to a word.
  const int8_t s8[3] = {-1, 2, -3};
  std::vector<int> out = {1, 3, 2, 2};
  qycompiler_net_inf_prelu({1, 3, 2, 2}, out, "q", "q8", "L8", false, s8, net_, 3, DTYPE_INT8,
                           DTYPE_INT8, DTYPE_INT8);
  const GraphEdge* t8 = tensor("L8_slope_param");
  EXPECT_EQ(t8->get_data_type(), DTYPE_INT8);
  const std::vector<int8_t> got = data_of<int8_t>(t8);
  // Three 8-bit slopes occupy one four-byte word, so the data read back may be longer than three.
  // The size is asserted first because the next check builds a range from the first three
  // elements.
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(std::vector<int8_t>(got.begin(), got.begin() + 3), std::vector<int8_t>(s8, s8 + 3));
  EXPECT_EQ(producer("q8")->get_param().layer_param_u.prelu_param.rshift_bit, 3);
}

// Checks which activation types receive default coefficients when the caller passes none, and that
// values the caller does pass are stored unchanged.
TEST_F(ActivationBuilders, ActiveCoefficientsAndDefaults) {
  const int shape[3] = {2, 3, 4};
  const float one[1] = {2.5f};
  const float nine[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  struct Case {
    const char* out;
    int type;
    const float* coeffs;
    int len;
    // Holds all eight slots, so a stray value after the used coefficients fails the test as well.
    std::vector<float> want;
  };
  // Type 18 with no coefficients gets 3, 6, 6, but with a single 2.5 it gets 2.5 and zeros, so
  // defaults apply only when nothing is given. Eight coefficients is the largest accepted count;
  // FatalPaths covers nine, and also type 33 without its two values.
  const Case cases[] = {
      {"tanh", 0, nullptr, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"elu", 4, nullptr, 0, {1, 0, 0, 0, 0, 0, 0, 0}},
      {"swish", 17, nullptr, 0, {1, 0, 0, 0, 0, 0, 0, 0}},
      {"hswish", 18, nullptr, 0, {3, 6, 6, 0, 0, 0, 0, 0}},
      {"hswish1", 18, one, 1, {2.5f, 0, 0, 0, 0, 0, 0, 0}},  // no default added
      {"hsigmoid", 31, nullptr, 0, {0.5f, 0.16666667f, 0, 0, 0, 0, 0, 0}},
      {"eight", 2, nine, 8, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"softplus", 33, nine, 2, {1, 2, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    add_active_layer_v2(handle_, "x", shape, 3, c.out, c.type, c.coeffs, c.len);
    GraphNode* layer = producer(c.out);
    ASSERT_NE(layer, nullptr) << c.out;
    EXPECT_EQ(layer->get_type(), QYNET_ACTIVE);
    EXPECT_EQ(layer->get_param().relu_upper_limit, 0.0f);
    const active_layer_param& a = layer->get_param().layer_param_u.active_param;
    EXPECT_EQ(a.active_type, c.type);
    EXPECT_EQ(a.input_scale_back2float, 1.0f);
    EXPECT_EQ(a.output_scale_back2float, 1.0f);
    EXPECT_EQ(std::vector<float>(a.coeffs, a.coeffs + 8), c.want) << c.out;
    EXPECT_EQ(shape_of(tensor(c.out)), (std::vector<int>{2, 3, 4}));
  }
  // The input and output types are given separately here and must land on their own tensors. The
  // names are new, since x already exists from the cases above.
  add_active_layer_v3(handle_, "h", shape, 3, "hq", 1, nullptr, 0, DTYPE_FP16, DTYPE_BFP16);
  EXPECT_EQ(tensor("h")->get_data_type(), DTYPE_FP16);
  EXPECT_EQ(tensor("hq")->get_data_type(), DTYPE_BFP16);
  // The old entry forwards after its shape checks.
  add_active_layer(handle_, shape, 3, "x", shape, 3, "old", 18);
  const active_layer_param& a = producer("old")->get_param().layer_param_u.active_param;
  // The old entry has no coefficient arguments, so type 18 must end up with the same defaults as
  // in the table.
  EXPECT_EQ(std::vector<float>(a.coeffs, a.coeffs + 3), (std::vector<float>{3, 6, 6}));
}

// The layer must be marked in place and have x as its only input.
TEST_F(ActivationBuilders, DropoutIsInPlaceWithoutCoefficients) {
  const int shape[2] = {4, 5};
  add_dropout_layer(handle_, shape, 2, "x", shape, 2, "d");
  GraphNode* layer = producer("d");
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->get_type(), QYNET_DROPOUT);
  EXPECT_EQ(layer->get_param().inplace_flag, 1);
  EXPECT_EQ(names_of(layer->get_input_tensors()), (std::vector<std::string>{"x"}));
}

using EltwiseBuilders = qytest::BuilderTest;

// The same three coefficients are passed for each op code, so the zeros expected for 0 and 2 show
// that the builder drops them unless the op is the weighted sum, code 1.
TEST_F(EltwiseBuilders, CoefficientsOnlyForTheWeightedSum) {
  const int shape[4] = {1, 2, 3, 3};
  const int* shapes[3] = {shape, shape, shape};
  const int dims[3] = {4, 4, 4};
  const char* names[3] = {"a", "b", "c"};
  const float coeffs[3] = {1.0f, -1.0f, 0.5f};
  for (int op : {0, 1, 2}) {
    const std::string out = "e" + std::to_string(op);
    add_eltwise_layer(handle_, 3, shapes, dims, names, shape, 4, out.c_str(), op, coeffs);
    GraphNode* layer = producer(out);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->get_type(), QYNET_ELTWISE);
    EXPECT_EQ(layer->get_param().inplace_flag, 1);
    const eltwise_layer_param& e = layer->get_param().layer_param_u.eltwise_param;
    EXPECT_EQ(e.op_code, op);
    // The record has eight slots for three inputs, and the five unused ones must be zero.
    const std::vector<float> want =
        op == 1 ? std::vector<float>{1.0f, -1.0f, 0.5f, 0, 0, 0, 0, 0} : std::vector<float>(8, 0);
    EXPECT_EQ(std::vector<float>(e.bottom_coeff, e.bottom_coeff + 8), want) << out;
    // This entry takes no shifts, so every slot must be zero; the typed call below is the one that
    // fills them.
    EXPECT_EQ(std::vector<int>(e.in_rshift_num, e.in_rshift_num + 8), std::vector<int>(8, 0));
    EXPECT_EQ(names_of(layer->get_input_tensors()), (std::vector<std::string>{"a", "b", "c"}));
  }
  // The typed families pass per-input types and shifts.
  std::vector<int> out = {1, 2, 3, 3};
  // Two inputs with shifts 3 and 5 fill slots 0 and 1 and leave slot 2 at zero. The inputs differ
  // in type so that a swap or a shared type would be noticed.
  qycompiler_net_inf_eltwise({{1, 2, 3, 3}, {1, 2, 3, 3}}, out, {"i", "j"}, "q", 1, coeffs, net_,
                             {DTYPE_INT8, DTYPE_UINT8}, DTYPE_INT16, {3, 5});
  const eltwise_layer_param& e = producer("q")->get_param().layer_param_u.eltwise_param;
  EXPECT_EQ(std::vector<int>(e.in_rshift_num, e.in_rshift_num + 3), (std::vector<int>{3, 5, 0}));
  EXPECT_EQ(tensor("i")->get_data_type(), DTYPE_INT8);
  EXPECT_EQ(tensor("j")->get_data_type(), DTYPE_UINT8);
  EXPECT_EQ(tensor("q")->get_data_type(), DTYPE_INT16);
}

// Every fatal path: exit status 255 with the condition and its info line.
TEST_F(ActivationBuilders, FatalPaths) {
  const int s3[3] = {2, 3, 4};
  // Has the same rank as s3 and differs only at index 1, 5 against 3, so the rank check passes and
  // the per-dimension check is the one that fires.
  const int s3b[3] = {2, 5, 4};
  const int s2[2] = {2, 3};
  const float nine[9] = {};
  // Nine entries is one more than the limit of eight. Cases with fewer inputs reuse these arrays
  // and pass a smaller count.
  const int* shapes9[9] = {s3, s3, s3, s3, s3, s3, s3, s3, s3};
  const int dims9[9] = {3, 3, 3, 3, 3, 3, 3, 3, 3};
  const char* names9[9] = {"a", "b", "c", "d", "e", "f", "g", "h", "i"};
  void* h = handle_;
  struct Case {
    const char* what;
    // The lambdas capture the locals above by reference, which is sound because they run inside
    // this test body.
    std::function<void()> call;
    // A regular expression searched for in the error output, so literal brackets and dots are
    // escaped. Where a pattern contains a newline, the condition and its info line must appear on
    // successive lines.
    const char* message;
  };
  const Case cases[] = {
      {"nine coefficients", [&] { add_active_layer_v2(h, "x", s3, 3, "y", 2, nine, 9); },
       "coeff_len<=8.*\n.*ASSERT info: none\\."},
      {"soft plus with one coefficient",
       [&] { add_active_layer_v2(h, "x", s3, 3, "y", 33, nine, 1); },
       "coeff_len==2 && coeff_data.*\n.*ASSERT info: coeff\\[0\\]=beta, coeff\\[1\\]=thresh"},
      {"soft plus without data", [&] { add_active_layer_v2(h, "x", s3, 3, "y", 33, nullptr, 0); },
       "coeff_len==2 && coeff_data.*\n.*ASSERT info: coeff\\[0\\]=beta, coeff\\[1\\]=thresh"},
      {"old entry, dims differ", [&] { add_active_layer(h, s3, 3, "x", s2, 2, "y", 0); },
       "input_shape_dim == output_shape_dim.*\n.*ASSERT info: dims0=3, dims1=2"},
      {"old entry, a dim differs", [&] { add_active_layer(h, s3, 3, "x", s3b, 3, "y", 0); },
       "input_shape\\[i\\] == output_shape\\[i\\].*\n.*ASSERT info: shape0\\[1\\]=3, "
       "shape1\\[1\\]=5"},
      {"per-channel prelu of rank 1",
       [&] { add_prelu_layer(h, s3, 1, "x", s3, 1, "y", "L", 0, nine); },
       "prelu 'L': per-channel slopes need a channel dim, got 1 dims"},
      {"nine eltwise inputs",
       [&] { add_eltwise_layer(h, 9, shapes9, dims9, names9, s3, 3, "y", 1, nine); },
       "add_eltwise_layer: 9 inputs, at most 8"},
      {"nine eltwise inputs, record level",
       [&] {
         // Calls the record-level function directly, because add_eltwise_layer stops nine inputs
         // with its own message before reaching this check.
         std::vector<int> out = {2, 3, 4};
         qycompiler_net_inf_eltwise(std::vector<std::vector<int>>(9, {2, 3, 4}), out,
                                    {"a", "b", "c", "d", "e", "f", "g", "h", "i"}, "y", 0, nullptr,
                                    net_, {}, DTYPE_FP32, {});
       },
       "eltwise 'y': 9 inputs, expected 1 to 8"},
      {"weighted sum without coefficients",
       [&] { add_eltwise_layer(h, 2, shapes9, dims9, names9, s3, 3, "y", 1, nullptr); },
       "eltwise 'y': a weighted sum needs 2 coefficients, got null"},
      {"eltwise shifts too few",
       [&] {
         // Op 0 needs no coefficients, so the null pointer is accepted and the single shift for
         // two inputs is what ends the call.
         std::vector<int> out = {2, 3, 4};
         qycompiler_net_inf_eltwise({{2, 3, 4}, {2, 3, 4}}, out, {"a", "b"}, "y", 0, nullptr, net_,
                                    {}, DTYPE_FP32, {1});
       },
       "eltwise 'y': 1 input shifts for 2 inputs"},
  };
  for (const Case& c : cases) {
    // Each call runs in a child process, so its exit does not stop the test and layers or tensors
    // it added never reach this process. That is why the cases can reuse the names x and y.
    EXPECT_EXIT(c.call(), ::testing::ExitedWithCode(255), c.message) << c.what;
  }
}

}  // namespace
