// Builders of the asymmetrically quantised convolutions and deconvolutions:
// records, implicit tensors, the deconvolution weight re-layout and every
// fatal check.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "builders_fixture.h"
#include "chips/qy7104x/layers/qy7104x_conv_records.h"
#include "conv_param_records.h"
#include "test_util.h"

namespace {

using namespace qycompiler;
using qytest::data_of;
using qytest::names_of;
using qytest::shape_of;

using QuantConvBuilders = qytest::BuilderTest;

// One call's arguments; the defaults make a valid 2-D call with 4 input
// and 6 output channels.
struct QArgs {
  // Shapes are NCHW here and NCDHW from args_3d. build() takes the rank from the vector length, so
  // a test produces a wrong-rank call just by replacing the vector.
  std::vector<int> in{1, 4, 4, 4};
  std::vector<int> out{1, 6, 4, 4};
  DATA_TYPE_T in_t = DTYPE_UINT8, w_t = DTYPE_INT8, b_t = DTYPE_INT32, out_t = DTYPE_INT8;
  // 648 ones, enough for a 3x3x3 kernel between 4 and 6 channels. Smaller kernels need only a
  // prefix: 24 values for 1x1, 216 for a 2-D 3x3. An INT16 3x3 weight takes 432 bytes and still
  // fits.
  std::vector<int8_t> w = std::vector<int8_t>(4 * 6 * 3 * 3 * 3, 1);
  // Null means no bias. Like kzp and ipad below, this is a borrowed pointer: copying a QArgs
  // copies the address, so the array must outlive every copy.
  const void* bias = nullptr;
  int kt = 1, kh = 1, kw = 1, groups = 1;
  // One pad goes to both sides of each spatial axis and one stride to each axis. Dilations are
  // fixed at 1 in build().
  int pad = 0, stride = 1;
  // Length 0 with a null pointer means no zero point, length 1 one value for the whole weight, and
  // length 4 (the input channel count) one per input channel. ipad follows the same scheme.
  const void* kzp = nullptr;
  int kzp_len = 0;
  const void* ipad = nullptr;
  int ipad_len = 0;
  const char* name = "y";
};

// Binary mode keeps bytes equal to '\n' from being translated on platforms that do so. The stream
// closes on return, so a Python script started afterwards reads the complete file.
void write_bytes(const std::string& path, const void* data, size_t n) {
  std::ofstream f(path, std::ios::binary);
  f.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
}

// Selects the builder that build() calls. The two 3-D kinds need 5-D shapes, which args_3d
// supplies.
enum Kind { kConv, kConv3d, kDeconv, kDeconv3d };

// Calls the builder chosen by kind, with input "x" and output a.name. Nothing is checked here, so
// invalid arguments reach the builder unchanged, which the fatal tests rely on.
void build(qycompiler_net* net, Kind kind, const QArgs& a) {
  const int in_dim = static_cast<int>(a.in.size());
  const int out_dim = static_cast<int>(a.out.size());
  const int p = a.pad, s = a.stride;
  switch (kind) {
    case kConv:
      // Of the four builders only this one takes a ReLU flag, a ReLU limit and a right shift. They
      // are fixed at true, 6.0 and 7, the values the record test expects back; a test needing
      // others has to call the builder directly.
      qycompiler_net_inf_quant_conv(net, "x", a.in.data(), in_dim, a.in_t, a.w.data(), a.w_t,
                                    a.bias, a.b_t, a.name, a.out.data(), out_dim, a.out_t, a.kh,
                                    a.kw, a.groups, p, p, p, p, s, s, 1, 1, true, 6.0f, 7, a.kzp,
                                    a.kzp_len, a.ipad, a.ipad_len);
      break;
    case kConv3d:
      // kt is passed only in the two 3-D calls; the 2-D kinds ignore it.
      qycompiler_net_inf_quant_conv3d(net, "x", a.in.data(), in_dim, a.in_t, a.w.data(), a.w_t,
                                      a.bias, a.b_t, a.name, a.out.data(), out_dim, a.out_t, a.kt,
                                      a.kh, a.kw, a.groups, p, p, p, p, p, p, s, s, s, 1, 1, 1,
                                      a.kzp, a.kzp_len, a.ipad, a.ipad_len);
      break;
    case kDeconv:
      qycompiler_net_inf_quant_deconv(net, "x", a.in.data(), in_dim, a.in_t, a.w.data(), a.w_t,
                                      a.bias, a.b_t, a.name, a.out.data(), out_dim, a.out_t, a.kh,
                                      a.kw, a.groups, p, p, p, p, s, s, 1, 1, a.kzp, a.kzp_len,
                                      a.ipad, a.ipad_len);
      break;
    case kDeconv3d:
      qycompiler_net_inf_quant_deconv3d(net, "x", a.in.data(), in_dim, a.in_t, a.w.data(), a.w_t,
                                        a.bias, a.b_t, a.name, a.out.data(), out_dim, a.out_t, a.kt,
                                        a.kh, a.kw, a.groups, p, p, p, p, p, p, s, s, s, 1, 1, 1,
                                        a.kzp, a.kzp_len, a.ipad, a.ipad_len);
      break;
  }
}

// Adds a depth of 2 to the default shapes. The kernel stays 1x1x1, which with stride 1 and no pad
// leaves the sizes unchanged.
QArgs args_3d() {
  QArgs a;
  a.in = {1, 4, 2, 4, 4};
  a.out = {1, 6, 2, 4, 4};
  return a;
}

// The first byte tells the types apart: 0xF0 is -16 as INT8 and 240 as UINT8. The arrays have
// static storage, so the pointers held in copied QArgs stay valid until a fatal case runs its
// closure.
const int8_t kZp[4] = {static_cast<int8_t>(0xF0), 2, -3, 4};
// 0x80 and 0xFF change value with signedness: 0x80 is 128 for a UINT8 input and -128 for an INT8
// one.
const uint8_t kPad[4] = {0x80, 1, 0xFF, 7};
// One value per output channel of the default shapes.
const int32_t kBias[6] = {1, 2, 3, 4, 5, 6};

// ---- records and input lists

TEST_F(QuantConvBuilders, ConvRecordsConstantsAndInputs) {
  // The inputs of one call, then the expected record fields, then the expected input names in
  // order.
  struct Case {
    const char* what;
    DATA_TYPE_T w_t, in_t;
    int kzp_len, ipad_len;
    bool bias;
    int is_asym, kzp_is_const, kzp_value, ipad_is_const, ipad_value;
    std::vector<std::string> ins;
  };
  // Implicit tensors are named after the output with a fixed suffix. The input order is x, weight,
  // optional bias, then zero points and pads, so a missing bias moves the last two forward.
  const std::string W = "y$qycompiler_conv_weight", B = "y$qycompiler_conv_bias",
                    K = "y$qycompiler_conv_kzp", P = "y$qycompiler_conv_ipad";
  // The five numbers are is_asym, kzp_is_const, kzp_value, ipad_is_const and ipad_value. In the
  // per-channel rows both flags and both values are 0, because the data sits in the K and P
  // tensors instead.
  const Case cases[] = {
      // A constant zero point or pad alone: the other is the constant 0 (the
      // engines take both as constants or both as tensors).
      {"int8 zero point 0xF0", DTYPE_INT8, DTYPE_UINT8, 1, 0, false, 1, 1, -16, 1, 0, {"x", W}},
      {"uint8 zero point 0xF0", DTYPE_UINT8, DTYPE_UINT8, 1, 0, false, 1, 1, 240, 1, 0, {"x", W}},
      {"uint8 pad 0x80, int8 pad",
       DTYPE_INT8,
       DTYPE_UINT8,
       0,
       1,
       true,
       1,
       1,
       0,
       1,
       128,
       {"x", W, B}},
      {"int8 pad 0x80", DTYPE_INT8, DTYPE_INT8, 0, 1, false, 1, 1, 0, 1, -128, {"x", W}},
      {"symmetric", DTYPE_INT8, DTYPE_INT8, 0, 0, true, 0, 0, 0, 0, 0, {"x", W, B}},
      {"per channel", DTYPE_INT8, DTYPE_UINT8, 4, 4, true, 1, 0, 0, 0, 0, {"x", W, B, K, P}},
      // One per-channel operand makes a tensor of the other's constant.
      {"per-channel zero points, constant pad",
       DTYPE_INT8, DTYPE_UINT8, 4, 1, false, 1, 0, 0, 0, 0, {"x", W, K, P}},
      {"constant zero point, per-channel pads",
       DTYPE_INT8, DTYPE_UINT8, 1, 4, false, 1, 0, 0, 0, 0, {"x", W, K, P}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case builds the same names "x" and "y" and looks them up by name, so each one opens
    // its own compiler first.
    open("QY7104X");
    QArgs a;
    a.w_t = c.w_t;
    a.in_t = c.in_t;
    a.bias = c.bias ? kBias : nullptr;
    // Pointer and length are set together, since a nonzero length with a null pointer is one of
    // the fatal conditions tested below.
    a.kzp = c.kzp_len > 0 ? kZp : nullptr;
    a.kzp_len = c.kzp_len;
    a.ipad = c.ipad_len > 0 ? kPad : nullptr;
    a.ipad_len = c.ipad_len;
    // Kernel 3 with pad 1 and stride 1 keeps the spatial size, (4 + 2 - 3) + 1 = 4, and so agrees
    // with the default output shape.
    a.kh = a.kw = 3;
    a.pad = 1;
    build(net_, kConv, a);
    GraphNode* layer = producer("y");
    // An assertion that ends the test, because the lines below dereference the pointer.
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->get_type(), QYNET_CONV);
    EXPECT_EQ(names_of(layer->get_input_tensors()), c.ins);
    const layer_param& lp = layer->get_param();
    const conv_layer_param& r = lp.layer_param_u.conv_param;
    EXPECT_EQ(std::vector<int>({r.groups, r.kh, r.kw, r.dh, r.dw, r.pad_h, r.pad_h_after, r.pad_w,
                                r.pad_w_after, r.stride_h, r.stride_w, r.rshift_num, r.out_dtype}),
              std::vector<int>({1, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 7, DTYPE_INT8}));
    // The zero point byte is decoded with the weight's type and the pad byte with the input's
    // type. That is why 0xF0 is expected as -16 or 240, and 0x80 as 128 or -128.
    EXPECT_EQ(std::vector<int>({r.is_asym, r.kzp_is_const, r.kzp_value, r.ipad_is_const,
                                r.ipad_value, r.have_bias, r.requant_merged, r.use_winograd}),
              std::vector<int>({c.is_asym, c.kzp_is_const, c.kzp_value, c.ipad_is_const,
                                c.ipad_value, c.bias ? 1 : 0, 0, 0}));
    // The builder's fused ReLU stays on the layer.
    EXPECT_EQ(lp.if_relu, 1);
    EXPECT_FLOAT_EQ(lp.relu_upper_limit, 6.0f);
    // The recorded shape puts input channels before output channels: 4 in, 6 out, then the kernel.
    EXPECT_EQ(shape_of(tensor(W)), (std::vector<int>{4, 6, 3, 3}));
    if (c.bias) {
      EXPECT_EQ(shape_of(tensor(B)), (std::vector<int>{1, 6, 1, 1}));
    }
    // The zero points go in as 4 values but the tensor has 6 entries, one per output channel. The
    // pads stay at 4, one per input channel.
    if (c.kzp_len == 4) {
      // Moved into the weights: one per output channel, as the engine reads them.
      EXPECT_EQ(shape_of(tensor(K)), (std::vector<int>{1, 6, 1, 1}));
      EXPECT_EQ(shape_of(tensor(P)), (std::vector<int>{1, 4, 1, 1}));
    }
  }
  // One zero point is read as an 8-bit weight's type: an int16 weight would
  // get neither a constant nor a tensor.
  open("QY7104X");
  QArgs wide;
  wide.w_t = DTYPE_INT16;
  wide.in_t = DTYPE_UINT8;
  wide.kzp = kZp;
  wide.kzp_len = 1;
  wide.kh = wide.kw = 3;
  wide.pad = 1;
  // The statement runs in a child process that has to end with exit code 255 and print the message
  // to stderr; the test process itself carries on.
  EXPECT_EXIT(build(net_, kConv, wide), ::testing::ExitedWithCode(255),
              "quantized convolution 'y': one weight zero point needs an 8-bit weight, not I16");
}

// A layer object that only binds, so that the backend record fillers read
// the built layer.
class BoundLayer : public qycompiler_layer {
 public:
  // Accepts whatever argument it gets. The class adds no state; the test fills it through setParam
  // and set_layer_id.
  bool if_set_to_global_layer(int) override { return true; }
};

// The fused ReLU that the quantised builders set reaches the record code
// generation hands to the backend; a UINT8 convolution without ReLU keeps
// its type and gets none.
TEST_F(QuantConvBuilders, FusedReluReachesTheBackendRecord) {
  struct Case {
    const char* what;
    DATA_TYPE_T out_t;
    bool relu;
  };
  const Case cases[] = {{"int8 with ReLU", DTYPE_INT8, true},
                        {"uint8 without ReLU", DTYPE_UINT8, false}};
  const int in[4] = {1, 4, 4, 4}, out[4] = {1, 6, 4, 4};
  // 6 x 4 x 9 = 216 weights for a 3x3 kernel.
  const std::vector<int8_t> w(6 * 4 * 9, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    open("QY7104X");
    // Called directly because build() fixes the ReLU flag, the limit and the shift. Here the flag
    // varies, the limit is 0 and the shift is 5.
    qycompiler_net_inf_quant_conv(net_, "x", in, 4, DTYPE_INT8, w.data(), DTYPE_INT8, kBias,
                                  DTYPE_INT32, "y", out, 4, c.out_t, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1,
                                  1, c.relu, 0.0f, 5, nullptr, 0, nullptr, 0);
    GraphNode* layer = producer("y");
    ASSERT_NE(layer, nullptr);
    // The layer is checked before the backend record, so a failure shows at which of the two
    // stages the flag was lost.
    EXPECT_EQ(layer->get_param().if_relu, c.relu ? 1 : 0);
    BoundLayer obj;
    // The graph and the layer id must be set before the record is filled, since the filler gets
    // its layer through this object.
    obj.setParam(graph_);
    obj.set_layer_id(layer->get_id());
    conv_global_spec r;
    // Fills the record with a nonzero pattern so that a field the filler leaves unwritten cannot
    // pass for a 0. Without it, the expected if_relu of 0 could be met by memory that happened to
    // be zero.
    std::memset(static_cast<void*>(&r), 0xA5, sizeof(r));
    qy7104x_conv_spec_assign(obj, r);
    EXPECT_EQ(r.common.if_relu, c.relu ? 1 : 0);
    EXPECT_EQ(r.common.rshift, 5);
    EXPECT_EQ(r.common.output_c, 6);
    // The output tensor keeps the requested type, UINT8 in the second case, with or without ReLU.
    EXPECT_EQ(tensor("y")->get_data_type(), c.out_t);
  }
  // The quantised fully connected builder: the ReLU stays on the layer,
  // which the backend record copies.
  for (bool relu : {true, false}) {
    SCOPED_TRACE(relu ? "fc with ReLU" : "fc without ReLU");
    open("QY7104X");
    // Batch 2 with 8 input features and 3 outputs, hence 8 x 3 = 24 weights and no bias.
    const int fin[2] = {2, 8};
    const std::vector<int8_t> fw(8 * 3, 1);
    qycompiler_net_inf_quant_fc(net_, "x", fin, 2, DTYPE_INT8, fw.data(), DTYPE_INT8, false,
                                nullptr, DTYPE_INT32, "y", DTYPE_INT8, 8, 3, relu, 0.0f, 2, nullptr,
                                0);
    ASSERT_NE(producer("y"), nullptr);
    EXPECT_EQ(producer("y")->get_param().if_relu, relu ? 1 : 0);
  }
}

TEST_F(QuantConvBuilders, ThreeDimensionalAndDeconvolutionRecords) {
  {
    SCOPED_TRACE("conv3d, per-channel zero points, constant pad");
    QArgs a = args_3d();
    // Kernel 3 with pad 1 keeps all three axes: depth (2 + 2 - 3) + 1 = 2, height and width 4.
    a.kt = a.kh = a.kw = 3;
    a.pad = 1;
    a.bias = kBias;
    a.kzp = kZp;
    a.kzp_len = 4;
    a.ipad = kPad;
    // A single pad next to four zero points. The per-channel form is used for both, so the pad
    // also becomes a tensor with 4 entries and both const flags below are 0.
    a.ipad_len = 1;
    build(net_, kConv3d, a);
    GraphNode* layer = producer("y");
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->get_type(), QYNET_CONV3D);
    // The kernels' per-channel form: a zero point per output channel, an
    // INT16 pad value per input channel (the constant repeated).
    EXPECT_EQ(
        names_of(layer->get_input_tensors()),
        (std::vector<std::string>{"x", "y$qycompiler_conv3d_weight", "y$qycompiler_conv3d_bias",
                                  "y$qycompiler_conv3d_kzp", "y$qycompiler_conv3d_ipad"}));
    EXPECT_EQ(shape_of(tensor("y$qycompiler_conv3d_weight")), (std::vector<int>{4, 6, 3, 3, 3}));
    EXPECT_EQ(shape_of(tensor("y$qycompiler_conv3d_bias")), (std::vector<int>{1, 6, 1, 1, 1}));
    EXPECT_EQ(shape_of(tensor("y$qycompiler_conv3d_kzp")), (std::vector<int>{1, 6, 1, 1, 1}));
    EXPECT_EQ(shape_of(tensor("y$qycompiler_conv3d_ipad")), (std::vector<int>{1, 4, 1, 1, 1}));
    // The pad tensor is wider than the UINT8 input, one 16-bit element per channel.
    EXPECT_EQ(tensor("y$qycompiler_conv3d_ipad")->get_data_type(), DTYPE_UINT16);
    // This builder takes neither a shift nor a ReLU, so rshift_num and if_relu are expected to be
    // 0.
    const conv3d_layer_param& r = layer->get_param().layer_param_u.conv3d_param;
    EXPECT_EQ(std::vector<int>({r.kt, r.pad_t, r.stride_t, r.method, r.rshift_num, r.have_bias,
                                r.kzp_is_const, r.pad_is_const}),
              std::vector<int>({3, 1, 1, 0, 0, 1, 0, 0}));
    EXPECT_EQ(layer->get_param().if_relu, 0);
  }
  {
    SCOPED_TRACE("deconv, stride 2 kh 3 pad 1, 4 -> 8: output padding 1");
    open("QY7104X");
    QArgs a;
    a.in = {1, 4, 4, 4};
    // Without output padding the size would be (4 - 1) * 2 - 2 * 1 + 3 = 7. The requested 8 leaves
    // 1 on each axis, which the builder has to derive from the shapes.
    a.out = {1, 6, 8, 8};
    a.kh = a.kw = 3;
    a.pad = 1;
    a.stride = 2;
    a.kzp = kZp;
    a.kzp_len = 1;
    a.ipad = kPad;
    a.ipad_len = 1;
    a.out_t = DTYPE_UINT8;
    build(net_, kDeconv, a);
    GraphNode* layer = producer("y");
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->get_type(), QYNET_DECONV);
    EXPECT_EQ(names_of(layer->get_input_tensors()),
              (std::vector<std::string>{"x", "y$deconv_weight"}));
    const deconv_layer_param& r = layer->get_param().layer_param_u.deconv_param;
    // The single pad byte 0x80 shows up twice, as insert_value and as pad_value, both 128 for the
    // UINT8 input. The zero point 0xF0 reads as -16 under the INT8 weight.
    EXPECT_EQ(std::vector<int>({r.output_padding_h, r.output_padding_w, r.rshift_num, r.is_asym,
                                r.have_bias, r.kzp_is_const, r.kzp_value, r.pad_insert_is_const,
                                r.insert_value, r.pad_value, r.output_dtype}),
              std::vector<int>({1, 1, 0, 1, 0, 1, -16, 1, 128, 128, DTYPE_UINT8}));
  }
  {
    SCOPED_TRACE("deconv3d output paddings per axis");
    open("QY7104X");
    QArgs a = args_3d();
    a.in = {1, 4, 2, 3, 4};
    a.out = {1, 6, 4, 6, 9};  // t: 2*1+1=3 +1; h: 2*2+1=5 +1; w: 2*3+1=7 +2
    a.kt = a.kh = a.kw = 1;
    a.stride = 2;
    a.bias = kBias;
    build(net_, kDeconv3d, a);
    GraphNode* layer = producer("y");
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->get_type(), QYNET_DECONV3D);
    EXPECT_EQ(names_of(layer->get_input_tensors()),
              (std::vector<std::string>{"x", "y$qycompiler_deconv3d_weight",
                                        "y$qycompiler_deconv3d_bias"}));
    const deconv3d_layer_param& r = layer->get_param().layer_param_u.deconv3d_param;
    // Only the width has output padding 2, so mixing it up with another axis shows. No zero point
    // or pad was given, so both const flags are 0 and the input list above has no tensors for
    // them.
    EXPECT_EQ(std::vector<int>({r.output_pad_t, r.output_pad_h, r.output_pad_w, r.scale_axis,
                                r.rshift_num, r.have_bias, r.kzp_is_const, r.pad_insert_is_const}),
              std::vector<int>({1, 1, 2, 0, 0, 1, 0, 0}));
  }
}

