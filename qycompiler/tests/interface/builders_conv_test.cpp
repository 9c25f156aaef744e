// Convolution and deconvolution builders (2-D, 3-D, deformable) and a small
// network of the core layers built through the flat interface.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "builders_fixture.h"
#include "interface/qycompiler_if_quant.h"
#include "interface/qycompiler_if_unified_datatype.h"
#include "optimizer/deploy/graph_deploy.h"
#include "qycompiler_net_config.h"
#include "qycompiler_net_interface_layers.h"
#include "test_util.h"

namespace {

using namespace qycompiler;
using qytest::data_of;
using qytest::names_of;
using qytest::shape_of;

using ConvBuilders = qytest::BuilderTest;

// Every element gets its own value, so a weight that lands in the wrong place shows up as a wrong
// number; the values stay exact in float for the sizes and scales used here.
std::vector<float> iota_floats(size_t n, float scale) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i) * scale;
  return v;
}

// Writes bare 4-byte floats without a header. The scripts give the shape when they read the file
// back with np.fromfile.
void write_floats(const std::string& path, const std::vector<float>& v) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * 4));
}

// ---------------------------------------------------------------------------
// A network through the flat interface: pad, two convolutions, concat,
// strided slice, reshape and a transposed fully connected layer.

TEST_F(ConvBuilders, NetworkOfCoreLayersGivesTheRecordsAndTensors) {
  const int data_shape[4] = {1, 3, 8, 8};
  const int pad_shape[4] = {1, 3, 10, 10};
  const int conv_shape[4] = {1, 4, 8, 8};
  const int cat_shape[4] = {1, 8, 8, 8};
  const int fc_in[2] = {1, 128};
  const int fc_out[2] = {1, 10};
  // Before and after amounts for height, then width: 8 + 1 + 1 and 8 + 2 + 0 both give the 10 of
  // pad_shape.
  const int paddings[4] = {1, 1, 2, 0};
  add_pad_layer(handle_, data_shape, 4, "data", pad_shape, 4, 0.5f, "data_pad", paddings, 2, 0);
  std::vector<float> w1 = iota_floats(4 * 3 * 3 * 3, 0.5f);
  std::vector<float> b1 = {1, 2, 3, 4};
  add_conv_layer(handle_, pad_shape, 4, "data_pad", conv_shape, 4, "conv1", "c1", w1.data(),
                 b1.data(), 3, 3, 1, 0, 0, 0, 0, 1, 1, 1, 1, 1);
  std::vector<float> w2 = iota_floats(4 * 3, 1.0f);
  // The bias name b2 is passed along with have_bias 0 and no data: the record further down must
  // then list two inputs, not three.
  add_conv_layer_v2(handle_, data_shape, 4, "data", conv_shape, 4, "conv2", "w2", w2.data(), "b2",
                    nullptr, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 0);
  const int* cat_in_shapes[2] = {conv_shape, conv_shape};
  const int cat_in_dims[2] = {4, 4};
  const char* cat_in_names[2] = {"conv1", "conv2"};
  add_concat_layer(handle_, 2, cat_in_shapes, cat_in_dims, cat_in_names, cat_shape, 4, "cat", 1);
  // The slice of [1, 8, 8, 8] ends at 4 in both spatial axes and leaves 1 x 8 x 4 x 4 = 128
  // values, the width the fully connected layer needs after the reshape.
  const int begin[4] = {0, 0, 0, 0}, end[4] = {1, 8, 4, 4}, step[4] = {1, 1, 1, 1};
  add_stride_slice_layer_v2(handle_, "cat", cat_shape, 4, "slice", begin, end, step, 4, 1, 2, 0, 0,
                            0);
  const int slice_shape[4] = {1, 8, 4, 4};
  const int spec[2] = {1, -1};
  add_reshape_layer_v2(handle_, "slice", slice_shape, 4, "flat", spec, 2);
  std::vector<float> wf = iota_floats(10 * 128, 1.0f);  // (out, in): transposed on the host
  std::vector<float> bf = iota_floats(10, 2.0f);
  // The last two arguments ask for a bias and for a transposed weight. The builder turns the data
  // at once, so the record must say transpose 0; a 1 there would describe a turn that has been
  // done already.
  add_fc_layer(handle_, fc_in, 2, "flat", fc_out, 2, "fc", "fc1", 128, 10, wf.data(), bf.data(), 1,
               1);

  struct Row {
    const char* output;
    layer_type type;
    std::vector<std::string> inputs;
    std::vector<TENSOR_TYPE_T> kinds;
    std::vector<int> out_shape;
    TENSOR_TYPE_T out_kind;
  };
  const Row rows[] = {
      {"data_pad", QYNET_PAD, {"data"}, {QYNET_NEURON}, {1, 3, 10, 10}, QYNET_NEURON},
      {"conv1",
       QYNET_CONV,
       {"data_pad", "c1_weight", "c1_bias"},
       {QYNET_NEURON, QYNET_COEFF, QYNET_COEFF},
       {1, 4, 8, 8},
       QYNET_NEURON},
      {"conv2",
       QYNET_CONV,
       {"data", "w2"},
       {QYNET_NEURON, QYNET_COEFF},
       {1, 4, 8, 8},
       QYNET_NEURON},
      {"cat",
       QYNET_CONCAT,
       {"conv1", "conv2"},
       {QYNET_NEURON, QYNET_NEURON},
       {1, 8, 8, 8},
       QYNET_NEURON},
      // Named outputs take their description from the next layer's input entry.
      {"slice", QYNET_STRIDESLICE, {"cat"}, {QYNET_NEURON}, {1, 8, 4, 4}, QYNET_NEURON},
      {"flat", QYNET_RESHAPE, {"slice"}, {QYNET_NEURON}, {1, 128}, QYNET_NEURON},
      {"fc",
       QYNET_FC,
       {"flat", "fc1_weight", "fc1_bias"},
       {QYNET_NEURON, QYNET_COEFF_FC, QYNET_COEFF_FC},
       {1, 10},
       QYNET_NEURON_FC},
  };
  // One layer per builder call: none of the seven calls may add a helper layer.
  EXPECT_EQ(graph_->get_basic_graph()->layer_num(), 7);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.output);
    GraphNode* layer = producer(r.output);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->get_type(), r.type);
    EXPECT_EQ(names_of(layer->get_input_tensors()), r.inputs);
    ASSERT_EQ(layer->get_input_tensors().size(), r.kinds.size());
    for (size_t i = 0; i < r.kinds.size(); ++i) {
      EXPECT_EQ(layer->get_input_tensors()[i]->get_type(), r.kinds[i]) << i;
    }
    EXPECT_EQ(shape_of(tensor(r.output)), r.out_shape);
    EXPECT_EQ(tensor(r.output)->get_type(), r.out_kind);
  }

  // Records.
  const pad_layer_param& pad = producer("data_pad")->get_param().layer_param_u.pad_param;
  // The two pairs handed to the pad builder belong to the last two axes; batch and channel get
  // zeros.
  const int want_pads[4][2] = {{0, 0}, {0, 0}, {1, 1}, {2, 0}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(pad.paddings[i][0], want_pads[i][0]) << i;
    EXPECT_EQ(pad.paddings[i][1], want_pads[i][1]) << i;
  }
  EXPECT_EQ(pad.pad_val, 0.5f);
  const layer_param& c1 = producer("conv1")->get_param();
  const conv_layer_param& cp = c1.layer_param_u.conv_param;
  EXPECT_EQ(c1.relu_upper_limit, -1.0f);
  EXPECT_EQ(c1.result_add, 0);
  // The 11 integers are compared as one block, which pins their order in the record as well as
  // their values: the 3, 3 is the kernel and the four zeros are the pads.
  EXPECT_EQ(std::vector<int>(cp.geometry, cp.geometry + 11),
            (std::vector<int>{1, 3, 3, 1, 1, 0, 0, 0, 0, 1, 1}));
  EXPECT_EQ(cp.use_winograd, 0);
  EXPECT_EQ(cp.weight_is_tensor, 0);
  EXPECT_EQ(cp.have_bias, 1);
  EXPECT_EQ(cp.is_tf_same_pad, 0);
  EXPECT_EQ(cp.requant_round_mode, 1);
  EXPECT_EQ(producer("conv2")->get_param().layer_param_u.conv_param.have_bias, 0);
  EXPECT_EQ(producer("cat")->get_param().layer_param_u.concat_param.concat_axis, 1);
  const stride_slice_layer_param& sp =
      producer("slice")->get_param().layer_param_u.stride_slice_param;
  EXPECT_EQ(sp.shape_size, 4);
  EXPECT_EQ(sp.begin_mask, 1);
  EXPECT_EQ(sp.end_mask, 2);
  EXPECT_EQ(std::vector<int>(sp.end_index, sp.end_index + 4), (std::vector<int>{1, 8, 4, 4}));
  const reshape_layer_param& rp = producer("flat")->get_param().layer_param_u.reshape_param;
  EXPECT_EQ(rp.new_shape_size, 2);
  EXPECT_EQ(rp.new_shape[0], 1);
  EXPECT_EQ(rp.new_shape[1], -1);
  EXPECT_EQ(rp.reserved, -1);
  const fc_layer_param& fp = producer("fc")->get_param().layer_param_u.fc_param;
  EXPECT_EQ(fp.transpose, 0);
  EXPECT_EQ(fp.have_bias, 1);
  EXPECT_EQ(fp.weight_is_datatensor, 0);
  EXPECT_EQ(fp.requant_mode, -1);

  // Coefficient shapes and data.
  EXPECT_EQ(shape_of(tensor("c1_weight")), (std::vector<int>{3, 4, 3, 3}));
  // The recorded shape names input channels first, {3, 4, 3, 3}, while the data stays in the
  // caller's order with output channels first; the other coefficient tests rely on the same split
  // between shape and data.
  EXPECT_EQ(data_of<float>(tensor("c1_weight")), w1);
  EXPECT_EQ(shape_of(tensor("c1_bias")), (std::vector<int>{1, 4, 1, 1}));
  EXPECT_EQ(data_of<float>(tensor("c1_bias")), b1);
  EXPECT_EQ(shape_of(tensor("w2")), (std::vector<int>{3, 4, 1, 1}));
  EXPECT_EQ(shape_of(tensor("fc1_weight")), (std::vector<int>{128, 1, 1, 10}));
  std::vector<float> stored = data_of<float>(tensor("fc1_weight"));
  ASSERT_EQ(stored.size(), 1280u);
  // Input i and output j: for i = 1 and j = 3, position 13 of the stored (128, 10) layout holds
  // the caller's element 3 * 128 + 1 = 385. First, last and one inner index of each axis are
  // sampled.
  for (int i : {0, 1, 127}) {
    for (int j : {0, 3, 9}) EXPECT_EQ(stored[i * 10 + j], wf[j * 128 + i]) << i << "," << j;
  }
  EXPECT_EQ(shape_of(tensor("fc1_bias")), (std::vector<int>{1, 1, 1, 10}));
  EXPECT_EQ(data_of<float>(tensor("fc1_bias")), bf);
}

