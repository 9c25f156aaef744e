// The float jmodel export of the core's net graph (libjfw's export entries
// behind the flat entries), and the chain from a traced PyTorch model to a
// checked QY7104X compile of its 8-bit calibration.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "graph/qycompiler_graph_io.h"
#include "interface/qycompiler_if.h"
#include "interface/qycompiler_if_shape.h"
#include "jfw/common.hpp"
#include "jfw/io.hpp"
#include "optimizer/rewrites/inner_filters.h"
#include "qynetu_test_util.h"
#include "test_util.h"

namespace {

using ::testing::ExitedWithCode;

int g_user_rule_calls = 0;
bool user_rule(qycompiler::Graph*, qycompiler::GraphNode*) {
  ++g_user_rule_calls;
  return false;
}

const int kShape[] = {1, 2, 2, 2};

// data (1x2x2x2) -> ReLU -> "r" -> OUTPUT ("r@out").
void* relu_net(const std::string& dir, bool whitelist) {
  void* h = create_qycompiler_dir("QY7104X", dir.c_str());
  add_relu_layer(h, kShape, 4, "data", kShape, 4, "r", 0, 0);
  add_output_layer_v2(h, "r");
  set_enable_output_whitelist(h, whitelist);
  return h;
}

// The export rule keys for which no built-in rule exists.
std::set<std::string> missing_rule_lines() {
  std::set<qycompiler::GraphIO::LayerFilterInfo> keys = qycompiler::GraphIO::filter_jmodel();
  for (const auto& rule : qycompiler::get_inner_filters()) {
    keys.erase({rule.priority, rule.layer_type, rule.name});
  }
  std::set<std::string> lines;
  for (const auto& k : keys) {
    lines.insert("Filter: '" + k.name + "', priority: '" + std::to_string(k.priority) +
                 "', layer_type: '" + std::to_string(k.layer_type) + "', does not found!");
  }
  return lines;
}

TEST(QynetuExport, FlatEntriesConvertSaveAndCompare) {
  const std::string dir = qynetu_test::scratch_dir("export_flat");
  // The flat entries reach the core through the graph language's trace.
  qynetu_test::start_core_trace(dir, true);
  EXPECT_EQ(qycompiler::GraphIO::filter_jmodel().size(), 79u);
  const float x[] = {-1, 2, -3, 4, 0.5f, -0.5f, 6, -7};
  const float good[] = {0, 2, 0, 4, 0.5f, 0, 6, 0};
  const char* in_names[] = {"data"};
  const void* in_data[] = {x};
  const char* out_names[] = {"r"};
  const void* out_data[] = {good};

  // White list off, no output reference: no output lists, no compare; a
  // user rule added before is gone; the missing export rules are logged
  // once each.
  {
    const int verbosity = FLAGS_v;
    FLAGS_v = 3;
    qynetu_test::LogCapture log;
    void* h = relu_net(dir, false);
    add_graph_filter(h, 200, qycompiler::LAYER_FIRST, reinterpret_cast<void*>(&user_rule),
                     "user_rule", "");
    g_user_rule_calls = 0;
    testing::internal::CaptureStdout();
    _qycompiler_save_jmodel_with_check(h, (dir + "/a.fp32jmodel").c_str(), in_names, in_data, 1,
                                       nullptr, nullptr, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    FLAGS_v = verbosity;
    delete_qycompiler(h);
    EXPECT_EQ(g_user_rule_calls, 0);
    EXPECT_EQ(out.find("save_jmodel: compared"), std::string::npos) << out;
    EXPECT_EQ(log.count("save_jmodel: output lists"), 0);
    const std::set<std::string> missing = missing_rule_lines();
    for (const std::string& line : missing) EXPECT_EQ(log.count(line), 1) << line;
    EXPECT_EQ(log.count("does not found!"), static_cast<int>(missing.size()));
    EXPECT_EQ(log.count("Some filters are missing!"), missing.empty() ? 0 : 1);

    // The output layer became an identity whose input carries the output's
    // name: the ReLU writes "r", read by the Output layer.
    jfw::NetParameter text, binary;
    ASSERT_TRUE(jfw::ReadProtoFromTextFile(dir + "/a.prototxt", &text));
    ASSERT_TRUE(jfw::ReadProtoFromBinaryFile(dir + "/a.fp32jmodel", &binary));
    ASSERT_EQ(text.layer_size(), 3);
    EXPECT_EQ(text.layer(0).type(), "Input");
    EXPECT_TRUE(text.layer(0).output_is_float());
    EXPECT_EQ(text.layer(0).top(0), "data");
    EXPECT_EQ(text.layer(1).type(), "ReLU");
    EXPECT_EQ(text.layer(1).top(0), "r");
    EXPECT_EQ(text.layer(2).type(), "Output");
    EXPECT_EQ(text.layer(2).bottom(0), "r");
    EXPECT_EQ(binary.layer_size(), 3);
  }

  // White list on, the right reference: the lists and one compare line. The
  // process was left in the framework's INT8 mode (as a compile of the
  // unified-model front end leaves it): the float model still runs in float,
  // and the mode is given back.
  {
    qynetu_test::LogCapture log;
    jfw::Jfw::set_mode(jfw::Jfw::INT8);
    void* h = relu_net(dir, true);
    testing::internal::CaptureStdout();
    _qycompiler_save_jmodel_with_check(h, (dir + "/b.fp32jmodel").c_str(), in_names, in_data, 1,
                                       out_names, out_data, 1);
    const std::string out = testing::internal::GetCapturedStdout();
    delete_qycompiler(h);
    EXPECT_NE(out.find("save_jmodel: compared 1 tensors, largest difference 0"), std::string::npos)
        << out;
    EXPECT_EQ(log.count("save_jmodel: output lists"), 1);
    EXPECT_EQ(jfw::Jfw::mode(), jfw::Jfw::INT8);
    jfw::Jfw::set_mode(jfw::Jfw::CPU);
  }

  // The bound follows the tensor's range (7 here), not each element: 3e-4
  // off at an element of 0 (as float32 summation order leaves near zero in
  // a wide tensor) passes.
  float near[8];
  std::copy(good, good + 8, near);
  near[0] = 3e-4f;
  const void* near_data[] = {near};
  EXPECT_EXIT(
      {
        void* h = relu_net(dir, true);
        _qycompiler_save_jmodel_with_check(h, (dir + "/n.fp32jmodel").c_str(), in_names, in_data, 1,
                                           out_names, near_data, 1);
        exit(0);
      },
      ExitedWithCode(0), "");
  // A perturbed reference ends the process naming the tensor.
  float bad[8];
  std::copy(good, good + 8, bad);
  bad[3] += 0.01f;
  const void* bad_data[] = {bad};
  EXPECT_EXIT(
      {
        void* h = relu_net(dir, true);
        _qycompiler_save_jmodel_with_check(h, (dir + "/c.fp32jmodel").c_str(), in_names, in_data, 1,
                                           out_names, bad_data, 1);
        exit(0);
      },
      ExitedWithCode(255), "save_jmodel: compare failed at tensor r \\[3\\]");

  // A layer without a jmodel form (a gated linear unit) stops before any
  // file is written.
  const auto save_glu = [&] {
    void* h = create_qycompiler_dir("QY7104X", dir.c_str());
    const int half[] = {1, 1, 2, 2};
    add_glu_layer(h, kShape, 4, "data", half, 4, "g", 1);
    add_output_layer_v2(h, "g");
    _qycompiler_save_jmodel(h, (dir + "/d.fp32jmodel").c_str());
    exit(0);
  };
  EXPECT_EXIT(save_glu(), ExitedWithCode(255), "save_jmodel: no jmodel form for layer .*\\(GLU\\)");
  EXPECT_FALSE(std::filesystem::exists(dir + "/d.fp32jmodel"));
  // A file that cannot be written ends the export naming it.
  EXPECT_EXIT(
      {
        void* h = relu_net(dir, false);
        _qycompiler_save_jmodel(h, (dir + "/missing/e.fp32jmodel").c_str());
        exit(0);
      },
      ExitedWithCode(255), "save_jmodel: .*/missing/e.fp32jmodel was not written");
  EXPECT_FALSE(std::filesystem::exists(dir + "/d.prototxt"));
}

#ifdef QYNETU_QYNETP_TOOL
// Traces the seeded net `arch` at 32x32 into `dir`/cp.pt and saves its
// float jmodel with qynetp --mode=1 (checked against PyTorch) into `dir`/o;
// the qynetp output.
std::string trace_and_save(const std::string& dir, const std::string& arch,
                           const std::string& target = "", int size = 32) {
  const std::string side = std::to_string(size);
  const qytest::CommandResult made =
      qytest::run_command(std::string(QY_TEST_PYTHON) + " " + QYNETU_MODEL_MAKER + " --arch " +
                          arch + " --size " + side + " --out '" + dir + "/cp.pt'");
  EXPECT_EQ(made.status, 0) << made.output;
  const qytest::CommandResult saved = qytest::run_command(
      "cd '" + dir + "' && " + QYNETU_QYNETP_TOOL + " --model=cp.pt --net_name=net --shapes=[1,3," +
      side + "," + side + "] --mode=1 --cmp=true --outdir=o" +
      (target.empty() ? "" : " --target=" + target));
  EXPECT_EQ(saved.status, 0) << saved.output;
  return saved.output;
}

// qynetp --mode=1 saves the float jmodel of a traced conv/pool net checked
// against PyTorch; its 8-bit calibration compiles for the QY7104X with every
// layer compared on the C model.
TEST(QynetuExport, TracedNetSavesCalibratesAndCompiles) {
  if (!qytest::python_has_module("torch")) GTEST_SKIP() << "python3 lacks torch";
  const std::string dir = qynetu_test::scratch_dir("export_chain");
  const std::string o = dir + "/o";
  const std::string saved = trace_and_save(dir, "conv_pool");
  EXPECT_NE(saved.find("save_jmodel: compared 5 tensors"), std::string::npos) << saved;

  const std::vector<std::string> types = {"Input",       "Convolution", "ReLU",  "Pooling",
                                          "Convolution", "ReLU",        "Output"};
  jfw::NetParameter text, binary;
  ASSERT_TRUE(jfw::ReadProtoFromTextFile(o + "/net_qynetp.prototxt", &text));
  // protoc reads the binary model on its own.
  const qytest::CommandResult decoded = qytest::run_command(
      std::string(QYNETU_PROTOC) + " -I" + QYNETU_PROTO_DIR +
      " --decode=jfw.NetParameter jfw.proto < '" + o + "/net_qynetp.fp32jmodel'");
  ASSERT_EQ(decoded.status, 0) << decoded.output;
  ASSERT_TRUE(jfw::ReadProtoFromBinaryFile(o + "/net_qynetp.fp32jmodel", &binary));
  ASSERT_EQ(text.layer_size(), static_cast<int>(types.size()));
  ASSERT_EQ(binary.layer_size(), static_cast<int>(types.size()));
  size_t at = 0;
  for (size_t i = 0; i < types.size(); ++i) {
    EXPECT_EQ(text.layer(i).type(), types[i]) << i;
    EXPECT_EQ(binary.layer(i).type(), types[i]) << i;
    at = decoded.output.find("type: \"" + types[i] + "\"", at);
    EXPECT_NE(at, std::string::npos) << types[i];
    const int blobs = types[i] == "Convolution" ? 2 : 0;
    EXPECT_EQ(binary.layer(i).blobs_size(), blobs) << i;
    for (const auto& b : binary.layer(i).blobs()) EXPECT_EQ(b.dtype(), jfw::BlobProto::FP32);
    EXPECT_EQ(text.layer(i).blobs_size(), 0) << i;
  }
  EXPECT_EQ(binary.layer(1).blobs(0).data_size(), 8 * 3 * 9);
  EXPECT_EQ(binary.layer(4).blobs(0).data_size(), 8 * 8 * 9);

  jfw::QuantParam quant;
  quant.iterations = 4;
  quant.th_method = "MAX";
  ASSERT_EQ(jfw::calibration_int8(o + "/net_qynetp.prototxt", o + "/net_qynetp.fp32jmodel", "", "",
                                  0, quant, jfw::TransformerParam()),
            0);
  qynetu_test::expect_calibrated(o + "/net_qynetp.prototxt", o + "/net_qynetp.fp32jmodel",
                                 o + "/net_qynetp_int8.prototxt", o + "/net_qynetp.int8jmodel");
  qynetu_test::start_core_trace(dir, true);
  EXPECT_EXIT(
      qynetu_test::compile_qy7104x_and_exit(dir, o + "/net_qynetp_int8.prototxt",
                                            o + "/net_qynetp.int8jmodel", "[1,3,32,32]", o + "/u"),
      ExitedWithCode(0), "Static __compile_with_result_check_opt");
}

// A convolution of weights N(0, 0.02) with one of 2.0 in output channel 0:
// calibrated as the calibrator does for the QY7104X (per_channel), each
// channel gets its own weight scale and requantisation, every channel of
// the 8-bit result
// follows the float one, and the net compiles for the QY7104X with every
// layer compared on the C model.
TEST(QynetuExport, WeightOutlierCalibratesPerChannelAndCompiles) {
  if (!qytest::python_has_module("torch")) GTEST_SKIP() << "python3 lacks torch";
  const std::string dir = qynetu_test::scratch_dir("export_outlier");
  const std::string o = dir + "/o";
  trace_and_save(dir, "conv_outlier");
  jfw::QuantParam quant;
  quant.iterations = 4;
  quant.th_method = "MAX";
  quant.target = "QY7104X";
  quant.per_channel = true;
  quant.accuracy_opt = true;
  ASSERT_EQ(jfw::calibration_int8(o + "/net_qynetp.prototxt", o + "/net_qynetp.fp32jmodel", "", "",
                                  0, quant, jfw::TransformerParam()),
            0);
  jfw::NetParameter text;
  ASSERT_TRUE(jfw::ReadProtoFromTextFile(o + "/net_qynetp_int8.prototxt", &text));
  int convs = 0;
  for (const auto& l : text.layer()) {
    if (l.type() != "Convolution") continue;
    SCOPED_TRACE(l.name());
    ++convs;
    EXPECT_EQ(l.version(), jfw::LayerParameter::VERSION_10);
    EXPECT_EQ(l.convolution_param().scale_per_channel_size(), 8);
    EXPECT_EQ(l.convolution_param().shift_per_channel_size(), 8);
  }
  EXPECT_EQ(convs, 2);
  qynetu_test::expect_follows_float(o + "/net_qynetp.prototxt", o + "/net_qynetp.fp32jmodel",
                                    o + "/net_qynetp_int8.prototxt", o + "/net_qynetp.int8jmodel",
                                    true);
  qynetu_test::start_core_trace(dir, true);
  EXPECT_EXIT(
      qynetu_test::compile_qy7104x_and_exit(dir, o + "/net_qynetp_int8.prototxt",
                                            o + "/net_qynetp.int8jmodel", "[1,3,32,32]", o + "/u", 4),
      ExitedWithCode(0), "");
}

// PReLU (per channel and shared), hard swish, sigmoid and transposed
// convolutions (one of two groups, stride 2): the export computes PyTorch's
// values (the grouped weight returned to the framework's order), and the
// calibrated net compiles for the QY7104X with its layers compared on the
// C model.
TEST(QynetuExport, SlopesFunctionsAndTransposedConvolutionsSaveAndCompile) {
  if (!qytest::python_has_module("torch")) GTEST_SKIP() << "python3 lacks torch";
  const std::string dir = qynetu_test::scratch_dir("export_deconv_active");
  const std::string o = dir + "/o";
  const std::string saved = trace_and_save(dir, "deconv_active");
  EXPECT_NE(saved.find("save_jmodel: compared 7 tensors"), std::string::npos) << saved;
  jfw::NetParameter text, binary;
  ASSERT_TRUE(jfw::ReadProtoFromTextFile(o + "/net_qynetp.prototxt", &text));
  ASSERT_TRUE(jfw::ReadProtoFromBinaryFile(o + "/net_qynetp.fp32jmodel", &binary));
  const std::vector<std::string> types = {"Input",  "Convolution", "PReLU",         "Deconvolution",
                                          "Active", "PReLU",       "Deconvolution", "Active",
                                          "Output"};
  ASSERT_EQ(text.layer_size(), static_cast<int>(types.size()));
  for (size_t i = 0; i < types.size(); ++i) EXPECT_EQ(text.layer(i).type(), types[i]) << i;
  EXPECT_FALSE(text.layer(2).prelu_param().channel_shared());
  ASSERT_EQ(binary.layer(2).blobs_size(), 1);
  EXPECT_EQ(binary.layer(2).blobs(0).data_size(), 8);
  EXPECT_TRUE(text.layer(5).prelu_param().channel_shared());
  ASSERT_EQ(binary.layer(5).blobs_size(), 1);
  EXPECT_FLOAT_EQ(binary.layer(5).blobs(0).data(0), -0.3f);
  EXPECT_EQ(text.layer(3).convolution_param().group(), 2u);
  EXPECT_EQ(text.layer(3).convolution_param().stride_h(), 2u);
  ASSERT_EQ(binary.layer(3).blobs_size(), 2);
  const std::vector<int> weight_shape = {8, 3, 4, 4};
  ASSERT_EQ(binary.layer(3).blobs(0).shape().dim_size(), 4);
  for (int d = 0; d < 4; ++d)
    EXPECT_EQ(binary.layer(3).blobs(0).shape().dim(d), weight_shape[d]) << d;
  EXPECT_EQ(text.layer(4).active_param().type(), jfw::ActiveParameter::HSWISH);
  EXPECT_FLOAT_EQ(text.layer(4).active_param().hswish_param().offset(), 3.0f);
  EXPECT_FLOAT_EQ(text.layer(4).active_param().hswish_param().scale(), 6.0f);
  EXPECT_FLOAT_EQ(text.layer(4).active_param().hswish_param().threshold(), 6.0f);
  EXPECT_EQ(text.layer(7).active_param().type(), jfw::ActiveParameter::SIGMOID);

  jfw::QuantParam quant;
  quant.iterations = 4;
  quant.th_method = "MAX";
  ASSERT_EQ(jfw::calibration_int8(o + "/net_qynetp.prototxt", o + "/net_qynetp.fp32jmodel", "", "",
                                  0, quant, jfw::TransformerParam()),
            0);
  qynetu_test::expect_follows_float(o + "/net_qynetp.prototxt", o + "/net_qynetp.fp32jmodel",
                                    o + "/net_qynetp_int8.prototxt", o + "/net_qynetp.int8jmodel");
  qynetu_test::start_core_trace(dir, true);
  EXPECT_EXIT(qynetu_test::compile_qy7104x_and_exit(dir, o + "/net_qynetp_int8.prototxt",
                                                    o + "/net_qynetp.int8jmodel", "[1,3,32,32]",
                                                    o + "/u", 4),
              ExitedWithCode(0), "");
}

// Batch normalisations with their affine scales and a residual sum
// (small_cnn): the export computes PyTorch's values, and the graph
// transform folds both normalisations into their convolutions.
TEST(QynetuExport, NormalisationsAndResidualSumsSaveAndFold) {
  if (!qytest::python_has_module("torch")) GTEST_SKIP() << "python3 lacks torch";
  const std::string dir = qynetu_test::scratch_dir("export_norm");
  const std::string o = dir + "/o";
  const std::string saved = trace_and_save(dir, "small_cnn");
  EXPECT_NE(saved.find("save_jmodel: compared 11 tensors"), std::string::npos) << saved;
  jfw::NetParameter text;
  ASSERT_TRUE(jfw::ReadProtoFromTextFile(o + "/net_qynetp.prototxt", &text));
  std::vector<std::string> types;
  for (const auto& l : text.layer()) types.push_back(l.type());
  EXPECT_EQ(types,
            (std::vector<std::string>{"Input", "Convolution", "BatchNorm", "Scale", "ReLU",
                                      "Pooling", "Convolution", "BatchNorm", "Scale", "Eltwise",
                                      "ReLU", "Pooling", "InnerProduct", "Output"}));
  ASSERT_EQ(text.layer(9).bottom_size(), 2);
  EXPECT_EQ(text.layer(9).bottom(1), text.layer(5).top(0));  // the pooled residual
  jfw::TransformerParam transformer;
  transformer.graph_transform_mode = -1;
  transformer.output_postfix = "_optimized";
  ASSERT_EQ(jfw::calibration_int8(o + "/net_qynetp.prototxt", o + "/net_qynetp.fp32jmodel", "", "",
                                  0, jfw::QuantParam(), transformer),
            0);
  jfw::NetParameter folded;
  ASSERT_TRUE(jfw::ReadProtoFromTextFile(o + "/net_qynetp_optimized.prototxt", &folded));
  types.clear();
  for (const auto& l : folded.layer()) types.push_back(l.type());
  EXPECT_EQ(types,
            (std::vector<std::string>{"Input", "Convolution", "ReLU", "Pooling", "Convolution",
                                      "Eltwise", "ReLU", "Pooling", "InnerProduct", "Output"}));
  // The second convolution had no bias: the fold gives it one.
  EXPECT_TRUE(folded.layer(4).convolution_param().bias_term());

  // Calibrated on the folded graph (the residual sum in 8 bits, the global
  // pooling in float), the net follows the float model and compiles with
  // every layer checked.
  transformer.graph_transform_mode = 1;
  jfw::QuantParam quant;
  quant.iterations = 4;
  ASSERT_EQ(jfw::calibration_int8(o + "/net_qynetp.prototxt", o + "/net_qynetp.fp32jmodel", "", "",
                                  0, quant, transformer),
            0);
  jfw::NetParameter q;
  ASSERT_TRUE(jfw::ReadProtoFromTextFile(o + "/net_qynetp_int8.prototxt", &q));
  ASSERT_EQ(q.layer_size(), 10);
  EXPECT_EQ(q.layer(5).type(), "Eltwise");
  EXPECT_FALSE(q.layer(5).forward_with_float());
  EXPECT_EQ(q.layer(5).mul_branch_size(), 2);
  EXPECT_TRUE(q.layer(7).forward_with_float());  // the 8 x 8 average over 16 x 16
  qynetu_test::expect_follows_float(o + "/net_qynetp.prototxt", o + "/net_qynetp.fp32jmodel",
                                    o + "/net_qynetp_int8.prototxt", o + "/net_qynetp.int8jmodel");
  qynetu_test::start_core_trace(dir, true);
  EXPECT_EXIT(qynetu_test::compile_qy7104x_and_exit(dir, o + "/net_qynetp_int8.prototxt",
                                                    o + "/net_qynetp.int8jmodel", "[1,3,32,32]",
                                                    o + "/u", 6),
              ExitedWithCode(0), "");
}

// The same net with a classifier head (global average pooling, flatten,
// linear, softmax): the export keeps the head (the flatten goes into the
// inner product), and the calibration compiles with the head in float after
// the pooling's conversion, or with only the softmax in float and the fully
// connected layer in 8 bits.
TEST(QynetuExport, ClassifierHeadSavesCalibratesAndCompiles) {
  if (!qytest::python_has_module("torch")) GTEST_SKIP() << "python3 lacks torch";
  const std::string dir = qynetu_test::scratch_dir("export_head");
  const std::string o = dir + "/o";
  const std::string saved = trace_and_save(dir, "conv_pool_fc");
  EXPECT_NE(saved.find("save_jmodel: compared 9 tensors"), std::string::npos) << saved;
  jfw::NetParameter text, binary;
  ASSERT_TRUE(jfw::ReadProtoFromTextFile(o + "/net_qynetp.prototxt", &text));
  ASSERT_TRUE(jfw::ReadProtoFromBinaryFile(o + "/net_qynetp.fp32jmodel", &binary));
  const std::vector<std::string> types = {"Input",       "Convolution", "ReLU",    "Pooling",
                                          "Convolution", "ReLU",        "Pooling", "InnerProduct",
                                          "Softmax",     "Output"};
  ASSERT_EQ(text.layer_size(), static_cast<int>(types.size()));
  for (size_t i = 0; i < types.size(); ++i) EXPECT_EQ(text.layer(i).type(), types[i]) << i;
  EXPECT_TRUE(text.layer(6).pooling_param().global_pooling());
  EXPECT_EQ(text.layer(6).pooling_param().pool(), jfw::PoolingParameter::AVE);
  // The inner product reads the pooled tensor itself, its weight [K][N].
  EXPECT_EQ(text.layer(7).bottom(0), text.layer(6).top(0));
  EXPECT_TRUE(text.layer(7).inner_product_param().transpose());
  EXPECT_EQ(text.layer(7).inner_product_param().num_output(), 10u);
  ASSERT_EQ(binary.layer(7).blobs_size(), 2);
  EXPECT_EQ(binary.layer(7).blobs(0).shape().dim_size(), 2);
  EXPECT_EQ(binary.layer(7).blobs(0).shape().dim(0), 8);
  EXPECT_EQ(text.layer(8).softmax_param().axis(), 1);

  struct Road {
    const char* label;
    int block;                  // layer whose sub-net is computed in float
    std::vector<int> in_float;  // layers computed in float
    jfw::BlobProto::Dtype fc_weight;
    bool asym;
  };
  const std::vector<Road> roads = {
      {"head in float", 6, {6, 7, 8}, jfw::BlobProto::FP32, false},
      // The global window (16 x 16) has no 8-bit form: the pooling stays in
      // float and hands its result to the 8-bit inner product.
      {"fully connected in 8 bits", 8, {6, 8}, jfw::BlobProto::INT8, false},
      {"asymmetric, head in float", 6, {6, 7, 8}, jfw::BlobProto::FP32, true},
      {"asymmetric, fully connected in 8 bits", 8, {6, 8}, jfw::BlobProto::INT8, true},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.label);
    jfw::QuantParam quant;
    quant.iterations = 4;
    quant.th_method = "MAX";
    quant.asym_threshold = road.asym;
    quant.fpfwd_blocks = text.layer(road.block).name();
    ASSERT_EQ(jfw::calibration_int8(o + "/net_qynetp.prototxt", o + "/net_qynetp.fp32jmodel", "",
                                    "", 0, quant, jfw::TransformerParam()),
              0);
    jfw::NetParameter q, qb;
    ASSERT_TRUE(jfw::ReadProtoFromTextFile(o + "/net_qynetp_int8.prototxt", &q));
    ASSERT_TRUE(jfw::ReadProtoFromBinaryFile(o + "/net_qynetp.int8jmodel", &qb));
    for (int i = 0; i < q.layer_size(); ++i) {
      const bool in_float = std::count(road.in_float.begin(), road.in_float.end(), i) != 0;
      EXPECT_EQ(q.layer(i).forward_with_float(), in_float) << i;
    }
    ASSERT_EQ(qb.layer(7).blobs_size(), 2);
    EXPECT_EQ(qb.layer(7).blobs(0).dtype(), road.fc_weight);
    // The softmax's result is the net's output, kept in float; the pooling
    // reads an 8-bit tensor and keeps its result in float only for a float
    // reader.
    EXPECT_TRUE(q.layer(8).output_is_float());
    EXPECT_EQ(q.layer(6).output_is_float(), road.block == 6);
    ASSERT_EQ(q.layer(6).input_tensor_is_float_size(), 1);
    EXPECT_FALSE(q.layer(6).input_tensor_is_float(0));
    ASSERT_EQ(q.layer(8).input_tensor_is_float_size(), 1);
    EXPECT_EQ(q.layer(8).input_tensor_is_float(0), road.block == 6);
    // The asymmetric form: version 10 with zero points wherever 8 bits
    // are computed, 32-bit biases.
    for (int i : {1, 2, 3, 4, 5, 7}) {
      if (i == 7 && road.block == 6) continue;
      EXPECT_EQ(q.layer(i).version() == jfw::LayerParameter::VERSION_10, road.asym) << i;
    }
    EXPECT_EQ(qb.layer(1).blobs(1).dtype(),
              road.asym ? jfw::BlobProto::INT32 : jfw::BlobProto::INT16);
    qynetu_test::expect_follows_float(o + "/net_qynetp.prototxt", o + "/net_qynetp.fp32jmodel",
                                      o + "/net_qynetp_int8.prototxt",
                                      o + "/net_qynetp.int8jmodel");
    qynetu_test::start_core_trace(dir, true);
    EXPECT_EXIT(qynetu_test::compile_qy7104x_and_exit(dir, o + "/net_qynetp_int8.prototxt",
                                                      o + "/net_qynetp.int8jmodel", "[1,3,32,32]",
                                                      o + "/u", 6),
                ExitedWithCode(0), "");
  }
}
// At 16x16 the head's global average (8x8) has an 8-bit form: calibrated
// for the QY7104X it sums its codes and requantises them to its own scale,
// in both forms, follows the float model and compiles checked on the C
// model.
TEST(QynetuExport, RequantisedGlobalAverageCompilesChecked) {
  if (!qytest::python_has_module("torch")) GTEST_SKIP() << "python3 lacks torch";
  const std::string dir = qynetu_test::scratch_dir("export_head_average");
  const std::string o = dir + "/o";
  trace_and_save(dir, "conv_pool_fc", "", 16);
  for (bool asym : {false, true}) {
    SCOPED_TRACE(asym ? "asymmetric" : "symmetric");
    jfw::QuantParam quant;
    quant.iterations = 4;
    quant.th_method = "MAX";
    quant.asym_threshold = asym;
    quant.target = "QY7104X";
    quant.per_channel = true;
    ASSERT_EQ(jfw::calibration_int8(o + "/net_qynetp.prototxt", o + "/net_qynetp.fp32jmodel", "",
                                    "", 0, quant, jfw::TransformerParam()),
              0);
    jfw::NetParameter q;
    ASSERT_TRUE(jfw::ReadProtoFromTextFile(o + "/net_qynetp_int8.prototxt", &q));
    ASSERT_GT(q.layer_size(), 7);
    const jfw::LayerParameter& pool = q.layer(6);
    ASSERT_TRUE(pool.pooling_param().global_pooling());
    EXPECT_FALSE(pool.forward_with_float());
    EXPECT_EQ(pool.version(), jfw::LayerParameter::VERSION_12);
    EXPECT_LT(pool.scaleconvertbacktofloat_output_mul(0), pool.scaleconvertbacktofloat_input_mul(0));
    qynetu_test::expect_follows_float(o + "/net_qynetp.prototxt", o + "/net_qynetp.fp32jmodel",
                                      o + "/net_qynetp_int8.prototxt",
                                      o + "/net_qynetp.int8jmodel");
    qynetu_test::start_core_trace(dir, true);
    EXPECT_EXIT(qynetu_test::compile_qy7104x_and_exit(dir, o + "/net_qynetp_int8.prototxt",
                                                      o + "/net_qynetp.int8jmodel", "[1,3,16,16]",
                                                      o + "/u"),
                ExitedWithCode(0), "");
  }
}

// Max pooling in PyTorch's ceil mode (a last window starting in the right
// padding dropped) saves as the framework's ceil rounding: the same windows,
// every tensor checked against PyTorch.
TEST(QynetuExport, CeilModeMaxPoolingSaves) {
  if (!qytest::python_has_module("torch")) GTEST_SKIP() << "python3 lacks torch";
  const std::string dir = qynetu_test::scratch_dir("export_ceil");
  const std::string saved = trace_and_save(dir, "conv_pool_ceil");
  EXPECT_NE(saved.find("save_jmodel: compared"), std::string::npos) << saved;
  jfw::NetParameter text;
  ASSERT_TRUE(jfw::ReadProtoFromTextFile(dir + "/o/net_qynetp.prototxt", &text));
  int ceil = 0;
  for (const auto& l : text.layer()) {
    if (l.type() == "Pooling" && l.pooling_param().round_mode() == jfw::PoolingParameter::CEIL)
      ++ceil;
  }
  EXPECT_EQ(ceil, 2) << saved;
}

// The core's plain ceil rounding (out_ceil_mode 1) keeps a last window that
// starts in the trailing padding; the framework's ceil drops it when the
// layer has pads. Such a layer has no jmodel form (a model saved as CEIL
// would pool 3x3 where the core pools 4x4); where no window starts there the
// two agree and the layer saves, checked against a max pooling computed here.
TEST(QynetuExport, PlainCeilPoolingSavesOnlyWhereTheFrameworkKeepsItsWindows) {
  struct Row {
    int size, kernel, stride, out;
    bool saves;
  };
  for (const Row r : {Row{5, 2, 2, 4, false}, Row{6, 3, 2, 4, true}}) {
    SCOPED_TRACE(r.size);
    const std::string dir = qynetu_test::scratch_dir("export_plain_ceil_" + std::to_string(r.size));
    qynetu_test::start_core_trace(dir, true);
    const int in_shape[] = {1, 1, r.size, r.size}, out_shape[] = {1, 1, r.out, r.out};
    const int* out_shapes[] = {out_shape};
    const int out_dims[] = {4};
    const char* outs[] = {"p"};
    auto build = [&]() {
      void* h = create_qycompiler_dir("QY7104X", dir.c_str());
      add_pooling_layer(h, in_shape, 4, "data", 1, out_shapes, out_dims, outs, r.kernel, r.kernel,
                        1, 1, 1, 1, r.stride, r.stride, 0, 0, 0, 1, "p", nullptr);
      add_output_layer_v2(h, "p");
      return h;
    };
    if (!r.saves) {
      EXPECT_EXIT(
          {
            _qycompiler_save_jmodel(build(), (dir + "/p.fp32jmodel").c_str());
            exit(0);
          },
          ExitedWithCode(255), "save_jmodel: no jmodel form for layer p");
      EXPECT_FALSE(std::filesystem::exists(dir + "/p.fp32jmodel"));
      continue;
    }
    std::vector<float> x(static_cast<size_t>(r.size * r.size)), want;
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>((i * 7) % 11) - 5.0f;
    for (int i = 0; i < r.out; ++i) {
      for (int j = 0; j < r.out; ++j) {
        float m = -1e30f;
        for (int u = i * r.stride - 1; u < i * r.stride - 1 + r.kernel; ++u) {
          for (int v = j * r.stride - 1; v < j * r.stride - 1 + r.kernel; ++v) {
            if (u >= 0 && u < r.size && v >= 0 && v < r.size) m = std::max(m, x[u * r.size + v]);
          }
        }
        want.push_back(m);
      }
    }
    void* h = build();
    const char* in_names[] = {"data"};
    const void* in_data[] = {x.data()};
    const void* out_data[] = {want.data()};
    testing::internal::CaptureStdout();
    _qycompiler_save_jmodel_with_check(h, (dir + "/p.fp32jmodel").c_str(), in_names, in_data, 1,
                                       outs, out_data, 1);
    const std::string out = testing::internal::GetCapturedStdout();
    delete_qycompiler(h);
    EXPECT_NE(out.find("save_jmodel: compared 1 tensors, largest difference 0"), std::string::npos)
        << out;
  }
}

// torchvision's channel shuffle (shapes computed from the tensor, the
// 5-axis swap) saves as the framework's ShuffleChannel of its group, the
// export's comparison with PyTorch holding over every tensor; no shape
// layer of the shuffle is left (for the QY7104X, the unified road's chip).
TEST(QynetuExport, ChannelShuffleSavesAsTheFrameworksLayer) {
  if (!qytest::python_has_module("torch")) GTEST_SKIP() << "python3 lacks torch";
  const std::string dir = qynetu_test::scratch_dir("export_shuffle");
  const std::string saved = trace_and_save(dir, "channel_shuffle", "QY7104X");
  EXPECT_NE(saved.find("save_jmodel: compared"), std::string::npos) << saved;
  jfw::NetParameter text;
  ASSERT_TRUE(jfw::ReadProtoFromTextFile(dir + "/o/net_qynetp.prototxt", &text));
  std::vector<int> groups;
  std::vector<std::string> types;
  for (const auto& l : text.layer()) {
    types.push_back(l.type());
    if (l.type() == "ShuffleChannel") groups.push_back(l.shuffle_channel_param().group());
  }
  EXPECT_EQ(groups, (std::vector<int>{2, 4})) << saved;
  EXPECT_EQ(types, (std::vector<std::string>{"Input", "Convolution", "ReLU", "ShuffleChannel",
                                             "Convolution", "ShuffleChannel", "Convolution",
                                             "Output"}))
      << saved;
}

// Views by sizes read from the tensor (older classifiers' x.view(x.size(0),
// -1), the core's shape assignments from shape layers) save as the
// framework's Reshape to the shape the graph knows, with no shape layer left,
// the export's comparison with PyTorch holding over every tensor; the
// calibrated net compiles checked.
TEST(QynetuExport, ViewsBySizesOfTheTensorSaveAsReshapes) {
  if (!qytest::python_has_module("torch")) GTEST_SKIP() << "python3 lacks torch";
  const std::string dir = qynetu_test::scratch_dir("export_view");
  const std::string o = dir + "/o";
  const std::string saved = trace_and_save(dir, "conv_pool_view", "QY7104X");
  EXPECT_NE(saved.find("save_jmodel: compared"), std::string::npos) << saved;
  jfw::NetParameter text;
  ASSERT_TRUE(jfw::ReadProtoFromTextFile(o + "/net_qynetp.prototxt", &text));
  std::vector<std::vector<int>> reshapes;
  for (const auto& l : text.layer()) {
    EXPECT_NE(l.type().rfind("Shape", 0), 0u) << l.type() << " " << l.name();
    if (l.type() == "Reshape") {
      const auto& d = l.reshape_param().shape().dim();
      reshapes.emplace_back(d.begin(), d.end());
    }
  }
  EXPECT_EQ(reshapes, (std::vector<std::vector<int>>{{1, 32, 64}})) << saved;
  jfw::QuantParam quant;
  quant.iterations = 4;
  quant.th_method = "MAX";
  ASSERT_EQ(jfw::calibration_int8(o + "/net_qynetp.prototxt", o + "/net_qynetp.fp32jmodel", "", "",
                                  0, quant, jfw::TransformerParam()),
            0);
  qynetu_test::start_core_trace(dir, true);
  EXPECT_EXIT(
      qynetu_test::compile_qy7104x_and_exit(dir, o + "/net_qynetp_int8.prototxt",
                                            o + "/net_qynetp.int8jmodel", "[1,3,32,32]", o + "/u"),
      ExitedWithCode(0), "");
}

// An adaptive average pooling to an output other than 1x1 (the front end's
// host layer, as vgg11 and alexnet pool) saves as the framework's adaptive
// pooling, the export's comparison with PyTorch holding over every tensor;
// both calibrations give it its 8-bit form (the converter has no float
// one), which follows the float model and compiles checked.
TEST(QynetuExport, AdaptiveAveragesSaveAsTheFrameworksLayer) {
  if (!qytest::python_has_module("torch")) GTEST_SKIP() << "python3 lacks torch";
  const std::string dir = qynetu_test::scratch_dir("export_adaptive");
  const std::string o = dir + "/o";
  const std::string saved = trace_and_save(dir, "conv_adaptive_fc");
  EXPECT_NE(saved.find("save_jmodel: compared"), std::string::npos) << saved;
  jfw::NetParameter text;
  ASSERT_TRUE(jfw::ReadProtoFromTextFile(o + "/net_qynetp.prototxt", &text));
  int at = -1;
  for (int i = 0; i < text.layer_size(); ++i) {
    if (text.layer(i).type() != "AdaptivePooling") continue;
    EXPECT_EQ(at, -1) << saved;
    at = i;
    EXPECT_EQ(text.layer(i).adaptive_pooling_param().pooled_h(), 4);
    EXPECT_EQ(text.layer(i).adaptive_pooling_param().pooled_w(), 4);
  }
  ASSERT_GE(at, 0) << saved;
  for (bool asym : {false, true}) {
    SCOPED_TRACE(asym ? "asymmetric" : "symmetric");
    jfw::QuantParam quant;
    quant.iterations = 4;
    quant.th_method = "MAX";
    quant.asym_threshold = asym;
    ASSERT_EQ(jfw::calibration_int8(o + "/net_qynetp.prototxt", o + "/net_qynetp.fp32jmodel", "",
                                    "", 0, quant, jfw::TransformerParam()),
              0);
    jfw::NetParameter q;
    ASSERT_TRUE(jfw::ReadProtoFromTextFile(o + "/net_qynetp_int8.prototxt", &q));
    ASSERT_GT(q.layer_size(), at);
    EXPECT_EQ(q.layer(at).type(), "AdaptivePooling");
    EXPECT_FALSE(q.layer(at).forward_with_float());
    qynetu_test::expect_follows_float(o + "/net_qynetp.prototxt", o + "/net_qynetp.fp32jmodel",
                                      o + "/net_qynetp_int8.prototxt",
                                      o + "/net_qynetp.int8jmodel");
    qynetu_test::start_core_trace(dir, true);
    EXPECT_EXIT(qynetu_test::compile_qy7104x_and_exit(dir, o + "/net_qynetp_int8.prototxt",
                                                      o + "/net_qynetp.int8jmodel", "[1,3,32,32]",
                                                      o + "/u"),
                ExitedWithCode(0), "");
  }
}
#endif

}  // namespace
