// Networks loaded from jmodel files: the float forward against PyTorch,
// the export back to a message, and the accessors.
#include <gtest/gtest.h>
#include <google/protobuf/util/message_differencer.h>

#include <cmath>

#include "jfw/io.hpp"
#include "jfw/layers.hpp"
#include "jfw/net.hpp"
#include "jfw_test_support.hpp"

namespace {

// The size check comes first because the loop indexes the blob by the length of expect. Its ASSERT
// leaves only this helper, so the caller still goes on to the next blob name.
void expect_near_all(const jfw::Blob<float>& blob, const std::vector<float>& expect, const std::string& name) {
  ASSERT_EQ(blob.count(), static_cast<int64_t>(expect.size())) << name;
  int wrong = 0;
  // Reporting stops after five mismatches, so a blob that is wrong throughout gives five messages
  // and not thousands.
  for (size_t i = 0; i < expect.size() && wrong < 5; ++i) {
    // Written as a negated <= so that a NaN on either side counts as a mismatch. A plain "greater
    // than 1e-5" is false for NaN and would let it pass.
    if (!(std::fabs(blob.cpu_data<float>()[i] - expect[i]) <= 1e-5f)) {
      ++wrong;
      ADD_FAILURE() << name << "[" << i << "] = " << blob.cpu_data<float>()[i] << ", PyTorch gives " << expect[i];
    }
  }
}

TEST(JfwNet, FixtureForwardMatchesPyTorch) {
  JFW_NEED_ORACLE(dir);
  jfw::Jfw::set_mode(jfw::Jfw::CPU);
  jfw::Net<float> net(dir + "/net.pbtxt", dir + "/net.jmodel", jfw::TEST, 0, nullptr);
  const auto input = jfw_test::read_array<float>(dir + "/net_input.bin");
  ASSERT_EQ(net.input_blobs().size(), 1u);
  // std::copy below writes input.size() floats into the blob, so the two counts must agree before
  // it runs.
  ASSERT_EQ(net.input_blobs()[0]->count(), static_cast<int64_t>(input.size()));
  std::copy(input.begin(), input.end(), net.input_blobs()[0]->mutable_cpu_data<float>());
  net.Forward(nullptr);
  for (const char* name : {"c1", "s1", "p2", "cat2", "side", "prob"}) {
    expect_near_all(*net.blob_by_name(name), jfw_test::read_array<float>(dir + "/net_" + std::string(name) + ".bin"),
                    name);
  }

  // Accessors: inputs are the Input tops; outputs the tops no later layer
  // reads (the Output layer's reading does not count), in layer order.
  EXPECT_EQ(net.name(), "fixture");
  EXPECT_EQ(net.get_inputs(), std::vector<std::string>({"data"}));
  EXPECT_EQ(net.get_outputs(), std::vector<std::string>({"side", "prob"}));
  ASSERT_EQ(net.layers().size(), 15u);
  EXPECT_STREQ(net.layers()[1]->type(), "Convolution");
  EXPECT_NE(dynamic_cast<jfw::ConvolutionLayer<float>*>(net.layers()[1].get()), nullptr);
  // Only the base class is asked for here, since the accessors read below belong to it. The line
  // before holds layer 1 to the concrete ConvolutionLayer.
  const auto* conv2 = dynamic_cast<jfw::BaseConvolutionLayer<float>*>(net.layers()[7].get());
  ASSERT_NE(conv2, nullptr);
  EXPECT_EQ(conv2->get_groups_param(), 2);
  EXPECT_FALSE(conv2->get_bias_term_param());
  EXPECT_EQ(conv2->get_dilation_param().cpu_data<int>()[0], 2);
  EXPECT_EQ(conv2->get_pad_param().cpu_data<int>()[3], 2);
  EXPECT_EQ(net.top_vecs()[4][0], net.bottom_vecs()[4][0]);  // ReLU in place
  EXPECT_EQ(net.top_vecs()[5][0]->get_blob_name(), "p1");
  EXPECT_EQ(net.top_ids(13).size(), 1u);
  // output_blob_indices holds positions in blob_names. Its second entry must lead to "prob", the
  // same order get_outputs gave above.
  EXPECT_EQ(net.blob_names()[net.output_blob_indices()[1]], "prob");
  EXPECT_FALSE(net.use_winograd());
  EXPECT_TRUE(net.get_output_whitelist().empty());
  // The net has 15 layers, so valid ids run from 0 to 14 and 15 is the first one outside. The exit
  // happens in the death test's child process, so this net is still usable for the export below.
  EXPECT_EXIT(net.top_ids(15), ::testing::ExitedWithCode(255), "Invalid layer id");

  // The export gives back the loaded message (the binary file holds the
  // whole network), and both written forms decode to the same text.
  jfw::NetParameter exported, loaded;
  net.ToProto(&exported, false);
  jfw::ReadNetParamsFromBinaryFileOrDie(dir + "/net.jmodel", &loaded);
  // Equals also tells an unset field from one set to its default, so the export may not fill in
  // defaults that the file left out.
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(exported, loaded));
  const std::string out = jfw_test::scratch_dir("net_export");
  jfw::WriteProtoToBinaryFile(exported, out + "/net.jmodel");
  jfw::WriteProtoToTextFile(exported, out + "/net.pbtxt");
  const std::string original = jfw_test::protoc("decode", dir + "/net.jmodel");
  // protoc() reports failure in its return text. Without this check two failed decodes could
  // compare equal below and the test would pass without comparing any network.
  ASSERT_EQ(original.rfind("protoc failed", 0), std::string::npos) << original;
  EXPECT_EQ(jfw_test::protoc("decode", out + "/net.jmodel"), original);
  // The library's text writer is held to protoc's decoded text byte for byte, so spacing, field
  // order and number formatting all count.
  EXPECT_EQ(jfw_test::read_file(out + "/net.pbtxt"), original);
}