// ---------------------------------------------------------------------------
// Convolution records.

TEST_F(ConvBuilders, SingleOutputPositionStrideSpansThePaddedExtent) {
  // With one output position the recorded stride becomes padded extent - dilated kernel + 1, so
  // that no second position fits. The TensorFlow SAME form and outputs of more than one position
  // keep the caller's stride.
  struct Case {
    int in_h, out_h, pad_h, pad_h_after, kh, dh, stride_h, tf_same;
    int want_stride_h;
  };
  // Third row: dilation 2 stretches the kernel of 3 to 5, and 7 - 5 + 1 = 3. Last row: (9 - 3) / 3
  // + 1 = 3 positions, so the stride of 3 stays.
  const Case cases[] = {
      {7, 1, 1, 1, 3, 1, 2, 0, 7},  // 9 - 3 + 1
      {7, 1, 1, 1, 3, 1, 2, 1, 2},  // TensorFlow SAME keeps the stride
      {7, 1, 0, 0, 3, 2, 1, 0, 3},  // dilated extent 5
      {7, 3, 1, 1, 3, 1, 3, 0, 3},  // more than one position: unchanged
  };
  int n = 0;
  for (const Case& c : cases) {
    const int in[4] = {1, 2, c.in_h, 6};
    const int out[4] = {1, 2, c.out_h, 6};
    const std::string name = "o" + std::to_string(n++);
    std::vector<float> w(2 * 2 * c.kh * 1, 1.0f);
    add_conv_layer_v3(handle_, in, 4, "x", out, 4, name.c_str(), (name + "_w").c_str(), w.data(),
                      "", nullptr, c.kh, 1, 1, c.pad_h, c.pad_h_after, 0, 0, c.stride_h, 1, c.dh, 1,
                      0, c.tf_same, DTYPE_FP32, DTYPE_FP32, DTYPE_FP32, DTYPE_FP32);
    const conv_layer_param& cp = producer(name)->get_param().layer_param_u.conv_param;
    EXPECT_EQ(cp.stride_h, c.want_stride_h) << name;
    EXPECT_EQ(cp.stride_w, 1) << name;
    EXPECT_EQ(cp.is_tf_same_pad, c.tf_same) << name;
  }
}

TEST_F(ConvBuilders, RecordBuilderTakesBatchFromInputAndFlagsSixteenBitOutput) {
  tensor_list_t unused;
  std::vector<float> w(2 * 3, 1.0f);
  // The shapes disagree on the batch, 4 against 1, and the 4 of the input has to win. The input
  // and weight are 8-bit, the output is 16-bit, which is what sets imm_buffer_flag below.
  qycompiler_net_inf_conv({4, 2, 5, 5}, {1, 3, 5, 5}, "x", "y", "L", w.data(), nullptr, 1, 1, 1, 0,
                          0, 0, 0, 1, 1, 1, 1, false, net_, DTYPE_INT8, DTYPE_INT16, DTYPE_INT8,
                          DTYPE_INT16, 3, false);
  EXPECT_EQ(shape_of(tensor("y")), (std::vector<int>{4, 3, 5, 5}));
  EXPECT_EQ(tensor("y")->get_data_type(), DTYPE_INT16);
  EXPECT_EQ(tensor("L_weight")->get_data_type(), DTYPE_INT8);
  const layer_param& p = producer("y")->get_param();
  EXPECT_EQ(p.imm_buffer_flag, 1);
  EXPECT_EQ(p.layer_param_u.conv_param.rshift_num, 3);
  EXPECT_EQ(tensor("L_bias"), nullptr);  // no bias name without have_bias
}