// ---- per-channel tensors against struct.pack byte images

TEST_F(QuantConvBuilders, PerChannelTensorsMatchPackedBytes) {
  QY_REQUIRE_NUMPY();
  // The tensor names are listed per builder because the 2-D deconvolution uses shorter suffixes
  // than the other three.
  struct Case {
    Kind kind;
    const char* kzp_name;
    const char* pad_name;
    const char* weight_name;
  };
  const Case cases[] = {
      {kConv, "y$qycompiler_conv_kzp", "y$qycompiler_conv_ipad", "y$qycompiler_conv_weight"},
      {kConv3d, "y$qycompiler_conv3d_kzp", "y$qycompiler_conv3d_ipad",
       "y$qycompiler_conv3d_weight"},
      {kDeconv, "y$deconv_kzp", "y$deconv_ipad", "y$deconv_weight"},
      {kDeconv3d, "y$qycompiler_deconv3d_kzp", "y$qycompiler_deconv3d_ipad",
       "y$qycompiler_deconv3d_weight"},
  };
  const std::string dir = qytest::make_temp_dir();
  // Pad values as unsigned bytes, each twice
  // (a pad and an insert value per channel: 16-bit pairs for the 2-D
  // convolution, bytes of the input type for the deconvolutions). The 3-D
  // convolution's pad values are one UINT16 each. The per-input-channel
  // zero points move into the 1 x 1 (x 1) weights (1 - kzp[c]), leaving zero
  // points 0 for the 6 output channels (the engines read one each).
  ASSERT_EQ(qytest::run_python(dir,
                               "import struct\n"
                               "k = (-16, 2, -3, 4)\n"
                               "open('kzp.bin','wb').write(bytes(6))\n"
                               "open('w3d.bin','wb').write(struct.pack('<24b', *[1 - k[c] for "
                               "o in range(6) for c in range(4)]))\n"
                               "open('wt.bin','wb').write(struct.pack('<24b', *[1 - k[c] for "
                               "c in range(4) for o in range(6)]))\n"
                               "open('pad16.bin','wb').write(struct.pack('<4H', 128, 1, 255, 7))\n"
                               "open('pad2.bin','wb').write(struct.pack('<8B', 128, 128, 1, 1, "
                               "255, 255, 7, 7))\n"),
            0);
  // The images are compared as raw bytes. With weight 1 and zero points -16, 2, -3, 4, the
  // adjusted weights are 17, -1, 4, -3. w3d.bin repeats that group of four for each of the 6
  // output channels, while wt.bin holds six 17s, then six -1s, and so on.
  const auto kzp_image = qytest::read_binary<uint8_t>(dir + "/kzp.bin");
  const auto w3d_image = qytest::read_binary<uint8_t>(dir + "/w3d.bin");
  // The transposed layout [ic][oc] the 3-D deconvolution keeps.
  const auto wt_image = qytest::read_binary<uint8_t>(dir + "/wt.bin");
  const auto pad16_image = qytest::read_binary<uint8_t>(dir + "/pad16.bin");
  const auto pad2_image = qytest::read_binary<uint8_t>(dir + "/pad2.bin");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kzp_name);
    open("QY7104X");
    QArgs a = (c.kind == kConv3d || c.kind == kDeconv3d) ? args_3d() : QArgs();
    a.kzp = kZp;
    a.kzp_len = 4;
    a.ipad = kPad;
    a.ipad_len = 4;
    // All source weights are 1, so each stored byte depends only on its input channel's zero
    // point.
    a.w.assign(a.w.size(), 1);
    build(net_, c.kind, a);
    const bool conv3d = c.kind == kConv3d;
    EXPECT_EQ(data_of<uint8_t>(tensor(c.kzp_name)), kzp_image);
    // Pad 128 is the bytes 80 00 in the 3-D convolution's 16-bit form and 80 80 in the paired form
    // the other three builders use.
    EXPECT_EQ(data_of<uint8_t>(tensor(c.pad_name)), conv3d ? pad16_image : pad2_image);
    EXPECT_EQ(data_of<uint8_t>(tensor(c.weight_name)), c.kind == kDeconv3d ? wt_image : w3d_image);
    EXPECT_EQ(tensor(c.kzp_name)->get_param().data_type, DTYPE_INT8);
    // The 2-D convolution and the 2-D deconvolution hold the same 8 bytes under different types: 4
    // UINT16 elements against UINT8 ones.
    EXPECT_EQ(tensor(c.pad_name)->get_param().data_type,
              c.kind == kConv || conv3d ? DTYPE_UINT16 : DTYPE_UINT8);
  }
}