// One UINT8 input feeds six ReLU layers that differ only in their output flags. The net is built
// once in integer mode and once in float mode, and the type of each top is read straight after
// Init, with no forward run.
TEST(JfwNet, IntegerModeTopTypes) {
  jfw::NetParameter param;
  auto* input = param.add_layer();
  input->set_name("in");
  input->set_type("Input");
  input->add_top("x");
  auto* shape = input->mutable_input_param()->add_shape();
  for (int d : {1, 2, 2, 2}) shape->add_dim(d);
  input->mutable_input_param()->add_dtype(jfw::BlobProto_Dtype_UINT8);
  // The flags and version go into the layer message. The expect field holds for integer mode only,
  // because in float mode every top must be FP32.
  struct Row {
    const char* name;
    bool relu, int16, is_float;
    int version;
    jfw::blob_data_type expect;
  };
  // In these rows relu selects the unsigned type and int16 the wider one, so "d" with both gives
  // UINT16. Rows "e" and "f" ask for float output and differ only in version: 0 gives FP32, 20
  // gives FP16.
  const std::vector<Row> rows = {{"a", false, false, false, 0, jfw::DTYPE_INT8},
                                 {"b", true, false, false, 0, jfw::DTYPE_UINT8},
                                 {"c", false, true, false, 0, jfw::DTYPE_INT16},
                                 {"d", true, true, false, 0, jfw::DTYPE_UINT16},
                                 {"e", false, false, true, 0, jfw::DTYPE_FP32},
                                 {"f", false, false, true, 20, jfw::DTYPE_FP16}};
  for (const Row& r : rows) {
    auto* l = param.add_layer();
    l->set_name(r.name);
    l->set_type("ReLU");
    l->add_bottom("x");
    l->add_top(r.name);
    // Set only when true, so the other rows leave the field absent and also cover a message that
    // never mentions it.
    if (r.relu) l->set_followedbyrelu(true);
    l->set_output_to_int16(r.int16);
    l->set_output_is_float(r.is_float);
    l->set_version(static_cast<jfw::LayerParameter_LAYER_VERSION>(r.version));
    l->set_zero_point(4);
  }
  for (int mode : {1, 0}) {
    // The mode must be set before Init, because the blob types checked below are already settled
    // when Init returns.
    jfw::Jfw::set_mode(mode);
    jfw::Net<float> net;
    net.Init(param);
    // The dtype declared on the input counts in integer mode only. In float mode the same UINT8
    // declaration still yields an FP32 blob.
    EXPECT_EQ(net.blob_by_name("x")->get_blob_dtype(), mode ? jfw::DTYPE_UINT8 : jfw::DTYPE_FP32);
    for (const Row& r : rows) {
      const auto blob = net.blob_by_name(r.name);
      EXPECT_EQ(blob->get_blob_dtype(), mode ? r.expect : jfw::DTYPE_FP32) << r.name;
      // The zero point is carried to the top in both modes, although float mode changes the type.
      EXPECT_EQ(blob->zeroPoint(), 4);
      EXPECT_EQ(blob->rshiftNum(), 255);
    }
  }
  // The mode outlives the nets built here, so it is put back for the tests that follow in the same
  // process.
  jfw::Jfw::set_mode(jfw::Jfw::CPU);
}