TEST_F(ConvBuilders, WinogradOnlyForEightBitThreeByThreeOnASupportingChip) {
  open("QY7104");
  set_winograd(1);  // method 0: the builder may choose Winograd
  const int ic = 2, oc = 3;
  // 54 values from 1 to 54: none is 0, so the caller's data can be told from the zero filling at
  // the end, and all fit in int8.
  std::vector<int8_t> w(ic * oc * 9);
  for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<int8_t>(i + 1);
  const float* wp = reinterpret_cast<const float*>(w.data());
  struct Case {
    const char* out;
    int out_h, out_w, groups, in_c, out_c;
    bool ask;
    bool winograd;
  };
  // The first two rows stand on either side of a limit: 10 x 10 = 100 output positions are
  // accepted, 9 x 11 = 99 are not. The other rows turn to further conditions, the request flag and
  // the grouping.
  const Case cases[] = {
      {"w10x10", 10, 10, 1, ic, oc, true, true},
      {"w9x11", 9, 11, 1, ic, oc, true, false},  // 99 positions
      {"notasked", 10, 10, 1, ic, oc, false, false},
      {"depthwise", 10, 10, 2, 2, 2, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    const std::string wname = std::string(c.out) + "_w";
    qycompiler_net_inf_conv_v3({1, c.in_c, c.out_h, c.out_w}, {1, c.out_c, c.out_h, c.out_w},
                               {"x8", wname}, c.out, wp, nullptr, 3, 3, c.groups, 1, 1, 1, 1, 1, 1,
                               1, 1, false, false, net_, DTYPE_INT8, DTYPE_INT8, DTYPE_INT8,
                               DTYPE_INT8, 0, c.ask);
    const conv_layer_param& cp = producer(c.out)->get_param().layer_param_u.conv_param;
    // A chosen Winograd form shows in three places that have to agree: the flag value 2, the
    // kernel extent 4 in the record and the coefficient kind with a 4x4 shape.
    EXPECT_EQ(cp.use_winograd, c.winograd ? 2 : 0);
    EXPECT_EQ(cp.kh, c.winograd ? 4 : 3);
    EXPECT_EQ(tensor(wname)->get_type(), c.winograd ? QYNET_COEFF_WINOGRAD : QYNET_COEFF);
    const int ic_g = c.in_c / c.groups;
    EXPECT_EQ(shape_of(tensor(wname)),
              (std::vector<int>{ic_g, c.out_c, c.winograd ? 4 : 3, c.winograd ? 4 : 3}));
  }
  // The 4x4 tensor holds the caller's 3x3 kernels as given, then zeros:
  // nothing is read past the caller's array.
  std::vector<int8_t> stored = data_of<int8_t>(tensor("w10x10_w"));
  // 6 kernels of 16 bytes make 96. The first 54 are the caller's, packed without gaps, and the
  // other 42 must be zero.
  ASSERT_EQ(stored.size(), static_cast<size_t>(ic * oc * 16));
  EXPECT_TRUE(std::equal(w.begin(), w.end(), stored.begin()));
  EXPECT_TRUE(
      std::all_of(stored.begin() + w.size(), stored.end(), [](int8_t v) { return v == 0; }));

  // The exported float builder never asks for Winograd.
  const int in[4] = {1, ic, 10, 10}, out[4] = {1, oc, 10, 10};
  // The shapes and types are those accepted above; this entry point has no argument for the
  // request.
  add_conv_layer_v3(handle_, in, 4, "x8", out, 4, "exported", "exported_w", wp, "", nullptr, 3, 3,
                    1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, DTYPE_INT8, DTYPE_INT8, DTYPE_INT8,
                    DTYPE_INT8);
  EXPECT_EQ(producer("exported")->get_param().layer_param_u.conv_param.use_winograd, 0);
}

// The statement runs in the death test's child with the layer count checked at exit.
#define NO_LAYER_ADDED(...)                                            \
  {                                                                    \
    ::qytest::check_no_layer_added_at_exit(graph_->get_basic_graph()); \
    __VA_ARGS__;                                                       \
  }

// An exit status of -1 arrives as 255, since the system keeps 8 bits of it. The exit hook set by
// the macro changes the status to 99 if a layer has been added by then, so 255 also says that the
// graph was left as it was.
TEST_F(ConvBuilders, FatalInputsEndTheProcessBeforeAnyLayer) {
  const int in3[3] = {1, 2, 5};
  const int in[4] = {1, 2, 2, 5};
  const int out1[4] = {1, 2, 1, 5};
  const int nine[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  float w[64] = {};
  EXPECT_EXIT(NO_LAYER_ADDED(add_conv_layer(handle_, in3, 3, "x", out1, 4, "y", "L", w, nullptr, 1,
                                            1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 0)),
              ::testing::ExitedWithCode(255),
              "input_shape_dim == 4.*\n.*ASSERT info: input_shape dims:3 should be 4");
  // Padded height 2 against a dilated kernel of 3: no output position.
  EXPECT_EXIT(NO_LAYER_ADDED(add_conv_layer(handle_, in, 4, "x", out1, 4, "y", "L", w, nullptr, 3,
                                            1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 0)),
              ::testing::ExitedWithCode(255),
              "padded height 2 is smaller than the dilated kernel 3");
  EXPECT_EXIT(NO_LAYER_ADDED(add_conv_layer(handle_, in, 4, "x", nine, 9, "y", "L", w, nullptr, 1,
                                            1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 0)),
              ::testing::ExitedWithCode(255), "output shape has 9 entries, expected 0 to 8");
  EXPECT_EXIT(NO_LAYER_ADDED(add_conv_layer(nullptr, in, 4, "x", out1, 4, "y", "L", w, nullptr, 1,
                                            1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 0)),
              ::testing::ExitedWithCode(255), "the compiler handle is null");
  EXPECT_EXIT(NO_LAYER_ADDED(add_deconv_layer(handle_, in, 4, "x", out1, 4, "y", "L", w, nullptr, 1,
                                              1, 0, 0, 0, 0, 0, 1, 1, 1, 1, 0)),
              ::testing::ExitedWithCode(255), "groups:0 should be positive");
  // The check itself: a layer added before the exit changes the status.
  const int ok[4] = {1, 2, 2, 5};
  // Counterpart to the cases above: a valid call adds its layer and the process then exits with
  // -1. Seeing 99 instead of 255 proves that the hook runs and can detect a layer.
  EXPECT_EXIT(NO_LAYER_ADDED(add_conv_layer(handle_, ok, 4, "x", ok, 4, "y", "L", w, nullptr, 1, 1,
                                            1, 0, 0, 0, 0, 1, 1, 1, 1, 0);
                             std::exit(-1)),
              ::testing::ExitedWithCode(99), "");
}

// ---------------------------------------------------------------------------
// Convolution with a runtime weight.

TEST_F(ConvBuilders, RuntimeWeightTakesKernelFromItsShapeAndNamesTheBias) {
  // The kernel has no arguments of its own here. It is read from the last two entries of the
  // weight shape {6, 4, 3, 2}, so unequal extents show whether height and width are kept apart.
  const int in[4] = {1, 4, 3, 3}, out[4] = {1, 6, 1, 1}, ws[4] = {6, 4, 3, 2};
  const float bias[6] = {1, 2, 3, 4, 5, 6};
  add_conv_weight_layer(handle_, in, 4, "x", out, 4, "y", "L", ws, 4, "wt", bias, 1, 1, 1, 1, 1, 2,
                        2, 1, 1, 1);
  GraphNode* conv = producer("y");
  ASSERT_NE(conv, nullptr);
  EXPECT_EQ(names_of(conv->get_input_tensors()), (std::vector<std::string>{"x", "wt", "L_bias"}));
  // A weight computed at run time is ordinary layer data, whereas the bias stays a coefficient,
  // named after the layer with _bias.
  EXPECT_EQ(tensor("wt")->get_type(), QYNET_NEURON);
  EXPECT_EQ(tensor("L_bias")->get_type(), QYNET_COEFF);
  const conv_layer_param& cp = conv->get_param().layer_param_u.conv_param;
  EXPECT_EQ(cp.kh, 3);
  EXPECT_EQ(cp.kw, 2);
  EXPECT_EQ(cp.weight_is_tensor, 1);
  EXPECT_EQ(cp.have_bias, 0);           // left to the layer: the weight is not coefficient data
  EXPECT_EQ(cp.requant_round_mode, 0);  // only the coefficient form writes it
  EXPECT_EQ(cp.pad_h, 1);               // no pad layer outside the QY7102
  // There is one output position, yet the caller's 2 stays: the widening to the full span belongs
  // to the QY7102 path tested next and to the coefficient form.
  EXPECT_EQ(cp.stride_h, 2);
  EXPECT_EQ(graph_->get_basic_graph()->layer_num(), 1);
}

TEST_F(ConvBuilders, RuntimeWeightOnQy7102PadsNarrowInputsWithNumberedLayers) {
  // The number in x@P0 and x@P1 counts on from call to call, so the exact names hold where no pad
  // layer has been made before; the body therefore runs in a child.
  QY_IN_CHILD(false, {
    open("QY7102");
    const int in[4] = {1, 4, 3, 3}, out[4] = {1, 6, 1, 1}, ws[4] = {6, 4, 3, 3};
    add_conv_weight_layer(handle_, in, 4, "x", out, 4, "y0", "L0", ws, 4, "wt", nullptr, 1, 1, 1, 1,
                          1, 2, 2, 1, 1, 0);
    add_conv_weight_layer(handle_, in, 4, "x", out, 4, "y1", "L1", ws, 4, "wt", nullptr, 1, 1, 1, 1,
                          1, 2, 2, 1, 1, 0);
    for (const char* pad_name : {"x@P0", "x@P1"}) {
      GraphNode* pad = producer(pad_name);
      ASSERT_NE(pad, nullptr) << pad_name;
      EXPECT_EQ(pad->get_type(), QYNET_PAD);
      // 3 + 1 + 1 = 5 in both directions. The pads move into their own layer, and the convolution
      // after it must record none.
      EXPECT_EQ(shape_of(tensor(pad_name)), (std::vector<int>{1, 4, 5, 5}));
      EXPECT_EQ(pad->get_param().layer_param_u.pad_param.paddings[2][0], 1);
      EXPECT_EQ(consumer(pad_name)->get_type(), QYNET_CONV);
    }
    const conv_layer_param& cp = producer("y1")->get_param().layer_param_u.conv_param;
    EXPECT_EQ(cp.pad_h + cp.pad_h_after + cp.pad_w + cp.pad_w_after, 0);
    // One output position: the stride spans the padded input.
    EXPECT_EQ(cp.stride_h, 5);
    EXPECT_EQ(cp.stride_w, 5);
    // Depthwise convolutions keep their pads.
    const int dw_in[4] = {1, 4, 3, 3}, dw_out[4] = {1, 4, 3, 3}, dw_ws[4] = {4, 1, 3, 3};
    add_conv_weight_layer(handle_, dw_in, 4, "x", dw_out, 4, "dw", "D", dw_ws, 4, "wd", nullptr, 4,
                          1, 1, 1, 1, 1, 1, 1, 1, 0);
    EXPECT_EQ(producer("dw")->get_param().layer_param_u.conv_param.pad_h, 1);
    EXPECT_EQ(tensor("x@P2"), nullptr);
  });
}

TEST_F(ConvBuilders, OverlongInputNameIsRefusedNotCut) {
  const int in[4] = {1, 4, 3, 3}, out[4] = {1, 6, 1, 1}, ws[4] = {6, 4, 3, 3};
  const std::string fits(511, 'a');
  add_conv_weight_layer(handle_, in, 4, fits.c_str(), out, 4, "y", "L", ws, 4, "wt", nullptr, 1, 0,
                        0, 0, 0, 1, 1, 1, 1, 0);
  // 511 characters is the longest accepted input name. Finding the tensor under the full name
  // shows that nothing was cut off.
  EXPECT_NE(tensor(fits), nullptr);
  const std::string too_long(512, 'a');
  // One character more ends the process. A shortened name would be worse, since it could miss the
  // caller's tensor or meet another one.
  EXPECT_EXIT(add_conv_weight_layer(handle_, in, 4, too_long.c_str(), out, 4, "z", "M", ws, 4, "wt",
                                    nullptr, 1, 0, 0, 0, 0, 1, 1, 1, 1, 0),
              ::testing::ExitedWithCode(255), "has 512 characters, at most 511");
}

// ---------------------------------------------------------------------------
// Deconvolution.

TEST_F(ConvBuilders, DeconvWeightSwapsChannelIndicesWithinEachGroup) {
  // groups 2, in_c 4, out_c 6, 1x1: source (in 0, out 1) lands at (out 1, in 0).
  const int in[4] = {1, 4, 3, 3}, out[4] = {1, 6, 3, 3};
  // Three output channels per group: the caller's element (in, out) is number in * 3 + out, so the
  // value 1 stands for input 0 and output 1.
  std::vector<float> w = iota_floats(4 * 3, 1.0f);
  const float bias[6] = {};
  add_deconv_layer(handle_, in, 4, "x", out, 4, "y", "D", w.data(), bias, 1, 1, 2, 0, 0, 0, 0, 1, 1,
                   1, 1, 1);
  EXPECT_EQ(shape_of(tensor("D_weight")), (std::vector<int>{2, 6, 1, 1}));
  std::vector<float> stored = data_of<float>(tensor("D_weight"));
  // Position (out 1, in 0) of the stored form is 1 * 2 + 0 = 2, because a group has two inputs.
  EXPECT_EQ(stored[2], w[1]);
  // Group 1 (inputs 2, 3; outputs 3..5): stored (o, j) = source (2 + j, o).
  EXPECT_EQ(stored, (std::vector<float>{0, 3, 1, 4, 2, 5, 6, 9, 7, 10, 8, 11}));
  GraphNode* layer = producer("y");
  EXPECT_EQ(layer->get_type(), QYNET_DECONV);
  EXPECT_EQ(names_of(layer->get_input_tensors()),
            (std::vector<std::string>{"x", "D_weight", "D_bias"}));
  EXPECT_EQ(layer->get_param().layer_param_u.deconv_param.have_bias, 1);
}

// The layout written into a buffer it does not clear: every element of the
// convolution form (group g, output o, input j, tap k) is the caller's
// (g, j, o, k), on odd extents and each element width, and the word-buffer
// form gives the same bytes.
TEST(DeconvWeightLayout, WritesEveryElementOfTheConvolutionForm) {
  struct Case {
    int groups, ic_g, oc_g;
    int64_t kernel;
    size_t elem;
    DATA_TYPE_T type;
  };
  const Case cases[] = {
      {1, 1, 1, 1, 4, DTYPE_FP32}, {3, 2, 5, 3, 4, DTYPE_FP32},    {2, 7, 3, 5, 2, DTYPE_FP16},
      {5, 3, 1, 9, 1, DTYPE_INT8}, {1, 13, 11, 1, 1, DTYPE_UINT8}, {4, 1, 6, 2, 2, DTYPE_INT16},
  };
  for (const Case& c : cases) {
    const int64_t count = int64_t{c.groups} * c.ic_g * c.oc_g * c.kernel;
    SCOPED_TRACE(::testing::Message() << c.groups << "x" << c.ic_g << "x" << c.oc_g << "x"
                                      << c.kernel << " of " << c.elem << " bytes");
    std::vector<uint8_t> src(static_cast<size_t>(count) * c.elem);
    // 37 is odd, so the pattern repeats only after 256 bytes; neighbouring elements differ, and a
    // swap or a partly copied element becomes visible.
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 37 + 11);
    std::vector<uint8_t> want(src.size());
    for (int g = 0; g < c.groups; ++g)
      for (int o = 0; o < c.oc_g; ++o)
        for (int j = 0; j < c.ic_g; ++j)
          for (int64_t k = 0; k < c.kernel; ++k) {
            // Group 1, output 2, input 1, tap 0 of the second case (2 inputs, 5 outputs, 3 taps):
            // to = ((1 * 5 + 2) * 2 + 1) * 3 = 45 and from = ((1 * 2 + 1) * 5 + 2) * 3 = 51.
            const int64_t to = ((int64_t{g} * c.oc_g + o) * c.ic_g + j) * c.kernel + k;
            const int64_t from = ((int64_t{g} * c.ic_g + j) * c.oc_g + o) * c.kernel + k;
            std::memcpy(&want[to * c.elem], &src[from * c.elem], c.elem);
          }
    std::vector<uint8_t> dst(src.size(), 0xA5);  // what a fresh buffer may hold
    deconv_weight_by_group_into(dst.data(), src.data(), c.elem, c.groups, c.ic_g, c.oc_g, c.kernel);
    EXPECT_EQ(dst, want);
    const std::vector<uint32_t> words =
        deconv_weight_by_group(src.data(), c.elem, c.type, c.groups, c.ic_g, c.oc_g, c.kernel);
    // Words hold four bytes, so the buffer may be longer than the data: the 135 bytes of the
    // fourth case need 34 words, or 136 bytes. The bytes past the end are not compared.
    ASSERT_GE(words.size() * 4, want.size());
    EXPECT_EQ(0, std::memcmp(words.data(), want.data(), want.size()));
  }
}

// A deconvolution's weight of 4-byte integers is laid out whole: each
// element moves with all its bytes, as the float and 8-bit ones do.
TEST_F(ConvBuilders, DeconvWeightOfFourByteIntegersMovesWholeElements) {
  for (const DATA_TYPE_T type : {DTYPE_INT32, DTYPE_UINT32}) {
    open("QY7104X");
    SCOPED_TRACE(::testing::Message() << "weight type " << static_cast<int>(type));
    const int G = 2, IC = 4, OC = 6, K = 2;  // (in_c, out_c / groups, kh, kw)
    int in_shape[4] = {1, IC, 3, 3}, out_shape[4] = {1, OC, 6, 6};
    int w_shape[4] = {IC, OC / G, K, K};
    std::vector<uint32_t> w(static_cast<size_t>(IC) * (OC / G) * K * K);
    // The element number sits in the top byte and the lower half is the same throughout. A move of
    // fewer than four bytes per element would lose or mix up the numbers; 48 elements fit the top
    // byte without overflow.
    for (size_t i = 0; i < w.size(); ++i)
      w[i] = 0x01000000u * static_cast<uint32_t>(i + 1) + 0x5A5Au;
    char x_name[] = "x", y_name[] = "y", w_name[] = "w";
    DataInfo x{x_name, in_shape, 4, 0, nullptr, 1, 0, DTYPE_FP32};
    DataInfo y{y_name, out_shape, 4, 0, nullptr, 1, 0, DTYPE_FP32};
    DataInfo wi{w_name, w_shape, 4, 1, w.data(), 1, 0, type};
    DataInfo none{nullptr, nullptr, 0, 0, nullptr, 1, 0, DTYPE_FP32};
    // Value-initialised, so the fields not set here are 0. Kernel, stride, dilation and groups
    // need real values: (3 - 1) * 2 + 2 = 6 is the output extent.
    QyConvParam p{};
    p.kh = p.kw = K;
    p.stride_h = p.stride_w = 2;
    p.dh = p.dw = 1;
    p.groups = G;
    p.scale = 1.0f;
    add_deconv_layer_unified(handle_, x, y, wi, none, p);
    GraphEdge* t = tensor("w");
    ASSERT_NE(t, nullptr);
    const HostMem& host = t->get_param().host_mem;
    // 48 elements of 4 bytes are 192 bytes; the size is checked before the copy further down reads
    // that many.
    ASSERT_EQ(host.mem_size(), w.size() * 4);
    // (g, j, o, k) of the deconvolution becomes (g, o, j, k) of the convolution.
    const int icg = IC / G, ocg = OC / G;
    std::vector<uint32_t> want(w.size());
    for (int g = 0; g < G; ++g)
      for (int o = 0; o < ocg; ++o)
        for (int j = 0; j < icg; ++j)
          for (int k = 0; k < K * K; ++k)
            want[((static_cast<size_t>(g) * ocg + o) * icg + j) * K * K + k] =
                w[((static_cast<size_t>(g) * icg + j) * ocg + o) * K * K + k];
    std::vector<uint32_t> got(w.size());
    std::memcpy(got.data(), host.raw_data(), got.size() * 4);
    EXPECT_EQ(got, want);
  }
}

// out = (in - 1) * stride - (pad + pad_after) + dilation * (k - 1) + output_padding + 1
int torch_transposed_size(int in, int stride, int pad, int pad_after, int k, int d, int op) {
  // For the first case below: (4 - 1) * 2 - 0 + 1 * (3 - 1) + 1 + 1 = 10.
  return (in - 1) * stride - (pad + pad_after) + d * (k - 1) + op + 1;
}

// The builders get no output padding; they must work it out from the two shapes. The test goes the
// other way: it picks a padding, computes the output size and expects the padding back in the
// record.
TEST_F(ConvBuilders, OutputPaddingMatchesTheTransposedOutputSizeFormula) {
  struct Case {
    int in, stride, pad, pad_after, k, d, op;
  };
  // Every op is smaller than its stride. The third row combines unequal pads, dilation and output
  // padding: (5 - 1) * 3 - 1 + 2 * 2 + 2 + 1 = 18.
  const Case cases[] = {
      {4, 2, 0, 0, 3, 1, 1},  // out 10
      {5, 2, 1, 1, 3, 1, 0}, {5, 3, 1, 0, 3, 2, 2}, {7, 1, 2, 2, 5, 1, 0}, {3, 4, 0, 1, 2, 3, 3},
  };
  int n = 0;
  for (const Case& c : cases) {
    const int out_size = torch_transposed_size(c.in, c.stride, c.pad, c.pad_after, c.k, c.d, c.op);
    const std::string name = "d" + std::to_string(n++);
    // 2-D: the case on the height, a plain axis on the width.
    const int in2[4] = {1, 1, c.in, 2}, out2[4] = {1, 1, out_size, 2};
    add_deconv_layer(handle_, in2, 4, "x", out2, 4, name.c_str(), name.c_str(), nullptr, nullptr,
                     c.k, 1, 1, c.pad, c.pad_after, 0, 0, c.stride, 1, c.d, 1, 0);
    const deconv_layer_param& dp = producer(name)->get_param().layer_param_u.deconv_param;
    EXPECT_EQ(dp.output_padding_h, c.op) << name;
    EXPECT_EQ(dp.output_padding_w, 0) << name;
    // 3-D: the case on the width, zero output padding on depth and height.
    const std::string name3 = name + "_3d";
    // Depth 2 with kernel 2 and stride 1 gives 1 + 1 + 1 = 3, and height 3 with kernel 1 stays 3,
    // so both need no output padding.
    const int in3[5] = {1, 1, 2, 3, c.in}, out3[5] = {1, 1, 3, 3, out_size};
    add_deconv3d_layer(handle_, in3, 5, "x3", out3, 5, name3.c_str(), name3.c_str(), nullptr,
                       nullptr, 2, 1, c.k, 1, 0, 0, 0, 0, c.pad, c.pad_after, 1, 1, c.stride, 1, 1,
                       c.d, 0);
    const deconv3d_layer_param& d3 = producer(name3)->get_param().layer_param_u.deconv3d_param;
    EXPECT_EQ(d3.output_pad_t, 0) << name3;
    EXPECT_EQ(d3.output_pad_h, 0) << name3;
    EXPECT_EQ(d3.output_pad_w, c.op) << name3;
  }
}

TEST_F(ConvBuilders, GroupedDeconvWeightInItsStoredLayoutGivesTheTransposedConvolution) {
  QY_REQUIRE_NUMPY();
  // torch is not on the test Python: conv_transpose2d is computed by numpy
  // below, scattering with the caller's weight; the stored weight is read
  // back as (out_c, in_c / groups, kh, kw) and gathered.
  const int N = 2, IC = 4, OC = 6, G = 2, H = 4, W = 3, KH = 3, KW = 2;
  // Each pair of values differs between height and width, as do the pads before and after, so that
  // an exchange of axes or ends changes the result.
  const int SH = 2, SW = 3, PT = 1, PB = 0, PL = 0, PR = 1, DH = 1, DW = 2, OPH = 1, OPW = 2;
  // Height: 3 * 2 - 1 + 2 + 1 + 1 = 9. Width: 2 * 3 - 1 + 2 + 2 + 1 = 10.
  const int OH = torch_transposed_size(H, SH, PT, PB, KH, DH, OPH);
  const int OW = torch_transposed_size(W, SW, PL, PR, KW, DW, OPW);
  std::vector<float> w(IC * (OC / G) * KH * KW);
  std::vector<float> x(N * IC * H * W);
  // Small whole numbers from -11 to 11: sums of their products are exact, so a difference comes
  // from a wrongly placed weight and not from rounding.
  for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<float>((i * 7919) % 23) - 11.0f;
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>((i * 104729) % 17) - 8.0f;
  const int in[4] = {N, IC, H, W}, out[4] = {N, OC, OH, OW};
  add_deconv_layer(handle_, in, 4, "x", out, 4, "y", "D", w.data(), nullptr, KH, KW, G, PT, PB, PL,
                   PR, SH, SW, DH, DW, 0);
  const deconv_layer_param& dp = producer("y")->get_param().layer_param_u.deconv_param;
  EXPECT_EQ(dp.output_padding_h, OPH);
  EXPECT_EQ(dp.output_padding_w, OPW);
  // The shape lists in_c / groups first, but the data runs output channel first, which is why the
  // script reshapes the stored file to (OC, icg, KH, KW).
  ASSERT_EQ(shape_of(tensor("D_weight")), (std::vector<int>{IC / G, OC, KH, KW}));
  write_floats(dir_ + "/w.bin", w);
  write_floats(dir_ + "/x.bin", x);
  write_floats(dir_ + "/stored.bin", data_of<float>(tensor("D_weight")));
  char head[512];
  // The constants go into the script as assignments, so the C++ call and the numpy formulas work
  // from one set of numbers.
  snprintf(head, sizeof head,
           "N,IC,OC,G,H,W,KH,KW=%d,%d,%d,%d,%d,%d,%d,%d\n"
           "SH,SW,PT,PB,PL,PR,DH,DW,OH,OW=%d,%d,%d,%d,%d,%d,%d,%d,%d,%d\n"
           "OPH,OPW=%d,%d\n",
           N, IC, OC, G, H, W, KH, KW, SH, SW, PT, PB, PL, PR, DH, DW, OH, OW, OPH, OPW);
  // The scattered canvas reaches 9 rows, while the pad and the output height need PT + OH = 10;
  // the larger value leaves room for the rows that output padding adds. In the gathering half an
  // output row belongs to an input row when oy + PT - ky * DH is a multiple of SH: oy = 0 with ky
  // = 1 gives input row 0.
  const std::string script = std::string("import numpy as np, sys\n") + head + R"PY(
icg, ocg = IC // G, OC // G
w = np.fromfile('w.bin', np.float32).astype(np.float64).reshape(IC, ocg, KH, KW)
x = np.fromfile('x.bin', np.float32).astype(np.float64).reshape(N, IC, H, W)
ws = np.fromfile('stored.bin', np.float32).astype(np.float64).reshape(OC, icg, KH, KW)
# conv_transpose2d: scatter every input pixel through the caller's weight.
FH = max((H - 1) * SH + DH * (KH - 1) + 1, PT + OH)
FW = max((W - 1) * SW + DW * (KW - 1) + 1, PL + OW)
full = np.zeros((N, OC, FH, FW))
for g in range(G):
    for iy in range(H):
        for ix in range(W):
            for ky in range(KH):
                for kx in range(KW):
                    full[:, g*ocg:(g+1)*ocg, iy*SH + ky*DH, ix*SW + kx*DW] += \
                        x[:, g*icg:(g+1)*icg, iy, ix] @ w[g*icg:(g+1)*icg, :, ky, kx]
ref = full[:, :, PT:PT + OH, PL:PL + OW]
# The same from the stored (out_c, in_c / groups) weight: gather per output pixel.
got = np.zeros((N, OC, OH, OW))
for g in range(G):
    for oy in range(OH):
        for ox in range(OW):
            for ky in range(KH):
                for kx in range(KW):
                    ty, tx = oy + PT - ky*DH, ox + PL - kx*DW
                    if ty % SH or tx % SW:
                        continue
                    iy, ix = ty // SH, tx // SW
                    if not (0 <= iy < H and 0 <= ix < W):
                        continue
                    got[:, g*ocg:(g+1)*ocg, oy, ox] += \
                        x[:, g*icg:(g+1)*icg, iy, ix] @ ws[g*ocg:(g+1)*ocg, :, ky, kx].T
assert ref.shape == (N, OC, OH, OW)
if not np.allclose(ref, got, rtol=0, atol=1e-9):
    print('max difference', np.abs(ref - got).max())
    sys.exit(1)
)PY";
  EXPECT_EQ(qytest::run_python(dir_, script), 0);
}