// ---- deconvolution weight re-layout

TEST_F(QuantConvBuilders, DeconvWeightsByGroupMatchNumpyAndTorch) {
  // The reference result comes from PyTorch, so the test is skipped where the module is not
  // installed.
  if (!qytest::python_has_module("torch"))
    GTEST_SKIP() << "torch not available for " QY_TEST_PYTHON;
  struct Case {
    int groups, ic, oc, kh, kw;
  };
  // Covers two groups with a 1x1 and a non-square kernel, which would reveal swapped height and
  // width, one plain ungrouped case, and three groups with one input and two output channels each.
  const Case cases[] = {{2, 4, 6, 1, 1}, {2, 4, 6, 2, 3}, {1, 3, 2, 3, 3}, {3, 3, 6, 2, 2}};
  const std::string dir = qytest::make_temp_dir();
  // The cases append to one script that runs once after the loop, so their files must still exist
  // then.
  std::ostringstream py;
  py << "import numpy as np, torch\nimport torch.nn.functional as F\nok = True\n";
  // The fixed seed makes the weights repeatable. The distribution works on int, as the standard
  // does not allow int8_t there, and the values are narrowed afterwards.
  std::mt19937 gen(7);
  std::uniform_int_distribution<int> dist(-128, 127);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    open("QY7104X");
    QArgs a;
    a.in = {1, c.ic, 3, 3};
    // With stride 1 and no padding a transposed convolution yields 3 + k - 1, so a 2x3 kernel
    // gives 4x5 and no output padding is needed.
    a.out = {1, c.oc, 3 + c.kh - 1, 3 + c.kw - 1};
    a.groups = c.groups;
    a.kh = c.kh;
    a.kw = c.kw;
    const int icg = c.ic / c.groups, ocg = c.oc / c.groups;
    // The cast comes first so that the product is computed in size_t. The second case gives 2 * 2
    // * 3 * 2 * 3 = 72 weights.
    a.w.assign(static_cast<size_t>(c.groups) * icg * ocg * c.kh * c.kw, 0);
    for (int8_t& v : a.w) v = static_cast<int8_t>(dist(gen));
    build(net_, kDeconv, a);
    const GraphEdge* w = tensor("y$deconv_weight");
    ASSERT_NE(w, nullptr);
    // The input axis is per group while the output axis counts all groups: {2, 6, 2, 3} in the
    // second case, again 72 elements.
    EXPECT_EQ(shape_of(w), (std::vector<int>{icg, c.oc, c.kh, c.kw}));
    const std::vector<int8_t> stored = data_of<int8_t>(w);
    // The sizes must match before the script reshapes both files to the same channel counts.
    ASSERT_EQ(stored.size(), a.w.size());
    const std::string src = dir + "/src" + std::to_string(n) + ".bin";
    const std::string dst = dir + "/dst" + std::to_string(n) + ".bin";
    write_bytes(src, a.w.data(), a.w.size());
    write_bytes(dst, stored.data(), stored.size());
    // Stored = source [g][icg][ocg][K] with the two channel axes swapped;
    // used as a grouped conv2d weight on the fully padded input and with
    // the kernel flipped, it gives conv_transpose2d of the source.
    py << "g, icg, ocg, kh, kw = " << c.groups << ", " << icg << ", " << ocg << ", " << c.kh << ", "
       << c.kw << "\n"
       << "src = np.fromfile('" << src << "', dtype=np.int8)\n"
       << "dst = np.fromfile('" << dst << "', dtype=np.int8)\n"
       << "ok &= np.array_equal(src.reshape(g, icg, ocg, kh, kw).transpose(0, 2, 1, 3, 4)"
          ".ravel(), dst)\n"
       << "x = torch.from_numpy(np.random.default_rng(" << n
       << ").integers(0, 256, (1, g * icg, 3, 3)).astype(np.float64))\n"
       << "ref = F.conv_transpose2d(x, torch.from_numpy(src.astype(np.float64))"
          ".reshape(g * icg, ocg, kh, kw), groups=g)\n"
       << "got = F.conv2d(F.pad(x, (kw - 1, kw - 1, kh - 1, kh - 1)), "
          "torch.from_numpy(dst.astype(np.float64)).reshape(g * ocg, icg, kh, kw).flip([2, 3]), "
          "groups=g)\n"
       << "ok &= torch.equal(ref, got)\n";
    // n names the files, seeds NumPy's input and labels the trace, so it advances only after the
    // case's script text is written.
    ++n;
  }
  py << "raise SystemExit(0 if ok else 1)\n";
  // One exit status covers all the cases, and a Python exception also makes it nonzero. Exact
  // comparison works because the inputs and weights are small integers, whose sums float64
  // represents exactly.
  EXPECT_EQ(qytest::run_python(dir, py.str()), 0);
}