// Pad amounts that a Coeff layer holds shape every later layer from set-up
// on: the fixed-point forward does not reshape the layers after the pad.
// x (2x2) padded by one all round, then a ReLU: np.maximum(np.pad(x, 1), 0).
TEST(JfwNet, PadAmountsFromACoeffShapeTheLayersAfter) {
  jfw::NetParameter param;
  auto* input = param.add_layer();
  input->set_name("in");
  input->set_type("Input");
  input->add_top("x");
  auto* shape = input->mutable_input_param()->add_shape();
  for (int d : {1, 1, 2, 2}) shape->add_dim(d);
  input->mutable_input_param()->add_dtype(jfw::BlobProto_Dtype_INT8);
  auto* coeff = param.add_layer();
  coeff->set_name("amounts");
  coeff->set_type("Coeff");
  coeff->add_top("amounts");
  jfw::BlobProto* blob = coeff->add_blobs();
  // Two amounts per axis in N, C, H, W order: 0,0 then 0,0 then 1,1 then 1,1. Height and width
  // each grow from 2 to 4, while batch and channel stay 1.
  blob->mutable_shape()->add_dim(8);
  for (float a : {0, 0, 0, 0, 1, 1, 1, 1}) blob->add_data(a);
  auto* pad = param.add_layer();
  pad->set_name("pad");
  pad->set_type("Pad");
  pad->add_bottom("x");
  pad->add_bottom("amounts");
  pad->add_top("p");
  auto* relu = param.add_layer();
  relu->set_name("relu");
  relu->set_type("ReLU");
  relu->add_bottom("p");
  relu->add_top("r");
  const std::vector<int> x = {1, -2, 3, -4};
  // In the padded 4x4 plane the input starts at row 1, column 1. The 1 lands at index 1*4+1 = 5
  // and the 3 at 2*4+1 = 9, while -2 and -4 are cut to 0 by the ReLU.
  const std::vector<int> expect = {0, 0, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0};
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode ? "fixed point" : "float");
    jfw::Jfw::set_mode(mode);
    jfw::Net<float> net;
    net.Init(param);
    jfw::Blob<float>& in = *net.input_blobs().at(0);
    for (int i = 0; i < 4; ++i) {
      // The input blob holds signed bytes in fixed point and floats otherwise, so the values must
      // be written through the accessor of the current mode.
      if (mode) {
        in.mutable_cpu_int8_data()[i] = static_cast<signed char>(x[i]);
      } else {
        in.mutable_cpu_data<float>()[i] = static_cast<float>(x[i]);
      }
    }
    net.Forward();
    const auto r = net.blob_by_name("r");
    // An ASSERT, because the loop below reads 16 elements whatever the blob holds. A ReLU still
    // shaped for the unpadded 2x2 input would have only 4.
    ASSERT_EQ(r->shape(), (std::vector<int>{1, 1, 4, 4}));
    for (int i = 0; i < 16; ++i) {
      const int got = mode ? r->cpu_int8_data()[i] : static_cast<int>(r->cpu_data<float>()[i]);
      EXPECT_EQ(got, expect[i]) << i;
    }
  }
  jfw::Jfw::set_mode(jfw::Jfw::CPU);
}

// Max pooling's index top, in the float and the fixed-point forward, is
// PyTorch's max_pool2d(return_indices=True) on planes whose windows hold
// ties (the first maximum in row-major order).
TEST(JfwNet, MaxPoolingIndexTopIsTheFirstMaximum) {
  JFW_NEED_ORACLE(dir);
  const std::vector<int8_t> x = jfw_test::read_array<int8_t>(dir + "/pool_index_in.bin");
  const std::vector<float> values = jfw_test::read_array<float>(dir + "/pool_index_values.bin");
  // Indices are stored as floats because the index top is FP32 in both modes, even when the pooled
  // values are int8.
  const std::vector<float> indices = jfw_test::read_array<float>(dir + "/pool_index_indices.bin");
  jfw::NetParameter param;
  auto* input = param.add_layer();
  input->set_name("in");
  input->set_type("Input");
  input->add_top("x");
  auto* shape = input->mutable_input_param()->add_shape();
  for (int d : {2, 3, 6, 8}) shape->add_dim(d);
  input->mutable_input_param()->add_dtype(jfw::BlobProto_Dtype_INT8);
  auto* pool = param.add_layer();
  pool->set_name("pool");
  pool->set_type("Pooling");
  pool->add_bottom("x");
  pool->add_top("p");
  // A second top is what asks the pooling layer for the indices.
  pool->add_top("pi");
  pool->mutable_pooling_param()->set_pool(jfw::PoolingParameter::MAX);
  pool->mutable_pooling_param()->set_kernel_size(2);
  pool->mutable_pooling_param()->set_stride(2);
  // Guards the copy loops below, which write x.size() elements into an input of 2*3*6*8 = 288.
  // Pooling by 2 with stride 2 leaves 2*3*3*4 = 72 values and as many indices.
  ASSERT_EQ(x.size(), 2u * 3 * 6 * 8);
  for (jfw::Jfw::Brew mode : {jfw::Jfw::INT8, jfw::Jfw::CPU}) {
    SCOPED_TRACE(mode == jfw::Jfw::INT8 ? "fixed point" : "float");
    jfw::JfwModeScope scope(mode);
    jfw::Net<float> net;
    net.Init(param);
    jfw::Blob<float>* in = net.input_blobs()[0];
    for (size_t i = 0; i < x.size(); ++i) {
      if (mode == jfw::Jfw::INT8) {
        in->mutable_cpu_data<int8_t>()[i] = x[i];
      } else {
        in->mutable_cpu_data<float>()[i] = x[i];
      }
    }
    net.Forward();
    const auto p = net.blob_by_name("p");
    const auto pi = net.blob_by_name("pi");
    ASSERT_EQ(pi->get_blob_dtype(), jfw::DTYPE_FP32);
    ASSERT_EQ(pi->shape(), p->shape());
    ASSERT_EQ(pi->count(), static_cast<int64_t>(indices.size()));
    for (size_t i = 0; i < indices.size(); ++i) {
      // Either element type converts to float exactly, so one file of expected values serves both
      // modes and can be compared with plain equality.
      const float v = mode == jfw::Jfw::INT8 ? p->cpu_data<int8_t>()[i] : p->cpu_data<float>()[i];
      ASSERT_EQ(v, values[i]) << i;
      ASSERT_EQ(pi->cpu_data<float>()[i], indices[i]) << i;
    }
  }
  // Only max pooling of version 0 has an index output.
  pool->mutable_pooling_param()->set_pool(jfw::PoolingParameter::AVE);
  EXPECT_EXIT(
      {
        jfw::Net<float> net;
        net.Init(param);
      },
      ::testing::ExitedWithCode(255), "only 8-bit max pooling of version 0 has an index output");
}