// ---------------------------------------------------------------------------
// Three-dimensional convolution.

struct Conv3dArgs {
  // Defaults of a valid convolution with a 1x1x1 kernel: depth, height and width stay the same. A
  // test changes the fields it is about and leaves the others.
  std::vector<int> in{1, 2, 3, 6, 6};
  std::vector<int> out{1, 3, 3, 6, 6};
  int kt = 1, kh = 1, kw = 1, groups = 1;
  int pad_t = 0, pad_t_after = 0, pad_h = 0, pad_h_after = 0, pad_w = 0, pad_w_after = 0;
  int stride_t = 1, stride_h = 1, stride_w = 1, dt = 1, dh = 1, dw = 1;
};

// The same name serves as output and layer name, so the weight of y is found as y_weight. Both
// shapes are passed with rank 5, and the vectors must have five entries.
void add_conv3d(void* handle, const Conv3dArgs& a, const char* out_name, const float* w) {
  add_conv3d_layer(handle, a.in.data(), 5, "x", a.out.data(), 5, out_name, out_name, w, nullptr,
                   a.kt, a.kh, a.kw, a.groups, a.pad_t, a.pad_t_after, a.pad_h, a.pad_h_after,
                   a.pad_w, a.pad_w_after, a.stride_t, a.stride_h, a.stride_w, a.dt, a.dh, a.dw, 0);
}