// ---- fatal paths

TEST_F(QuantConvBuilders, FatalPathsEndWithTheirCondition) {
  // Wraps a call as a closure that takes the compiler handle later. It captures its own copy of
  // the arguments, so the QArgs objects below can be shared between rows.
  auto with = [](Kind kind, QArgs a) {
    return
        [kind, a](void* h) { build(static_cast<Qycompiler*>(h)->get_qycompiler_net(), kind, a); };
  };
  // Each of these departs from the valid defaults in one shape only, so the intended check is the
  // one that fires. mixed uses ranks 4 and 3, both inside the accepted range, to get as far as the
  // comparison of the two.
  QArgs in3 = QArgs(), in1 = QArgs(), out5 = QArgs(), mixed = QArgs(), batch = QArgs();
  in1.in = {4};
  in3.in = {1, 4, 4};
  out5.out = {1, 6, 4, 4, 4};
  mixed.out = {1, 6, 4};
  batch.out = {2, 6, 4, 4};
  QArgs kzp_null, kzp_short, pad_null, pad_short;
  kzp_null.kzp_len = 1;
  // Length 3 is neither 1 nor the 4 input channels, and the pointer is valid, so the null check
  // passes and the length check fails.
  kzp_short.kzp = kZp;
  kzp_short.kzp_len = 3;
  pad_null.ipad_len = 4;
  pad_short.ipad = kPad;
  pad_short.ipad_len = 3;
  QArgs d3_in4 = args_3d(), d3_out4 = args_3d(), d3_batch = args_3d();
  d3_in4.in = {1, 4, 4, 4};
  d3_out4.out = {1, 6, 4, 4};
  d3_batch.out = {3, 6, 2, 4, 4};
  // Copies just the zero point and pad settings onto 5-D arguments, so the faulty sets above serve
  // the 3-D builders too.
  auto d3 = [](QArgs a, const QArgs& zp) {
    a.kzp = zp.kzp;
    a.kzp_len = zp.kzp_len;
    a.ipad = zp.ipad;
    a.ipad_len = zp.ipad_len;
    return a;
  };
  const char* none = ".*\n.*ASSERT info: none\\.";
  // The convolutions print this condition without spaces around == and the deconvolutions with
  // them, hence two patterns for each null check.
  const std::string kzp_null_c = std::string("kzp_len==0 \\|\\| kzp_val") + none;
  const std::string kzp_null_d = std::string("kzp_len == 0 \\|\\| kzp_val") + none;
  const std::string kzp_eq = std::string("kzp_len == input_c") + none;
  const std::string pad_null_c = std::string("ipad_len==0 \\|\\| ipad_val") + none;
  const std::string pad_null_d = std::string("ipad_len == 0 \\|\\| ipad_val") + none;
  const std::string pad_eq = std::string("ipad_len == input_c") + none;
  const char* batch_msg =
      "\\(output_shape\\[0\\]\\) == \\(input_shape\\[0\\]\\).*\n.*ASSERT info: "
      "output_shape\\[0\\]=2 vs input_shape\\[0\\]=1";
  // The rows take c_str() pointers into the strings above, which stay in scope until the cases
  // have run. A message prints each operand as name=value, so a literal 5 appears as 5=5.
  const std::vector<FatalCase> cases = {
      {"conv input dims", with(kConv, in1),
       "\\(input_dim\\)>=\\(2\\) && \\(input_dim\\)<\\(5\\).*\n.*ASSERT info: input_dim=1 should "
       "in range \\[2,5\\)"},
      {"conv output dims", with(kConv, out5),
       "\\(output_dim\\)>=\\(2\\) && \\(output_dim\\)<\\(5\\).*\n.*ASSERT info: output_dim=5 "
       "should in range \\[2,5\\)"},
      {"conv dims differ", with(kConv, mixed),
       "\\(input_dim\\) == \\(output_dim\\).*\n.*ASSERT info: input_dim=4 vs output_dim=3"},
      {"conv batch", with(kConv, batch), batch_msg},
      {"conv kzp null", with(kConv, kzp_null), kzp_null_c.c_str()},
      {"conv kzp short", with(kConv, kzp_short), kzp_eq.c_str()},
      {"conv pad null", with(kConv, pad_null), pad_null_c.c_str()},
      {"conv pad short", with(kConv, pad_short), pad_eq.c_str()},
      {"conv3d input 4-D", with(kConv3d, d3_in4),
       "\\(input_dim\\) == \\(5\\).*\n.*ASSERT info: input_dim=4 vs 5=5"},
      {"conv3d output 4-D", with(kConv3d, d3_out4),
       "\\(output_dim\\) == \\(5\\).*\n.*ASSERT info: output_dim=4 vs 5=5"},
      {"conv3d batch", with(kConv3d, d3_batch),
       "\\(output_shape\\[0\\]\\) == \\(input_shape\\[0\\]\\).*\n.*ASSERT info: "
       "output_shape\\[0\\]=3 vs input_shape\\[0\\]=1"},
      {"conv3d kzp null", with(kConv3d, d3(args_3d(), kzp_null)), kzp_null_c.c_str()},
      {"conv3d pad short", with(kConv3d, d3(args_3d(), pad_short)), pad_eq.c_str()},
      {"deconv input 3-D", with(kDeconv, in3),
       "\\(input_dim\\) == \\(4\\).*\n.*ASSERT info: input_dim=3 vs 4=4"},
      {"deconv output 5-D", with(kDeconv, out5),
       "\\(output_dim\\) == \\(4\\).*\n.*ASSERT info: output_dim=5 vs 4=4"},
      {"deconv batch", with(kDeconv, batch), batch_msg},
      {"deconv kzp null", with(kDeconv, kzp_null), kzp_null_d.c_str()},
      {"deconv kzp short", with(kDeconv, kzp_short), kzp_eq.c_str()},
      {"deconv pad null", with(kDeconv, pad_null), pad_null_d.c_str()},
      {"deconv pad short", with(kDeconv, pad_short), pad_eq.c_str()},
      {"deconv3d input 4-D", with(kDeconv3d, d3_in4),
       "\\(input_dim\\) == \\(5\\).*\n.*ASSERT info: input_dim=4 vs 5=5"},
      {"deconv3d output 4-D", with(kDeconv3d, d3_out4),
       "\\(output_dim\\) == \\(5\\).*\n.*ASSERT info: output_dim=4 vs 5=5"},
      {"deconv3d kzp short", with(kDeconv3d, d3(args_3d(), kzp_short)), kzp_eq.c_str()},
      {"deconv3d pad null", with(kDeconv3d, d3(args_3d(), pad_null)), pad_null_d.c_str()},
      {"deconv3d pad short", with(kDeconv3d, d3(args_3d(), pad_short)), pad_eq.c_str()},
  };
  check_fatal_cases(cases);
}

// Beyond the listed checks: arguments that would otherwise crash.
TEST_F(QuantConvBuilders, ArgumentsThatWouldCrashAreRefused) {
  QArgs zero_groups, null_name;
  // The channel counts are divided by groups, so 0 has to be refused before any per-group size is
  // computed.
  zero_groups.groups = 0;
  // The implicit tensors' names begin with the output name, so the builder needs one even for a
  // call that is otherwise valid.
  null_name.name = nullptr;
  check_fatal_cases({
      {"groups 0",
       [zero_groups](void* h) {
         build(static_cast<Qycompiler*>(h)->get_qycompiler_net(), kDeconv, zero_groups);
       },
       "groups > 0.*\n.*ASSERT info: .*groups:0 should be positive"},
      {"null output name",
       [null_name](void* h) {
         build(static_cast<Qycompiler*>(h)->get_qycompiler_net(), kConv, null_name);
       },
       "ASSERT info: quantized convolution: output name is null"},
  });
}

}  // namespace