// A shape split along an axis its input does not have: one line naming the
// layer, the axis and the input's axes (the blob's own line named neither).
TEST(JfwNet, ShapeSplitAlongAMissingAxisNamesTheLayer) {
  // An input of two axes accepts -2 to 1. The values 2 and -3 are the nearest ones outside at each
  // end, and 7 lies well past.
  for (int axis : {2, 7, -3}) {
    jfw::LayerParameter p;
    p.set_name("cut");
    p.set_type("ShapeSplit");
    p.mutable_shape_split_param()->set_axis(axis);
    p.mutable_shape_split_param()->add_split_size(1);
    // Built from the registry and reshaped without a net around it, so the refusal has to come
    // from the layer's own Reshape.
    const auto layer = jfw::LayerRegistry<float>::CreateLayer(p);
    ASSERT_NE(layer, nullptr);
    jfw::Blob<float> in({2, 3}), out;
    const std::vector<jfw::Blob<float>*> bottom{&in}, top{&out};
    EXPECT_EXIT(layer->Reshape(bottom, top), ::testing::ExitedWithCode(255),
                "layer 'cut' \\(ShapeSplit\\): axis " + std::to_string(axis) +
                    " is not an axis of the input \\[2,3\\] \\(2 axes: -2 to 1\\)")
        << axis;
  }
}

TEST(JfwNet, RegistryHoldsEveryTypeAndKeepsTheFirst) {
  const auto types = jfw::LayerRegistry<float>::LayerTypeList();
  // An exact count, so registering or dropping a layer type means changing this number too.
  EXPECT_EQ(types.size(), 87u);
  for (const char* name : {"Input", "Output", "ShapeSqueeze", "Yolov3DetectionOutput", "PytorchLSTM", "Sigmoid"}) {
    EXPECT_NE(std::find(types.begin(), types.end(), name), types.end()) << name;
  }
  jfw::LayerParameter p;
  p.set_type("ShapeSqueeze");
  // The type string need not match the class name: "ShapeSqueeze" creates a SqueezeLayer.
  EXPECT_NE(dynamic_cast<jfw::SqueezeLayer<float>*>(jfw::LayerRegistry<float>::CreateLayer(p).get()), nullptr);
  // Adding a creator under a taken name must return false and change nothing. Creating "ReLU"
  // afterwards still has to give a ReLULayer and not the OutputLayer offered here.
  EXPECT_FALSE(jfw::LayerRegistry<float>::AddCreator("ReLU", [](const jfw::LayerParameter& q) {
    return std::shared_ptr<jfw::Layer<float>>(std::make_shared<jfw::OutputLayer<float>>(q));
  }));
  p.set_type("ReLU");
  EXPECT_NE(dynamic_cast<jfw::ReLULayer<float>*>(jfw::LayerRegistry<float>::CreateLayer(p).get()), nullptr);
  p.set_type("NoSuchLayer");
  // An unknown type yields a null pointer and does not end the process, so whoever calls
  // CreateLayer has to check the result.
  EXPECT_EQ(jfw::LayerRegistry<float>::CreateLayer(p), nullptr);
}

}  // namespace