TEST_F(ConvBuilders, OversizedDilationIsFoldedIntoASparserKernel) {
  Conv3dArgs a;
  a.in = {1, 2, 2, 70, 5};
  a.out = {1, 3, 2, 6, 3};
  // Three taps 32 apart cover 65 rows, and 70 - 65 + 1 = 6 is the output height. The folding must
  // keep this span.
  a.kh = 3;
  a.dh = 32;  // 2 gives 16, 3 does not divide, 4 gives 8
  a.kw = 2;
  a.dw = 2;
  std::vector<float> w = iota_floats(3 * 2 * 1 * 3 * 2, 1.0f);
  add_conv3d(handle_, a, "y", w.data());
  const conv3d_layer_param& r = producer("y")->get_param().layer_param_u.conv3d_param;
  // Folding by 4 puts three empty rows between the taps: (3 - 1) * 4 + 1 = 9 rows at dilation 8,
  // which cover 8 * 8 + 1 = 65 as before.
  EXPECT_EQ(r.kh, 9);
  EXPECT_EQ(r.dh, 8);
  EXPECT_EQ(r.kw, 2);
  EXPECT_EQ(r.dw, 2);
  EXPECT_EQ(r.method, 1);  // dh > 1
  EXPECT_EQ(shape_of(tensor("y_weight")), (std::vector<int>{2, 3, 1, 9, 2}));
  std::vector<float> stored = data_of<float>(tensor("y_weight"));
  ASSERT_EQ(stored.size(), 3u * 2 * 9 * 2);
  // Kernel row y of plane p sits at row 4y; the rows between are zero.
  for (int p = 0; p < 6; ++p) {
    for (int row = 0; row < 9; ++row) {
      for (int x = 0; x < 2; ++x) {
        // Plane p = 1, row 4, x = 0: stored element (1 * 9 + 4) * 2 = 26 must equal w[(1 * 3 + 1)
        // * 2] = w[8].
        const float want = row % 4 == 0 ? w[(p * 3 + row / 4) * 2 + x] : 0.0f;
        EXPECT_EQ(stored[(p * 9 + row) * 2 + x], want) << p << "," << row << "," << x;
      }
    }
  }
}

TEST_F(ConvBuilders, FoldedConv3dDilationGivesTheOriginalConvolution) {
  QY_REQUIRE_NUMPY();
  // torch is not on the test Python: conv3d is computed by numpy below.
  Conv3dArgs a;
  a.in = {2, 2, 3, 40, 36};
  a.kt = 2;
  a.kh = 2;
  a.kw = 3;
  a.dh = 30;  // folded by 2
  a.dw = 16;  // folded by 2
  a.pad_h = 1;
  a.pad_w_after = 2;
  a.stride_h = 2;
  // The dilated extents are 30 + 1 = 31 rows and 2 * 16 + 1 = 33 columns, which gives 6 for both;
  // the pads are 1 before the height and 2 after the width.
  const int od = 2, oh = (40 + 1 - 31) / 2 + 1, ow = (36 + 2 - 33) / 1 + 1;
  a.out = {2, 3, od, oh, ow};
  std::vector<float> w(3 * 2 * 2 * 2 * 3), x(2 * 2 * 3 * 40 * 36);
  for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<float>((i * 31) % 13) - 6.0f;
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>((i * 17) % 11) - 5.0f;
  add_conv3d(handle_, a, "y", w.data());
  const conv3d_layer_param& r = producer("y")->get_param().layer_param_u.conv3d_param;
  // Both dilations are halved: 15 is small enough, while 16 was not. The script runs with the
  // recorded values, so the test stops here if the folding differs.
  ASSERT_EQ(r.dh, 15);
  ASSERT_EQ(r.dw, 8);
  write_floats(dir_ + "/w.bin", w);
  write_floats(dir_ + "/x.bin", x);
  write_floats(dir_ + "/stored.bin", data_of<float>(tensor("y_weight")));
  char head[256];
  snprintf(head, sizeof head, "KH2,KW2,DH2,DW2=%d,%d,%d,%d\n", r.kh, r.kw, r.dh, r.dw);
  // conv3d() adds up one shifted view of the padded input per kernel tap, weighted by that tap.
  // Each slice stops at b + stride * (dims - 1) + 1, which makes its length exactly the output
  // extent. Running it on both weights must give the same result, as the taps added by folding are
  // zero.
  const std::string script = std::string("import numpy as np, sys\n") + head + R"PY(
def conv3d(x, w, stride, pads, dil):
    n, c, d, h, wd = x.shape
    oc, ic, kt, kh, kw = w.shape
    xp = np.pad(x, ((0, 0), (0, 0)) + tuple(pads))
    dims = [(xp.shape[2 + i] - dil[i] * (k - 1) - 1) // stride[i] + 1
            for i, k in enumerate((kt, kh, kw))]
    out = np.zeros((n, oc) + tuple(dims))
    for t in range(kt):
        for y in range(kh):
            for z in range(kw):
                s = [slice(None), slice(None)]
                for i, off in enumerate((t, y, z)):
                    b = off * dil[i]
                    s.append(slice(b, b + stride[i] * (dims[i] - 1) + 1, stride[i]))
                out += np.einsum('ncdhw,oc->nodhw', xp[tuple(s)], w[:, :, t, y, z])
    return out
x = np.fromfile('x.bin', np.float32).astype(np.float64).reshape(2, 2, 3, 40, 36)
w = np.fromfile('w.bin', np.float32).astype(np.float64).reshape(3, 2, 2, 2, 3)
ws = np.fromfile('stored.bin', np.float32).astype(np.float64).reshape(3, 2, 2, KH2, KW2)
pads = ((0, 0), (1, 0), (0, 2))
ref = conv3d(x, w, (1, 2, 1), pads, (1, 30, 16))
got = conv3d(x, ws, (1, 2, 1), pads, (1, DH2, DW2))
if ref.shape != got.shape or not np.allclose(ref, got, rtol=0, atol=1e-9):
    print('shapes', ref.shape, got.shape)
    sys.exit(1)
)PY";
  EXPECT_EQ(qytest::run_python(dir_, script), 0);
  EXPECT_EQ(shape_of(tensor("y")), (std::vector<int>{2, 3, od, oh, ow}));
}

