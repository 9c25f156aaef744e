// Fully connected, batch matmul and multiply-shift builders.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "builders_fixture.h"
#include "coeff_arrange/coeff_weight_transform.h"

namespace {

using namespace qycompiler;
using qytest::data_of;
using qytest::names_of;
using qytest::shape_of;

using FcBuilders = qytest::BuilderTest;

// Checks the weight layout first on the bare transposition function and then through the builders,
// which store weights input-major. The builder tests add layers to the fixture's net, look a layer
// up by its output tensor, and compare input names, shapes, types, data and the parameter record
// with hand-worked values. Layers of one test share that net, so the cases of a table use output
// names of their own. Calls that must fail run in a child process and leave the parent's net as it
// was.
TEST(FcWeightTranspose, EveryElementTypeWidthTransposes) {
  // Three rows of two (output x input) become two rows of three.
  const float f[6] = {0, 1, 2, 3, 4, 5};
  float fo[6];
  // Element (r, c) moves from r * 2 + c to c * 3 + r: the value 3 sits at (1, 1), index 3, and
  // ends at index 4.
  fc_weight_transpose(fo, f, 3, 2, DTYPE_FP32);
  EXPECT_EQ(std::vector<float>(fo, fo + 6), (std::vector<float>{0, 2, 4, 1, 3, 5}));
  const uint16_t h[6] = {10, 11, 12, 13, 14, 15};
  uint16_t ho[6];
  // One buffer serves the three types because elements are moved as raw 16-bit values; nothing is
  // converted, so 10 to 15 need not be meaningful half floats.
  for (DATA_TYPE_T t : {DTYPE_FP16, DTYPE_INT16, DTYPE_UINT16}) {
    fc_weight_transpose(ho, h, 2, 3, t);
    EXPECT_EQ(std::vector<uint16_t>(ho, ho + 6), (std::vector<uint16_t>{10, 13, 11, 14, 12, 15}));
  }
  const int8_t b[6] = {-1, -2, -3, -4, -5, -6};
  int8_t bo[6];
  for (DATA_TYPE_T t : {DTYPE_INT8, DTYPE_UINT8}) {
    // One row of six becomes six rows of one, which has the same order in memory, so the expected
    // result is a plain copy.
    fc_weight_transpose(bo, b, 1, 6, t);
    EXPECT_EQ(std::vector<int8_t>(bo, bo + 6), std::vector<int8_t>(b, b + 6));
  }
  // Types are accepted by name, not by width: DTYPE_INT32 is refused although DTYPE_FP32 has the
  // same four bytes, and DTYPE_UNKNOWN ends the process too instead of leaving the output
  // unwritten.
  for (DATA_TYPE_T t : {DTYPE_INT32, DTYPE_UINT32, DTYPE_BFP16, DTYPE_UNKNOWN}) {
    EXPECT_EXIT(fc_weight_transpose(fo, f, 3, 2, t), ::testing::ExitedWithCode(255),
                "wrong fc weight data type");
  }
}

// The input count picks the axis: the trailing dimensions whose product is num_input are
// flattened, and those in front make the batch. For {8, 3, 4, 4} and 16, 4 * 4 is flattened and 8
// * 3 = 24 rows remain; the output {8, 3, 5} holds 120 values, so each row has 120 / 24 = 5
// outputs and the weight is {16, 1, 1, 5}.
TEST_F(FcBuilders, AxisBatchAndWeightShapeFollowTheInputNeuronCount) {
  struct Case {
    const char* out;
    std::vector<int> in;
    int num_input;
    std::vector<int> out_shape;
    std::vector<int> weight_shape;
  };
  const Case cases[] = {
      {"a", {8, 3, 4, 4}, 48, {8, 10}, {48, 1, 1, 10}},   // axis 1, batch 8
      {"b", {8, 3, 4, 4}, 16, {8, 3, 5}, {16, 1, 1, 5}},  // axis 2, batch 24
      {"c", {2, 6}, 12, {7}, {12, 1, 1, 7}},              // axis 0, batch 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    std::vector<int> out = c.out_shape;
    // Weight and bias data are null: the checks below read names, types and shapes only. Layer and
    // output share a name, so "_weight" is appended to the same string the output uses.
    qycompiler_net_inf_fc(c.in, out, "x_" + std::string(c.out), c.out, c.out, c.num_input, 0,
                          nullptr, nullptr, false, false, net_, DTYPE_FP32, DTYPE_FP32, DTYPE_FP32,
                          DTYPE_FP32, 0);
    GraphNode* fc = producer(c.out);
    ASSERT_NE(fc, nullptr);
    EXPECT_EQ(fc->get_type(), QYNET_FC);
    EXPECT_EQ(
        names_of(fc->get_input_tensors()),
        (std::vector<std::string>{"x_" + std::string(c.out), std::string(c.out) + "_weight"}));
    EXPECT_EQ(shape_of(tensor(std::string(c.out) + "_weight")), c.weight_shape);
    EXPECT_EQ(tensor(std::string(c.out) + "_weight")->get_type(), QYNET_COEFF_FC);
    EXPECT_EQ(tensor(c.out)->get_type(), QYNET_NEURON_FC);
    EXPECT_EQ(shape_of(tensor(c.out)), c.out_shape);
  }
}

TEST_F(FcBuilders, TransposedWeightIsStoredInputMajorForEveryType) {
  // Caller data 0..5: three output rows of two inputs.
  const float f[6] = {0, 1, 2, 3, 4, 5};
  const int8_t b[6] = {0, 1, 2, 3, 4, 5};
  const uint16_t h[6] = {0, 1, 2, 3, 4, 5};
  struct Case {
    const char* name;
    DATA_TYPE_T dtype;
    const void* data;
    bool transpose;
  };
  // The transposed and the kept layout both appear, over 32-, 16- and 8-bit elements. The FP16
  // case holds the bit patterns 0 to 5, not the half floats of those values, since only their
  // order is checked.
  const Case cases[] = {
      {"f", DTYPE_FP32, f, true},    {"fk", DTYPE_FP32, f, false}, {"i8", DTYPE_INT8, b, true},
      {"u8", DTYPE_UINT8, b, false}, {"h", DTYPE_FP16, h, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> out = {1, 3};
    // The shape list holds the input alone, so the builder derives the weight's shape from 2
    // inputs and 3 outputs, in four dimensions: {2, 1, 1, 3}.
    qycompiler_net_inf_fc_v2({{1, 2}}, out, {"x", std::string(c.name) + "_w"}, c.name,
                             {DTYPE_FP32, c.dtype}, DTYPE_FP32, 0.0f, true, c.data, c.transpose,
                             false, nullptr, net_, 0, nullptr, 1);
    const GraphEdge* w = tensor(std::string(c.name) + "_w");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(shape_of(w), (std::vector<int>{2, 1, 1, 3}));
    EXPECT_EQ(w->get_data_type(), c.dtype);
    // Without the flag the caller's data is taken as input-major already and must come through in
    // the same order.
    const std::vector<int> want =
        c.transpose ? std::vector<int>{0, 2, 4, 1, 3, 5} : std::vector<int>{0, 1, 2, 3, 4, 5};
    std::vector<int> got;
    // The stored bytes must be read back at the width of the tensor's type. The unsigned 8-bit
    // case goes through int8_t, which gives the same numbers for 0 to 5.
    if (c.dtype == DTYPE_FP32) {
      for (float v : data_of<float>(w)) got.push_back(static_cast<int>(v));
    } else if (c.dtype == DTYPE_FP16) {
      for (uint16_t v : data_of<uint16_t>(w)) got.push_back(v);
    } else {
      for (int8_t v : data_of<int8_t>(w)) got.push_back(v);
    }
    EXPECT_EQ(got, want);
  }
  std::vector<int> out = {1, 3};
  const int32_t wide[6] = {};
  // The flag sends the data through the transposition, whose type check gives the same message as
  // the direct call; an INT32 weight therefore cannot be added with the transposed layout.
  EXPECT_EXIT(qycompiler_net_inf_fc_v2({{1, 2}}, out, {"x", "w32"}, "o32",
                                       {DTYPE_FP32, DTYPE_INT32}, DTYPE_FP32, 0.0f, true, wide,
                                       true, false, nullptr, net_, 0, nullptr, 1),
              ::testing::ExitedWithCode(255), "wrong fc weight data type");
}

// A caller that gives the weight's own shape with the transposed layout
// ([outputs, inputs]) gets the weight stored input-major with the shape to
// match ([inputs, outputs]): the kernel reads the first dimension as the
// input count (the caller's shape was kept, and the kernel refused "input
// columns 2 do not match the weight's first dimension 3").
TEST_F(FcBuilders, TransposedWeightWithItsOwnShapeTakesTheStoredShape) {
  const float f[6] = {0, 1, 2, 3, 4, 5};
  const int8_t b[6] = {0, 1, 2, 3, 4, 5};
  struct Case {
    const char* name;
    DATA_TYPE_T dtype;
    const void* data;
    bool transpose;
    // given is the shape the caller passes, stored the shape the tensor must have, values its data
    // in stored order.
    std::vector<int> given, stored, values;
  };
  const Case cases[] = {
      {"tf", DTYPE_FP32, f, true, {3, 2}, {2, 3}, {0, 2, 4, 1, 3, 5}},
      {"ti8", DTYPE_INT8, b, true, {3, 2}, {2, 3}, {0, 2, 4, 1, 3, 5}},
      {"kf", DTYPE_FP32, f, false, {2, 3}, {2, 3}, {0, 1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> out = {1, 3};
    // A second entry in the shape list is the weight's own shape. It stays two-dimensional, {2,
    // 3}, unlike the {2, 1, 1, 3} derived when it is left out, and without the flag it is kept
    // exactly as given.
    qycompiler_net_inf_fc_v2({{1, 2}, c.given}, out, {"x", std::string(c.name) + "_w"}, c.name,
                             {DTYPE_FP32, c.dtype}, DTYPE_FP32, 0.0f, true, c.data, c.transpose,
                             false, nullptr, net_, 0, nullptr, 1);
    const GraphEdge* w = tensor(std::string(c.name) + "_w");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(shape_of(w), c.stored);
    std::vector<int> got;
    if (c.dtype == DTYPE_FP32) {
      for (float v : data_of<float>(w)) got.push_back(static_cast<int>(v));
    } else {
      for (int8_t v : data_of<int8_t>(w)) got.push_back(v);
    }
    EXPECT_EQ(got, c.values);
  }
}

// The weight is named after the layer: a second layer of the same name
// would silently read the first one's weight, so it is refused.
TEST_F(FcBuilders, SecondLayerOfTheSameNameIsRefused) {
  // Both layers need 24 weights, 6 * 4 and 4 * 6, so the one buffer fits either and the repeated
  // name is the only ground for the refusal.
  std::vector<float> w(24, 1.0f);
  const int in1[2] = {2, 6}, out1[2] = {2, 4};
  add_fc_layer(handle_, in1, 2, "x1", out1, 2, "y1", "shared", 6, 4, w.data(), nullptr, 0, 0);
  const int in2[2] = {3, 4}, out2[2] = {3, 6};
  // The new input and output names do not help: the check is on the layer name. The refused call
  // happens in the child, so the parent's net still holds just the first layer.
  EXPECT_EXIT(
      add_fc_layer(handle_, in2, 2, "x2", out2, 2, "y2", "shared", 4, 6, w.data(), nullptr, 0, 0),
      ::testing::ExitedWithCode(255),
      "add_fc_layer: layer name 'shared' is already used by another layer of this builder");
  // Another name gets a weight of its own.
  add_fc_layer(handle_, in2, 2, "x2", out2, 2, "y2", "other", 4, 6, w.data(), nullptr, 0, 0);
  // Input 1 of a fully connected layer is its weight. Comparing the pointers shows two separate
  // tensors, which equal shapes or data could not show.
  EXPECT_NE(producer("y1")->get_input_tensors()[1], producer("y2")->get_input_tensors()[1]);
  EXPECT_EQ(shape_of(producer("y2")->get_input_tensors()[1]), (std::vector<int>{4, 1, 1, 6}));
}

TEST_F(FcBuilders, RuntimeWeightNamesOnlyTheBias) {
  const int in[2] = {4, 8}, out[2] = {4, 3}, ws[2] = {8, 3};
  const float bias[3] = {1, 2, 3};
  // The weight comes in as the tensor "wt" with the caller's name and shape, so the layer name "L"
  // serves only for "L_bias".
  add_fc_weight_layer(handle_, in, 2, "x", out, 2, "y", "L", ws, 2, "wt", 8, bias, 1, 1);
  GraphNode* fc = producer("y");
  ASSERT_NE(fc, nullptr);
  EXPECT_EQ(names_of(fc->get_input_tensors()), (std::vector<std::string>{"x", "wt", "L_bias"}));
  // A runtime weight is an ordinary data tensor, not a coefficient, and keeps its two dimensions;
  // the constant bias is a coefficient widened to {1, 1, 1, 3}.
  EXPECT_EQ(tensor("wt")->get_type(), QYNET_NEURON);
  EXPECT_EQ(shape_of(tensor("wt")), (std::vector<int>{8, 3}));
  EXPECT_EQ(tensor("L_bias")->get_type(), QYNET_COEFF_FC);
  EXPECT_EQ(shape_of(tensor("L_bias")), (std::vector<int>{1, 1, 1, 3}));
  EXPECT_EQ(data_of<float>(tensor("L_bias")), (std::vector<float>{1, 2, 3}));
  const fc_layer_param& r = fc->get_param().layer_param_u.fc_param;
  EXPECT_EQ(r.weight_is_datatensor, 1);
  EXPECT_EQ(r.transpose, 0);  // a runtime weight is not transposed here
  EXPECT_EQ(r.have_bias, 1);
  EXPECT_EQ(r.requant_mode, -1);
}

TEST_F(FcBuilders, QuantisationInformationFillsTheRecordAndTheScaleTensor) {
  // The values all differ, so a field filled from the wrong entry shows up in the checks.
  float scales[3] = {0.5f, 0.25f, 0.125f};
  int zp0[1] = {3}, zp1[1] = {-4}, zp2[1] = {5};
  QyFloatArray scale = {3, scales};
  // The order is fixed: left operand, right operand, output. These land in left_zero_point 3,
  // right_zero_point -4 and out_zero_point 5.
  QyIntArray zps[3] = {{1, zp0}, {1, zp1}, {1, zp2}};
  QyQuantizeInfo info = {1, &scale, 3, zps};
  std::vector<int> out = {1, 3};
  const int8_t w[6] = {};
  // The scalars 1.5 and 7 go to fp_scale and rshift_num and are independent of the quantisation
  // information.
  qycompiler_net_inf_fc_v2({{1, 2}}, out, {"q", "qw"}, "qo", {DTYPE_INT8, DTYPE_INT8}, DTYPE_INT8,
                           1.5f, true, w, false, false, nullptr, net_, 7, &info, 1);
  GraphNode* fc = producer("qo");
  ASSERT_NE(fc, nullptr);
  // The scales become a third input, whose name starts with that of the first input.
  EXPECT_EQ(names_of(fc->get_input_tensors()), (std::vector<std::string>{"q", "qw", "q_scale"}));
  EXPECT_EQ(shape_of(tensor("q_scale")), (std::vector<int>{1, 1, 1, 3}));
  EXPECT_EQ(data_of<float>(tensor("q_scale")), (std::vector<float>{0.5f, 0.25f, 0.125f}));
  const fc_layer_param& r = fc->get_param().layer_param_u.fc_param;
  // Three scales for three outputs make the layer per-channel. The full list lives in the scale
  // tensor, and the record's single scale holds just its first entry, 0.5.
  EXPECT_EQ(r.perchannel, 1);
  EXPECT_EQ(r.asymmetric, 1);
  EXPECT_EQ(r.scale, 0.5f);
  EXPECT_EQ(r.left_zero_point, 3);
  EXPECT_EQ(r.right_zero_point, -4);
  EXPECT_EQ(r.out_zero_point, 5);
  EXPECT_EQ(r.rshift_num, 7);
  EXPECT_EQ(r.fp_scale, 1.5f);

  // Symmetric, but an INT32 output is still asymmetric.
  QyQuantizeInfo sym = {1, &scale, 0, nullptr};
  // No zero points are given (count 0, null array), so the array must not be read and
  // left_zero_point stays 0, although the asymmetric flag is set for the INT32 output.
  qycompiler_net_inf_fc_v2({{1, 2}}, out, {"s", "sw"}, "so", {DTYPE_INT8, DTYPE_INT8}, DTYPE_INT32,
                           0.0f, true, w, false, false, nullptr, net_, 0, &sym, 1);
  const fc_layer_param& s = producer("so")->get_param().layer_param_u.fc_param;
  EXPECT_EQ(s.asymmetric, 1);
  EXPECT_EQ(s.left_zero_point, 0);

  // The count says 2 while the pointer leads to a single QyFloatArray, so the count has to be
  // checked before a second entry is touched.
  QyQuantizeInfo two = {2, &scale, 0, nullptr};
  // No layer is added before the fatal check (counted in the child at exit).
  EXPECT_EXIT(
      {
        qytest::check_no_layer_added_at_exit(graph_->get_basic_graph());
        qycompiler_net_inf_fc_v2({{1, 2}}, out, {"t", "tw"}, "to", {DTYPE_INT8, DTYPE_INT8},
                                 DTYPE_INT8, 0.0f, true, w, false, false, nullptr, net_, 0, &two,
                                 1);
      },
      ::testing::ExitedWithCode(255),
      "quantize_info->scale_num == 1.*\n.*ASSERT info: quantize scale:2 should be 1");
}

// The statement runs in the death test's child with the layer count checked at exit.
#define NO_LAYER_ADDED_FC(...)                                         \
  {                                                                    \
    ::qytest::check_no_layer_added_at_exit(graph_->get_basic_graph()); \
    __VA_ARGS__;                                                       \
  }

TEST_F(FcBuilders, FatalShapesEndTheProcess) {
  const int in[4] = {8, 3, 4, 4}, out[2] = {8, 10}, out9[2] = {9, 10};
  // The trailing products of {8, 3, 4, 4} are 4, 16, 48 and 384. 20 lies between two of them, so
  // no axis fits and the message lists the choices.
  EXPECT_EXIT(NO_LAYER_ADDED_FC(add_fc_layer(handle_, in, 4, "x", out, 2, "y", "L", 20, 10, nullptr,
                                             nullptr, 0, 0)),
              ::testing::ExitedWithCode(255),
              "fc 'y': num_input 20 is no product of the last dims of its input \\[8,3,4,4\\] "
              "\\(384, 48, 16 or 4\\)");
  // The weight's first dimension agrees with num_input 20, so it is again the input shape that
  // rules the value out, now through the runtime-weight builder.
  const int ws[2] = {20, 10};
  EXPECT_EXIT(NO_LAYER_ADDED_FC(add_fc_weight_layer(handle_, in, 4, "x", out, 2, "y", "L", ws, 2,
                                                    "w", 20, nullptr, 0, 0)),
              ::testing::ExitedWithCode(255),
              "fc 'y': num_input 20 is no product of the last dims of its input \\[8,3,4,4\\] "
              "\\(384, 48, 16 or 4\\)");
  // 48 is a valid input count and gives batch 8, but the output {9, 10} holds 90 values and 90 % 8
  // = 2, so the rows have no whole output count.
  EXPECT_EXIT(NO_LAYER_ADDED_FC(add_fc_layer(handle_, in, 4, "x", out9, 2, "y", "L", 48, 10,
                                             nullptr, nullptr, 0, 0)),
              ::testing::ExitedWithCode(255),
              "remainder of total_output_num:90 and batch_num:8 should be 0");
  std::vector<int> o = {1, 3};
  // Two shapes or types are not enough: the name list must hold the input and the weight, and here
  // it holds "x" alone.
  EXPECT_EXIT(NO_LAYER_ADDED_FC(qycompiler_net_inf_fc_v2(
                  {{1, 2}}, o, {"x"}, "y", {DTYPE_FP32, DTYPE_FP32}, DTYPE_FP32, 0.0f, true,
                  nullptr, false, false, nullptr, net_, 0, nullptr, 1)),
              ::testing::ExitedWithCode(255),
              "bottom_names_.size\\(\\)>=2.*\n.*ASSERT info: bottom_names_.size\\(\\):1 >= 2");
  // A zero batch has no output count: refused instead of dividing by zero.
  const int empty[2] = {0, 6}, eout[2] = {0, 2};
  // 6 matches the last dimension, so the axis is found and the batch is the 0 in front of it. The
  // batch must be checked before the remainder of the output count is taken.
  EXPECT_EXIT(NO_LAYER_ADDED_FC(add_fc_layer(handle_, empty, 2, "x", eout, 2, "y", "L", 6, 2,
                                             nullptr, nullptr, 0, 0)),
              ::testing::ExitedWithCode(255), "batch_num:0 should be positive");
}

// ---------------------------------------------------------------------------
// Batch matmul and multiply-shift.

TEST_F(FcBuilders, BatchMatmulBroadcastsBatchDimensionsFromTheRight) {
  struct Case {
    std::vector<int> a, b, out;
  };
  // In the first case the batch parts are (2, 1) and (5). Aligned from the right, 1 against 5
  // gives 5 and 2 stands alone, so the batch is (2, 5); the matrices 3x4 and 4x6 give 3x6. Two
  // plain matrices have no batch part.
  const Case cases[] = {
      {{2, 1, 3, 4}, {5, 4, 6}, {2, 5, 3, 6}},
      {{3, 4}, {4, 6}, {3, 6}},
      {{7, 1, 3, 4}, {1, 2, 4, 5}, {7, 2, 3, 5}},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string out = "mm" + std::to_string(n++);
    // The first operand is passed as runtime data and the second as a constant with null data; the
    // flags alone decide the tensor types checked below.
    add_batch_matmul_layer(handle_, "a", c.a.data(), static_cast<int>(c.a.size()), 0, nullptr,
                           ("b" + out).c_str(), c.b.data(), static_cast<int>(c.b.size()), 1,
                           nullptr, out.c_str());
    GraphNode* layer = producer(out);
    ASSERT_NE(layer, nullptr) << out;
    EXPECT_EQ(layer->get_type(), QYNET_BATCH_MATMUL);
    EXPECT_EQ(shape_of(tensor(out)), c.out) << out;
    EXPECT_EQ(tensor("b" + out)->get_type(), QYNET_COEFF_NEURON);
    EXPECT_EQ(layer->get_input_tensors()[0]->get_type(), QYNET_NEURON);
    EXPECT_EQ(layer->get_param().layer_param_u.batch_matmul_param.has_bias, 0);
  }
  const int a[3] = {2, 3, 4}, b[3] = {3, 4, 6}, b5[2] = {5, 6}, a1[1] = {4};
  // Batch sizes 2 and 3 differ and neither is 1, so they cannot broadcast. The expected text is
  // split after \x9A because a hex escape takes in every hex digit that follows, and the 2 would
  // become part of it.
  EXPECT_EXIT(add_batch_matmul_layer(handle_, "a", a, 3, 0, nullptr, "b", b, 3, 0, nullptr, "y"),
              ::testing::ExitedWithCode(255),
              "dim0==dim1 \\|\\| dim0==1 \\|\\| dim1==1.*\n.*ASSERT info: "
              "dim0\xEF\xBC\x9A"
              "2 and dim1: 3 should be equal or equal to 1");
  // The inner sizes must agree: the last dimension of "a" is 4, the last but one of "b" is 5.
  EXPECT_EXIT(add_batch_matmul_layer(handle_, "a", a, 3, 0, nullptr, "b", b5, 2, 0, nullptr, "y"),
              ::testing::ExitedWithCode(255),
              "input0_shape\\[input0_shape_dim-1\\]:4, input1_shape\\[input1_shape_dim-2\\]:5");
  // A one-dimensional operand has no row and column pair, so it is refused rather than widened to
  // a matrix.
  EXPECT_EXIT(add_batch_matmul_layer(handle_, "a", a1, 1, 0, nullptr, "b", b5, 2, 0, nullptr, "y"),
              ::testing::ExitedWithCode(255),
              "input0:1 and input1:2 shape_dim should larger than 2");
}

TEST_F(FcBuilders, BatchMatmulBiasAndTypeCodes) {
  const int a[2] = {3, 4}, b[2] = {4, 6}, bias[1] = {6}, bad_bias[1] = {5};
  const float bias_data[6] = {1, 2, 3, 4, 5, 6};
  // The second code differs from the first on purpose of the checks below: were it read for "b",
  // that tensor would not be FP16. The bias takes the third code.
  const int codes[3] = {1, 0, 2};
  const int out_code = 1;
  add_batch_matmul_layer_v2(handle_, "a", a, 2, 0, nullptr, "b", b, 2, 0, nullptr, true, "bias",
                            bias, 1, 1, bias_data, "y", codes, &out_code);
  GraphNode* layer = producer("y");
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(names_of(layer->get_input_tensors()), (std::vector<std::string>{"a", "b", "bias"}));
  EXPECT_EQ(tensor("a")->get_data_type(), DTYPE_FP16);
  EXPECT_EQ(tensor("b")->get_data_type(), DTYPE_FP16);  // both operands take code 0
  EXPECT_EQ(tensor("bias")->get_data_type(), DTYPE_BFP16);
  EXPECT_EQ(tensor("bias")->get_type(), QYNET_COEFF_NEURON);
  EXPECT_EQ(tensor("y")->get_data_type(), DTYPE_FP16);
  EXPECT_EQ(layer->get_param().layer_param_u.batch_matmul_param.has_bias, 1);
  // The bias shape is valid here and only its constant flag is 0: a bias computed at run time is
  // not accepted.
  EXPECT_EXIT(add_batch_matmul_layer_v2(handle_, "a", a, 2, 0, nullptr, "b", b, 2, 0, nullptr, true,
                                        "bias", bias, 1, 0, nullptr, "z", codes, &out_code),
              ::testing::ExitedWithCode(255), "bias_is_const.*\n.*ASSERT info: bias is const:0");
  // The bias needs one value for each output column; the product has 6 columns and the bias 5
  // values.
  EXPECT_EXIT(add_batch_matmul_layer_v2(handle_, "a", a, 2, 0, nullptr, "b", b, 2, 0, nullptr, true,
                                        "bias", bad_bias, 1, 1, nullptr, "z", codes, &out_code),
              ::testing::ExitedWithCode(255),
              "input1_shape\\[input1_shape_dim-1\\]:6, bias_shape\\[bias_shape_dim-1\\]:5");
  const int nine[9] = {1, 1, 1, 1, 1, 1, 1, 3, 4};
  // The last two dimensions, 3 and 4, suit "b" and the others are 1, so the number of dimensions
  // is all that is left to refuse. With the bias switched off, its name and shape may be null.
  EXPECT_EXIT(
      add_batch_matmul_layer_v2(handle_, "a", nine, 9, 0, nullptr, "b", b, 2, 0, nullptr, false,
                                nullptr, nullptr, 0, 0, nullptr, "z", codes, &out_code),
      ::testing::ExitedWithCode(255), "input0 'a' has 9 dims");
}

TEST_F(FcBuilders, MulshiftRecordsMultiplierAndShiftInTheHeader) {
  qycompiler_net_inf_mulshift({1, 2, 3, 3}, {1, 2, 3, 3}, "x", "y", 5, 2, net_, DTYPE_INT8,
                              DTYPE_UINT8);
  // The multiplier and the shift are fields of layer_param itself, not of a record inside
  // layer_param_u as for the fully connected and batch matmul layers.
  const layer_param& p = producer("y")->get_param();
  EXPECT_EQ(p.layer_type, QYNET_MULSHIFT);
  EXPECT_EQ(p.mul_val, 5);
  EXPECT_EQ(p.rshift_num, 2);
  // Input and output keep the separate types passed in: signed in, unsigned out.
  EXPECT_EQ(tensor("x")->get_data_type(), DTYPE_INT8);
  EXPECT_EQ(tensor("y")->get_data_type(), DTYPE_UINT8);
}

}  // namespace