TEST_F(ConvBuilders, Conv3dRefusesWhatTheChipCannotRun) {
  Conv3dArgs base;
  std::vector<float> w(3 * 2 * 9 * 9, 1.0f);
  struct Case {
    const char* what;
    void (*change)(Conv3dArgs&);
    const char* pattern;
  };
  // 17 is over the largest dilation kept as it is, 15, and being prime it cannot be folded to a
  // smaller one above 1.
  const Case cases[] = {
      {"prime dilation", [](Conv3dArgs& a) { a.dh = 17; },
       "Un-supported dh by conv layer: 17 \\(layer 'y'\\)"},
      {"prime dilation w", [](Conv3dArgs& a) { a.dw = 17; },
       "Un-supported dw by conv layer: 17 \\(layer 'y'\\)"},
      {"grouped dilation",
       [](Conv3dArgs& a) {
         // 20 could be folded by 2 to 10, but folding is refused for grouped convolutions; the
         // channel counts are made divisible by 2 so that the groups themselves are valid.
         a.dh = 20;
         a.groups = 2;
         a.in[1] = 2;
         a.out[1] = 4;
       },
       "Cannot shrink oversized dilation when groups != 1, \\[dh dw groups\\]: \\[20 1 2\\]\\. "
       "\\(layer 'y'\\)"},
      {"stride_t", [](Conv3dArgs& a) { a.stride_t = 0; }, "stride_t > 0.*\n.*0 < stride_t:0"},
      {"stride_h", [](Conv3dArgs& a) { a.stride_h = 16; }, "0 < stride_h:16 < 16"},
      {"stride_w", [](Conv3dArgs& a) { a.stride_w = 0; }, "0 < stride_w:0 < 16"},
      {"pad_h", [](Conv3dArgs& a) { a.pad_h_after = 16; },
       "add_conv3d_layer: a 3-D convolution pad of 16 on H or W has no plan on this chip: its "
       "convolution command takes pads up to 15 \\(layer 'y'\\)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Conv3dArgs a = base;
    c.change(a);
    // The call ends in the child process, so the parent's graph gains no layer and the name y can
    // be used again in the next case.
    EXPECT_EXIT(add_conv3d(handle_, a, "y", w.data()), ::testing::ExitedWithCode(255), c.pattern);
  }
  const int in4[4] = {1, 2, 3, 3};
  EXPECT_EXIT(add_conv3d_layer(handle_, in4, 4, "x", in4, 4, "y", "y", w.data(), nullptr, 1, 1, 1,
                               1, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 0),
              ::testing::ExitedWithCode(255), "input_shape dims:4 should be 5");
  // Accepted: a large depth pad and a large depth stride.
  Conv3dArgs a = base;
  // Depth has wider limits than height and width: a pad of 16 and a stride of 20 pass here,
  // whereas 16 is refused for pad_h_after and stride_h.
  a.pad_t = 16;
  a.stride_t = 20;
  add_conv3d(handle_, a, "ok", w.data());
  EXPECT_EQ(producer("ok")->get_param().layer_param_u.conv3d_param.stride_t, 20);
}

TEST_F(ConvBuilders, Conv3dOnQy7102AcceptsOnlyDepthwise) {
  {
    open("QY7102");
    std::vector<float> w(8 * 8, 1.0f);
    Conv3dArgs a;
    a.in = {1, 8, 2, 4, 4};
    a.out = {1, 8, 2, 4, 4};
    // Depthwise on this chip means that the groups equal both channel counts, 8 here; the same
    // shapes with one group are refused below.
    a.groups = 8;
    add_conv3d(handle_, a, "dw", w.data());
    EXPECT_NE(producer("dw"), nullptr);
    a.groups = 1;
    EXPECT_EXIT(add_conv3d(handle_, a, "y", w.data()), ::testing::ExitedWithCode(255),
                "qytpu_arch is QY7102 , groups:1 <= 1 or groups be equal to "
                "new_input_shape\\[1\\]:8 or  be equal to  output_shape\\[1\\]:8");
  }
}

TEST_F(ConvBuilders, Conv3dMethodFollowsDepthDilationAndChannelThreshold) {
  // The threshold comes from the environment, so the body runs in a child and its settings do not
  // reach the other tests.
  QY_IN_CHILD(false, {
    struct Case {
      const char* threshold;  // null: unset
      int in_c, groups, dt, dh;
      // Depth dilation gives 2. Height dilation or a channel count above the threshold gives 1,
      // and the remaining rows 0. With the threshold at 16, 16 channels give 0 and 17 give 1;
      // unset, 10 give 0 and 16 give 1.
      int method;
    };
    const Case cases[] = {
        {nullptr, 2, 1, 2, 1, 2},  {nullptr, 16, 1, 1, 1, 1}, {"16", 16, 1, 1, 1, 0},
        {"16", 17, 1, 1, 1, 1},    {nullptr, 10, 1, 1, 1, 0}, {nullptr, 4, 1, 1, 2, 1},
        {nullptr, 32, 2, 1, 1, 1},
    };
    int n = 0;
    for (const Case& c : cases) {
      if (c.threshold != nullptr) {
        setenv("QY_CONV3D_IC_THRESHOLD", c.threshold, 1);
      } else {
        // Needed because a value set by an earlier row would otherwise still be in force.
        unsetenv("QY_CONV3D_IC_THRESHOLD");
      }
      const std::string name = "m" + std::to_string(n++);
      qycompiler_net_inf_conv3d({1, c.in_c, 4, 4, 4}, {1, 2, 3, 4, 4}, "x", name, name, nullptr,
                                nullptr, 2, 1, 1, c.groups, 0, 0, 0, 0, 0, 0, 1, 1, 1, c.dt, c.dh,
                                1, true, net_, DTYPE_FP32, DTYPE_FP32, DTYPE_FP32, DTYPE_FP32, 5,
                                false);
      const conv3d_layer_param& r = producer(name)->get_param().layer_param_u.conv3d_param;
      EXPECT_EQ(r.method, c.method) << name;
      EXPECT_EQ(r.rshift_num, 5) << name;
      EXPECT_EQ(r.have_bias, 1) << name;
      EXPECT_EQ(shape_of(tensor(name + "_weight")),
                (std::vector<int>{c.in_c / c.groups, 2, 2, 1, 1}));
      EXPECT_EQ(shape_of(tensor(name + "_bias")), (std::vector<int>{1, 2, 1, 1, 1}));
    }
  });
}

// ---------------------------------------------------------------------------
// Deformable convolution.

TEST_F(ConvBuilders, DeformableConvolutionListsMaskOnlyWhenModulated) {
  // Two offsets per tap of the 3x3 kernel make 18 channels, one mask value per tap makes 9.
  const int in[4] = {1, 4, 5, 5}, off[4] = {1, 18, 5, 5}, mask[4] = {1, 9, 5, 5};
  const int out[4] = {1, 6, 5, 5};
  std::vector<float> w(6 * 2 * 9, 1.0f);
  struct Case {
    const char* out;
    int modulated, have_bias;
    std::vector<std::string> inputs;
  };
  const Case cases[] = {
      {"plain", 0, 1, {"x", "off", "plain_weight", "plain_bias"}},
      {"modulated", 1, 0, {"x", "off", "m", "modulated_weight"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    // Without modulation the mask's shape, rank and name are left empty together. In the first
    // case have_bias is 1 while the bias data is null, and the bias must still be listed as an
    // input.
    add_deform_conv_layer(handle_, in, 4, "x", off, 4, "off", c.modulated ? mask : nullptr,
                          c.modulated ? 4 : 0, c.modulated ? "m" : nullptr, out, 4, c.out, c.out,
                          w.data(), nullptr, c.modulated, 3, 3, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                          c.have_bias, 7);
    GraphNode* layer = producer(c.out);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->get_type(), QYNET_DEFORM_CONV);
    EXPECT_EQ(names_of(layer->get_input_tensors()), c.inputs);
    EXPECT_EQ(shape_of(tensor(std::string(c.out) + "_weight")), (std::vector<int>{2, 6, 3, 3}));
    const deform_conv_layer_param& r = layer->get_param().layer_param_u.deform_conv_param;
    EXPECT_EQ(r.modulated, c.modulated);
    EXPECT_EQ(r.groups, 2);
    EXPECT_EQ(r.deform_groups, 1);
    EXPECT_EQ(r.trailing, 7);
  }
  EXPECT_EXIT(
      add_deform_conv_layer(handle_, in, 4, "x", off, 3, "off", nullptr, 0, nullptr, out, 4, "z",
                            "z", w.data(), nullptr, 0, 3, 3, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0),
      ::testing::ExitedWithCode(255),
      "input_shape_dim:4 and offset_shape_dim:3 should be equal to 4");
}

// Kernel 3 over a 40 x 40 input padded by 1: dilation 16 (extent 33) in both
// directions with stride 1 runs on the 16 x 16 phase images. Hand-computed:
// padded 42 rounds up to 48 (6 more at the end), each phase is 3 x 3, the
// undilated output 1 x 1, which the crop of 16 - 10 = 6 returns to 10 x 10.
TEST_F(ConvBuilders, BigDilationBecomesSpaceToBatchConvolutionBatchToSpace) {
  struct Case {
    int dh, dw, stride;
    bool changed;
  };
  const Case cases[] = {
      {16, 16, 1, true},   // extent 33 both ways
      {15, 15, 1, false},  // extent 31
      {16, 15, 1, false},  // wide in one direction only
      {16, 16, 2, false},  // strided
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    const int in[4] = {1, 2, 40, 40};
    // A kernel of 3 covers 2 * dilation + 1. Of the padded 42, dilation 16 leaves 10 positions at
    // stride 1 and 5 at stride 2, dilation 15 leaves 12.
    const int oh = (42 - 2 * c.dh - 1) / c.stride + 1, ow = (42 - 2 * c.dw - 1) / c.stride + 1;
    const int out[4] = {1, 4, oh, ow};
    const std::string y = "y" + std::to_string(n), r = "r" + std::to_string(n++);
    std::vector<float> w(4 * 2 * 3 * 3, 1.0f);
    add_conv_layer_v3(handle_, in, 4, "x", out, 4, y.c_str(), (y + "_w").c_str(), w.data(), "",
                      nullptr, 3, 3, 1, 1, 1, 1, 1, c.stride, c.stride, c.dh, c.dw, 0, 0,
                      DTYPE_FP32, DTYPE_FP32, DTYPE_FP32, DTYPE_FP32);
    // A reader of y, there to check that the rewrite keeps the connection to the next layer.
    add_relu_layer(handle_, out, 4, y.c_str(), out, 4, r.c_str(), 0.0f, 0.0f);
    GraphNode* conv = producer(y);
    Graph* g = graph_->get_basic_graph();
    const int layers = g->layer_num();
    // The rewrite is called directly on one layer and reports whether it changed the graph. When
    // it declines, the layer count and the producer of y must be as before.
    ASSERT_EQ(fix_big_dilation_conv(conv, g), c.changed);
    if (!c.changed) {
      EXPECT_EQ(g->layer_num(), layers);
      EXPECT_EQ(producer(y), conv);
      continue;
    }
    // The convolution node itself is kept and altered; the two new layers stand before and after
    // it.
    EXPECT_EQ(g->layer_num(), layers + 2);
    const conv_layer_param& cp = conv->get_param().layer_param_u.conv_param;
    EXPECT_EQ(std::vector<int>({cp.dh, cp.dw, cp.pad_h, cp.pad_h_after, cp.pad_w, cp.pad_w_after}),
              std::vector<int>({1, 1, 0, 0, 0, 0}));
    GraphNode* s2b = conv->ins[0]->get_src_layer();
    ASSERT_NE(s2b, nullptr);
    ASSERT_TRUE(s2b->is(QYNET_SPACE2BATCH));
    const space2batch_layer_param& sp = s2b->get_param().layer_param_u.space2batch_param;
    // Pairs of before and after: the original pad of 1, and 1 + 6 = 7 at the end, so 40 + 8 = 48
    // is a multiple of 16.
    EXPECT_EQ(std::vector<int>(sp.pad_sizes, sp.pad_sizes + 4), std::vector<int>({1, 7, 1, 7}));
    EXPECT_EQ(std::vector<int>(sp.block_sizes, sp.block_sizes + 2), std::vector<int>({16, 16}));
    // 16 x 16 phases of a batch of 1 make 256 images of 48 / 16 = 3 by 3.
    EXPECT_EQ(shape_of(conv->ins[0]), (std::vector<int>{256, 2, 3, 3}));
    // The convolution writes a new tensor, while y now comes from the batch-to-space layer; later
    // readers keep their input tensor and need no change.
    EXPECT_EQ(conv->outs[0]->get_name(), y + "$$b2s");
    EXPECT_EQ(shape_of(conv->outs[0]), (std::vector<int>{256, 4, 1, 1}));
    GraphNode* b2s = producer(y);
    ASSERT_TRUE(b2s->is(QYNET_BATCH2SPACE));
    const batch2space_layer_param& bp = b2s->get_param().layer_param_u.batch2space_param;
    EXPECT_EQ(std::vector<int>(bp.crop_sizes, bp.crop_sizes + 4), std::vector<int>({0, 6, 0, 6}));
    EXPECT_EQ(shape_of(tensor(y)), (std::vector<int>{1, 4, 10, 10}));
    EXPECT_EQ(producer(r)->ins[0], tensor(y));
  }
}

// ---- large-stride deconvolution, built through the flat interface

struct DeconvCase {
  int ic, oc, kh, kw, sh, sw;
  bool bias;
};

TEST_F(ConvBuilders, LargeStrideChainEqualsTorchConvTranspose) {
  if (!qytest::python_has_module("torch"))
    GTEST_SKIP() << "torch not available for " QY_TEST_PYTHON;
  // In each case the kernel is a whole multiple of the stride on both axes, for instance 48 over
  // 16 and 17 over 17, and at least one stride is 16 or more. The test after this one has cases
  // that break these conditions and stay deconvolutions.
  const DeconvCase cases[] = {
      {1, 1, 16, 16, 16, 16, false}, {2, 3, 32, 32, 16, 16, true},  {3, 2, 32, 16, 16, 16, false},
      {2, 2, 16, 4, 16, 2, true},    {1, 2, 48, 17, 16, 17, false},
  };
  const std::string dir = qytest::make_temp_dir();
  std::ostringstream py;
  py << "import numpy as np, torch\nimport torch.nn.functional as F\nok = True\n"
     << "def rd(n, *shape):\n    return torch.from_numpy(np.fromfile(n, "
        "dtype=np.float32).reshape(shape))\n";
  int n = 0;
  for (const DeconvCase& c : cases) {
    SCOPED_TRACE(n);
    open("QY7104");
    const int H = 3, W = 2;
    const int OH = (H - 1) * c.sh + c.kh, OW = (W - 1) * c.sw + c.kw;
    const int in[4] = {1, c.ic, H, W}, out[4] = {1, c.oc, OH, OW};
    std::vector<float> w(static_cast<size_t>(c.ic) * c.oc * c.kh * c.kw), b(c.oc);
    for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<float>((i * 37) % 101) / 50.0f - 1;
    for (int i = 0; i < c.oc; ++i) b[i] = 0.5f * i - 0.25f;
    add_deconv_layer(handle_, in, 4, "x", out, 4, "y", "y", w.data(), c.bias ? b.data() : nullptr,
                     c.kh, c.kw, 1, 0, 0, 0, 0, c.sh, c.sw, 1, 1, c.bias ? 1 : 0);
    add_relu_layer(handle_, out, 4, "y", out, 4, "r", 0.0f, 0.0f);
    // deploy_layers() does the rewrite; tensor_inference() follows it because the shapes of the
    // new tensors are checked below.
    graph_->deploy_layers();
    graph_->tensor_inference();
    EXPECT_EQ(layer_count(QYNET_DECONV), 0);
    // y is written by the last layer of the new chain: the bias addition when there is one,
    // otherwise the depth-to-space layer, whose output is then y itself.
    GraphNode* last = producer("y");
    ASSERT_NE(last, nullptr);
    GraphNode* d2s = last;
    if (c.bias) {
      ASSERT_TRUE(last->is(QYNET_BIASADD));
      EXPECT_EQ(names_of(last->get_input_tensors())[0], "y@add_in");
      d2s = producer("y@add_in");
    }
    ASSERT_TRUE(d2s->is(QYNET_DEPTH2SPACE));
    const depth2space_layer_param& dp = d2s->get_param().layer_param_u.depth2space_param;
    EXPECT_EQ(std::vector<int>({dp.block_sizes[0], dp.block_sizes[1], dp.in_is_nchw, dp.is_inversed,
                                dp.out_is_nchw, dp.is_crd}),
              std::vector<int>({c.sh, c.sw, 1, 0, 1, 0}));
    GraphNode* conv = producer("y@depth2space_in");
    ASSERT_TRUE(conv->is(QYNET_CONV));
    const conv_layer_param& cp = conv->get_param().layer_param_u.conv_param;
    // The new kernel is the quotient of kernel and stride: 48 x 17 with strides 16 and 17 becomes
    // 3 x 1 at stride 1.
    EXPECT_EQ(std::vector<int>({cp.groups, cp.kh, cp.kw, cp.stride_h, cp.stride_w, cp.dh, cp.dw}),
              std::vector<int>({1, c.kh / c.sh, c.kw / c.sw, 1, 1, 1, 1}));
    // A quotient of 1 on both axes needs no surrounding pixels, so the pad layer is left out and
    // the convolution reads x directly.
    const bool padded = c.kh > c.sh || c.kw > c.sw;
    EXPECT_EQ(names_of(conv->get_input_tensors()),
              (std::vector<std::string>{padded ? "x@pad" : "x", "y@weight"}));
    // Each block of output pixels becomes channels: for 2 outputs and strides of 16 that is 512
    // channels, and a height of 64 shrinks to 4.
    EXPECT_EQ(shape_of(tensor("y@depth2space_in")),
              (std::vector<int>{1, c.oc * c.sh * c.sw, OH / c.sh, OW / c.sw}));
    EXPECT_EQ(shape_of(tensor("y")), (std::vector<int>{1, c.oc, OH, OW}));
    EXPECT_EQ(consumer("y"), producer("r"));
    const std::string k = std::to_string(n);
    // The stream is a temporary, so the file is complete and closed at the end of the statement,
    // before Python opens it. The number keeps the cases apart in the shared directory.
    std::ofstream(dir + "/w" + k + ".bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(w.data()), w.size() * 4);
    std::ofstream(dir + "/b" + k + ".bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), b.size() * 4);
    const std::vector<float> v = data_of<float>(tensor("y@weight"));
    std::ofstream(dir + "/v" + k + ".bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(v.data()), v.size() * 4);
    const int q = c.oc * c.sh * c.sw;
    // The oracle is conv_transpose2d with the caller's weight. The chain is repeated by hand: pad
    // by quotient - 1, convolve with the stored weight, split the channels into (sh, sw, oc) and
    // interleave the first two with the rows and columns. A case without bias multiplies b by 0,
    // so the same formula holds for both.
    py << "x = torch.from_numpy(np.random.RandomState(" << n << ").rand(1, " << c.ic << ", " << H
       << ", " << W << ").astype(np.float32))\n"
       << "w = rd('w" << k << ".bin', " << c.ic << ", " << c.oc << ", " << c.kh << ", " << c.kw
       << ")\n"
       << "b = rd('b" << k << ".bin', " << c.oc << ")" << (c.bias ? "" : " * 0") << "\n"
       << "want = F.conv_transpose2d(x, w, b, stride=(" << c.sh << ", " << c.sw << "))\n"
       << "v = rd('v" << k << ".bin', " << q << ", " << c.ic << ", " << c.kh / c.sh << ", "
       << c.kw / c.sw << ")\n"
       << "ph, pw = " << c.kh / c.sh - 1 << ", " << c.kw / c.sw - 1 << "\n"
       << "z = F.conv2d(F.pad(x, (pw, pw, ph, ph)), v)\n"
       << "N, _, h, ww = z.shape\n"
       << "got = z.reshape(N, " << c.sh << ", " << c.sw << ", " << c.oc
       << ", h, ww).permute(0, 3, 4, 1, 5, 2).reshape(N, " << c.oc << ", h * " << c.sh << ", ww * "
       << c.sw << ") + b.reshape(1, -1, 1, 1)\n"
       << "if got.shape != want.shape or not torch.allclose(got, want, atol=1e-5):\n"
       << "    print('case " << n << "', got.shape, want.shape); ok = False\n";
    ++n;
  }
  py << "exit(0 if ok else 1)\n";
  EXPECT_EQ(qytest::run_python(dir, py.str()), 0);
}

TEST_F(ConvBuilders, OtherDeconvolutionsStay) {
  struct Case {
    const char* what;
    int kh, sh, pad, groups;
  };
  // Each row breaks one condition of the rewrite: the stride is too small, 24 is no multiple of
  // 16, there are pads, there are two groups.
  const Case cases[] = {{"stride 8", 8, 8, 0, 1},
                        {"kernel 24 over stride 16", 24, 16, 0, 1},
                        {"padded", 32, 16, 1, 1},
                        {"two groups", 16, 16, 0, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    open("QY7104");
    const int H = 3;
    const int OH = (H - 1) * c.sh + c.kh - 2 * c.pad;
    const int in[4] = {1, 2, H, H}, out[4] = {1, 2, OH, OH};
    std::vector<float> w(2 * 2 / c.groups * c.kh * c.kh, 0.5f);
    add_deconv_layer(handle_, in, 4, "x", out, 4, "y", "y", w.data(), nullptr, c.kh, c.kh, c.groups,
                     c.pad, c.pad, c.pad, c.pad, c.sh, c.sh, 1, 1, 0);
    graph_->deploy_layers();
    EXPECT_TRUE(producer("y")->is(QYNET_DECONV));
    // y@weight is the name the rewrite gives to its new weight, so its absence shows that no part
    // of the new chain was left behind.
    EXPECT_EQ(tensor("y@weight"), nullptr);
  }
  // The QY7104X keeps every deconvolution.
  open("QY7104X");
  // The extents of the first rewritten case above, 2 * 16 + 16 = 48: on this chip the same layer
  // has to stay.
  const int in[4] = {1, 1, 3, 3}, out[4] = {1, 1, 48, 48};
  std::vector<float> w(16 * 16, 1.0f);
  add_deconv_layer(handle_, in, 4, "x", out, 4, "y", "y", w.data(), nullptr, 16, 16, 1, 0, 0, 0, 0,
                   16, 16, 1, 1, 0);
  graph_->deploy_layers();
  EXPECT_TRUE(producer("y")->is(QYNET_DECONV));
}

// The QY7102's and QY7104's convolutions take no zero points or pad values:
// an asymmetric 8-bit one with any of them not 0 stops at deployment with
// one line naming the layer, also where a rewrite would pad it first (a
// narrow depthwise input on the QY7102, a dilated kernel past 31 on the
// QY7104), instead of sums over the wrong values.
TEST_F(ConvBuilders, AsymmetricConvolutionOnOlderChipsIsRefusedNamingTheLayer) {
  struct Case {
    const char* chip;
    // kzp is the zero point of the weight and izp that of the input; each row sets one of them,
    // which shows that either is enough for the refusal.
    int c, hw, groups, dil, kzp, izp;
  };
  const Case cases[] = {{"QY7104", 4, 8, 1, 1, 3, 0},   {"QY7104", 4, 8, 1, 1, 0, 77},
                        {"QY7104", 2, 40, 1, 16, 0, 77}, {"QY7102", 4, 3, 4, 1, 0, 77},
                        {"QY7102", 4, 8, 1, 1, 3, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.chip) + " hw " + std::to_string(c.hw));
    open(c.chip);
    // The pads equal the dilation and the kernel is 3, so the output has the input's extents and
    // one shape serves for both.
    int xs[4] = {1, c.c, c.hw, c.hw};
    const std::vector<int8_t> w(static_cast<size_t>(c.c) * c.c / c.groups * 9, 5);
    add_int8_asym_quant_conv_layer(handle_, xs, 4, "x", xs, 4, "y", "y", w.data(), nullptr, 3, 3,
                                   c.groups, c.dil, c.dil, c.dil, c.dil, 1, 1, c.dil, c.dil, false,
                                   &c.kzp, false, &c.izp, false, false, true, false);
    // The builder accepts the layer; the process ends in deploy_layers(). The pattern holds the
    // layer's type, its name and the chip.
    EXPECT_EXIT(graph_->deploy_layers(), ::testing::ExitedWithCode(255),
                std::string("type=QYNET_CONV name=y: an asymmetric 8-bit convolution with zero "
                            "points or pad values other than 0 has no ") +
                    c.chip + " kernel: the chip's convolutions take none");
  }
  // Their deconvolutions neither.
  const Case deconvs[] = {{"QY7104", 2, 4, 1, 1, 3, 0},
                          {"QY7104", 2, 4, 1, 1, 0, 77},
                          {"QY7102", 2, 4, 1, 1, 3, 0},
                          {"QY7102", 2, 4, 1, 1, 0, 77}};
  // These rows contribute the chip and the zero points; the shapes are fixed: (4 - 1) * 2 + 2 = 8.
  for (const Case& c : deconvs) {
    SCOPED_TRACE(std::string(c.chip) + " deconvolution, kernel zero point " +
                 std::to_string(c.kzp));
    open(c.chip);
    int xs[4] = {1, 2, 4, 4}, ys[4] = {1, 2, 8, 8};
    const std::vector<int8_t> w(2 * 2 * 4, 5);
    add_int8_asym_quant_deconv_layer(handle_, xs, 4, "x", ys, 4, "y", w.data(), nullptr, 2, 2, 1, 0,
                                     0, 0, 0, 2, 2, 1, 1, &c.kzp, false, &c.izp, false,
                                     DTYPE_UINT8, DTYPE_INT8, DTYPE_INT32, DTYPE_INT32);
    EXPECT_EXIT(graph_->deploy_layers(), ::testing::ExitedWithCode(255),
                std::string("type=QYNET_DECONV name=y: an asymmetric 8-bit deconvolution with "
                            "zero points or pad values other than 0 has no ") +
                    c.chip + " kernel: the chip's deconvolutions take none");
  }
  // Nor the QY7104's 3-D ones: zero points as constants (weight, input) or
  // as inputs after the bias (per input channel).
  struct Case3d {
    bool deconv;
    int kzp, izp;
    bool per_channel;
  };
  const Case3d cases3d[] = {{false, 3, 0, false}, {false, 0, 77, false}, {false, 0, 77, true},
                            {true, 3, 0, false},  {true, 0, 77, false},  {true, 0, 77, true}};
  for (const Case3d& c : cases3d) {
    SCOPED_TRACE(std::string(c.deconv ? "3-D deconvolution" : "3-D convolution") + " kzp " +
                 std::to_string(c.kzp) + " izp " + std::to_string(c.izp) +
                 (c.per_channel ? " per channel" : ""));
    open("QY7104");
    int small[5] = {1, 2, 2, 2, 2}, big[5] = {1, 2, 4, 4, 4};
    const std::vector<int8_t> w(2 * 2 * 8, 5);
    const int izps[2] = {c.izp, c.izp};
    // 2x2x2 kernels of stride 2: the convolution halves, the deconvolution
    // doubles.
    (c.deconv ? add_int8_asym_quant_deconv3d_layer : add_int8_asym_quant_conv3d_layer)(
        handle_, c.deconv ? small : big, 5, "x", c.deconv ? big : small, 5, "y", "y", w.data(),
        nullptr, 2, 2, 2, 1, 0, 0, 0, 0, 0, 0, 2, 2, 2, 1, 1, 1, false, &c.kzp, false, izps,
        c.per_channel, false, true, false);
    EXPECT_EXIT(graph_->deploy_layers(), ::testing::ExitedWithCode(255),
                std::string(c.deconv ? "type=QYNET_DECONV3D name=y: an asymmetric 8-bit "
                                       "deconvolution"
                                     : "type=QYNET_CONV3D name=y: an asymmetric 8-bit convolution") +
                    " with zero points or pad values other than 0 has no QY7104 kernel: the "
                    "chip's " +
                    (c.deconv ? "deconvolutions" : "convolutions") + " take none");
  }
  // Zero points and pad values of 0 are the symmetric layer's.
  open("QY7104");
  int xs[4] = {1, 4, 8, 8};
  const std::vector<int8_t> w(4 * 4 * 9, 5);
  // Counterpart to the refusals: the zero points are given, but as 0. Deployment has to go through
  // and leave the convolution in place, which shows that the value decides and not the builder
  // used.
  const int zero = 0;
  add_int8_asym_quant_conv_layer(handle_, xs, 4, "x", xs, 4, "y", "y", w.data(), nullptr, 3, 3, 1,
                                 1, 1, 1, 1, 1, 1, 1, 1, false, &zero, false, &zero, false, false,
                                 true, false);
  graph_->deploy_layers();
  EXPECT_TRUE(producer("y")->is(QYNET_CONV));
  open("QY7104");
  // The same check for the 3-D form, with 4 halved to 2 by a kernel and stride of 2.
  int big[5] = {1, 2, 4, 4, 4}, small[5] = {1, 2, 2, 2, 2};
  const std::vector<int8_t> w3(2 * 2 * 8, 5);
  add_int8_asym_quant_conv3d_layer(handle_, big, 5, "x", small, 5, "y", "y", w3.data(), nullptr, 2,
                                   2, 2, 1, 0, 0, 0, 0, 0, 0, 2, 2, 2, 1, 1, 1, false, &zero,
                                   false, &zero, false, false, true, false);
  graph_->deploy_layers();
  EXPECT_TRUE(producer("y")->is(QYNET_CONV3D));
}

}  // namespace
