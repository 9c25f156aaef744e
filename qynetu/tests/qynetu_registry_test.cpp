// The converter registry, the base slots, the Input and Output converters,
// and the user plug-in loaded from beside libqynetu.
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "qynetu/base_op.h"
#include "qynetu/qynetu_compiler.h"
#include "qynetu_test_util.h"
#include "session.h"

namespace {

using ::testing::ExitedWithCode;

std::shared_ptr<jfw::Layer<float>> make_layer(const std::string& text) {
  jfw::LayerParameter p;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &p)) << text;
  auto layer = jfw::LayerRegistry<float>::CreateLayer(p);
  EXPECT_NE(layer, nullptr) << text;
  return layer;
}

// Has only the int8 body every converter must give.
class Int8Only : public qynetu::BaseOp {
 public:
  using BaseOp::BaseOp;
  int add_layer_fix8b(void*, const qynetu::Blobs&, const qynetu::Blobs&) override { return 0; }
};

// The converters the library registers.
const std::vector<std::string> kBuiltInOps = {
    "Active", "AdaptivePooling", "Arg", "BN", "BatchMatmul", "BatchNorm", "BatchToSpace", "Bias",
    "BroadcastBinary", "CPU", "Coeff", "Coeff2Neuron", "Concat", "ConstBinary", "ConstantFill",
    "Convolution", "Crop", "Deconvolution", "DepthToSpace", "DetectionOutput", "Dropout",
    "DtypeConvert", "Eltwise", "EltwiseBinary", "Expand", "ExpandDims", "Flatten", "GRU",
    "GroupNorm", "Identity", "InnerProduct", "Input", "Interp", "LRN", "LSTM", "Normalize",
    "Output", "PReLU", "PSROIPooling", "Pad", "Permute", "Pooling", "PriorBox", "PytorchLSTM",
    "ROIPooling", "RPN", "ReLU", "ReduceFull", "Reorg", "Reshape", "Reverse", "Scale", "Select",
    "ShapeAssign", "ShapeCast", "ShapeConst", "ShapeExpandNDims", "ShapeOp", "ShapePack",
    "ShapeRange", "ShapeReduce", "ShapeRef", "ShapeReorder", "ShapeReshape", "ShapeReverse",
    "ShapeSizeSlice", "ShapeSlice", "ShapeSplit", "ShapeSqueeze", "ShapeTile", "ShapeUnary",
    "ShuffleChannel", "Sigmoid", "Slice", "SliceLike", "Softmax", "SpaceToBatch", "Split",
    "SplitTF", "Squeeze", "StridedSlice", "Tile", "Transpose", "Upsample", "UpsampleCopy", "Yolo",
    "Yolov3DetectionOutput"};

// What list_supported_ops prints with `extra` registered too: the names in
// order, one a line.
std::string listed(const std::vector<std::string>& extra) {
  std::vector<std::string> names = kBuiltInOps;
  names.insert(names.end(), extra.begin(), extra.end());
  std::sort(names.begin(), names.end());
  std::string text;
  for (const auto& n : names) text += n + "\n";
  return text;
}

TEST(QynetuRegistry, BuiltInNamesLookupsAndBaseSlots) {
  testing::internal::CaptureStdout();
  qynetu::list_supported_ops();
  // The test program registers "TestRelu" itself.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), listed({"TestRelu"}));
  EXPECT_TRUE(qynetu::is_op_supported("Input"));
  EXPECT_FALSE(qynetu::is_op_supported("NoSuchType"));
  // Every framework type has a converter: a layer retyped to one no
  // converter registers.
  auto unconverted = make_layer("name: 'e' type: 'ReLU'");
  unconverted->mutable_layer_param()->set_type("NoSuchType");
  EXPECT_EQ(qynetu::create_op(unconverted), nullptr);
  EXPECT_NE(qynetu::create_op(make_layer("name: 'r' type: 'ReLU'")), nullptr);
  EXPECT_EQ(qynetu::create_op_by_name("NoSuchType"), nullptr);
  auto by_name = qynetu::create_op_by_name("Output");
  ASSERT_NE(by_name, nullptr);
  EXPECT_EQ(by_name->type(), "Output");
  EXPECT_EQ(by_name->target(), "QY7104");
  by_name->set_target("QY7104X");
  EXPECT_EQ(by_name->target(), "QY7104X");

  Int8Only op(make_layer("name: 'r' type: 'ReLU'"));
  EXPECT_FALSE(op.is_ref_output_needed(false, 2));
  qynetu::Blobs none;
  jfw::LayerParameter lp;
  std::vector<std::vector<int>> shapes;
  std::vector<jfw::blob_data_type> dtypes;
  std::vector<jfw::blob_type> types;
  std::vector<std::shared_ptr<float>> data;
  const char* tail = " in the derived class.\n";
  EXPECT_EXIT(
      op.add_layer_fp32(nullptr, none, none), ExitedWithCode(255),
      std::string("I am not supposed to be called. Please override add_layer_fp32\\(\\)") + tail);
  EXPECT_EXIT(op.add_layer_fp16(nullptr, none, none), ExitedWithCode(255),
              std::string("Please override add_layer_fp16\\(\\)") + tail);
  EXPECT_EXIT(
      op.gen_test_layer_param(lp, shapes, dtypes, types, data, nullptr, nullptr, nullptr, true),
      ExitedWithCode(255), std::string("Please override gen_test_layer_param\\(\\)") + tail);
  EXPECT_EXIT(op.layer_param_brief_info(lp, shapes, dtypes, types), ExitedWithCode(255),
              std::string("Please override layer_param_brief_info\\(\\)") + tail);
  // The boundary converters cannot make test layers either.
  auto input = qynetu::create_op_by_name("Input");
  EXPECT_EXIT(
      input->gen_test_layer_param(lp, shapes, dtypes, types, data, nullptr, nullptr, nullptr, true),
      ExitedWithCode(255), "Please override gen_test_layer_param");
}

TEST(QynetuBoundaryConverters, InputDeclaresNothingOutputMarksItsFirstBottom) {
  const std::string dir = qynetu_test::scratch_dir("io_converters");
  const std::string trace = qynetu_test::start_core_trace(dir, false);
  int dummy = 0;
  qylang::set_qycompiler(&dummy);
  qylang::set_mode(qylang::COMPILE_TPU);
  qynetu_test::LogCapture log;
  qynetu::Blobs none;

  auto input = qynetu::create_op(make_layer("name: 'in' type: 'Input' top: 'a' top: 'b'"));
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(input->add_layer_fix8b(nullptr, none, none), 0);
  EXPECT_EQ(input->add_layer_fp32(nullptr, none, none), 0);
  EXPECT_TRUE(qynetu_test::traced_entries(trace).empty());
  EXPECT_EQ(log.count("qynetu: Input::add_layer_fix8b(): layer-name=in"), 1);
  EXPECT_EQ(log.count("qynetu: Input::add_layer_fp32(): layer-name=in"), 1);

  // The name in the parameter counts, not the blob handed over; only the first bottom.
  auto output = qynetu::create_op(make_layer("name: 'o' type: 'Output' bottom: 'x' bottom: 'y'"));
  jfw::Blob<float> other({1});
  other.set_blob_name("not_this");
  EXPECT_EQ(output->add_layer_fix8b(nullptr, {&other}, none), 0);
  EXPECT_EQ(output->add_layer_fp32(nullptr, {&other}, none), 0);
  EXPECT_EQ(log.count("qynetu: Output::add_layer_fix8b(): layer-name=o"), 2);
  const auto warnings = log.with("qynetu: Output::add_layer_fp32(): layer-name=o");
  ASSERT_EQ(warnings.size(), 1u);
  const std::string text = qynetu_test::read_file(trace);
  EXPECT_EQ(qynetu_test::traced_entries(trace),
            (std::vector<std::string>{"add_output_layer_v2", "add_output_layer_v2"}));
  EXPECT_EQ(text.find("not_this"), std::string::npos);
  EXPECT_NE(text.find("\"x\""), std::string::npos);
  EXPECT_EQ(text.find("\"y\""), std::string::npos);

  qylang::set_mode(qylang::COMPUTE_CPU);
  EXPECT_EQ(output->add_layer_fix8b(nullptr, none, none), 0);
  EXPECT_EQ(qynetu_test::traced_entries(trace).size(), 2u);
  // A layer without bottom has nothing to mark.
  qylang::set_mode(qylang::COMPILE_TPU);
  auto bare = qynetu::create_op(make_layer("name: 'o2' type: 'Output'"));
  EXPECT_EXIT(bare->add_layer_fix8b(nullptr, none, none), ExitedWithCode(255),
              "'o2' \\(Output\\): no bottom");
}

// The plug-in fixture: a UINT8 input with zero point 128, a float ReLU of
// the plug-in's own type, and the output.
const char* kPluginNet = R"(name: "plugnet"
layer { name: "data" type: "Input" top: "data" zero_point: 128
        input_param { shape { dim: 1 dim: 2 dim: 4 dim: 4 } dtype: UINT8 } }
layer { name: "relu" type: "FloatRelu" bottom: "data" top: "relu" forward_with_float: true
        output_is_float: true input_tensor_is_float: false scaleconvertbacktofloat_input_mul: 0.05 }
layer { name: "out" type: "Output" bottom: "relu" }
)";

// Runs (disabled elsewhere) in a child whose libqynetu has the test plug-in
// beside it.
TEST(QynetuPlugin, DISABLED_ChildCompilesThePluginTypeOnTheCModel) {
  const char* dir_env = std::getenv("QYNETU_PLUGIN_CHILD_DIR");
  if (dir_env == nullptr)
    GTEST_SKIP() << "runs as the child of QynetuPlugin.BesideLibqynetuItRegistersAndCompiles";
  const std::string dir = dir_env;
  ASSERT_TRUE(qynetu_test::write_jmodel(dir, "plug", kPluginNet));
  ASSERT_EQ(chdir(dir.c_str()), 0);
  const std::string trace = qynetu_test::start_core_trace(dir, true);
  qynetu_test::LogCapture log;
  FLAGS_v = 4;  // the core's lines of each compared tensor
  EXPECT_FALSE(qynetu::is_op_supported("FloatRelu"));
  qynetu_compiler compiler;
  compiler.insert_model(dir + "/plug.prototxt");
  compiler.insert_weight(dir + "/plug.int8jmodel");
  compiler.insert_net_param(net_param_t{});
  compiler.set_target("QY7104X");
  compiler.set_outdir(dir + "/out");
  EXPECT_EQ(compiler.compile(), 0);
  EXPECT_EQ(log.count("Open user-define layer library `libimpqynetu.so` successfully. (" + dir +
                      "/lib/libimpqynetu.so)"),
            1);
  EXPECT_EQ(log.count("Op Input has already registered. Ignored!"), 1);
  EXPECT_EQ(log.count("qynetu: FloatRelu::add_layer_fp32(): layer-name=relu"), 1);
  EXPECT_EQ(log.count("the plug-in's Input converter ran"), 0);
  EXPECT_EQ(log.count("add_dtype_convert_layer(): u8->fp32, input_name: data, output_name: "
                      "data_cpu_cvt_bottom_0"),
            0);
  EXPECT_EQ(log.count("add_conv_back_float layer with zp 128 : u8->fp32, input_name: data, "
                      "output_name: data_cpu_cvt_bottom_0"),
            1);
  EXPECT_TRUE(std::filesystem::exists(dir + "/out/compilation.qymodel"));
  // The dequantisation reaches the core before the plug-in's float ReLU, and
  // the C model compares the input, the dequantised tensor and the output.
  const auto entries = qynetu_test::traced_entries(trace);
  const auto dequant = std::find(entries.begin(), entries.end(), "add_dequant_fp_layer");
  EXPECT_NE(dequant, entries.end());
  EXPECT_NE(std::find(dequant, entries.end(), "add_relu_layer"), entries.end());
  EXPECT_NE(qynetu_test::read_file(trace).find(
                R"("data",[1,2,4,4],"data_cpu_cvt_bottom_0",0,[0.05,0.05],0,[128,128])"),
            std::string::npos);
  EXPECT_EQ(log.count("success: check local tensor id = "), 3);
  EXPECT_EQ(log.count("top name: data_cpu_cvt_bottom_0"), 0);
  EXPECT_TRUE(qynetu::g_ref_internal.empty());
  // The registry now answers for the new type; "Input" keeps the built-in converter.
  EXPECT_TRUE(qynetu::is_op_supported("FloatRelu"));
  testing::internal::CaptureStdout();
  qynetu::list_supported_ops();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            listed({"FloatRelu", "GlogCheckRelu", "TestRelu"}));
  auto input = qynetu::create_op(make_layer("name: 'in' type: 'Input' top: 'a'"));
  qynetu::Blobs none;
  EXPECT_EQ(input->add_layer_fix8b(nullptr, none, none), 0);
  for (const auto& line : log.with("Check failed")) ADD_FAILURE() << line;
}

// Runs the child test in `dir` with the given environment; its output.
std::string run_plugin_child(const std::string& dir, const std::string& environment, int* status) {
  const std::string command =
      "cd '" + dir +
      "' && env -u GTEST_SHARD_INDEX -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_STATUS_FILE " +
      environment + " QYNETU_PLUGIN_CHILD_DIR='" + dir + "' /proc/" + std::to_string(getpid()) +
      "/exe --gtest_also_run_disabled_tests "
      "--gtest_filter=QynetuPlugin.DISABLED_ChildCompilesThePluginTypeOnTheCModel > '" +
      dir + "/child.log' 2>&1";
  *status = std::system(command.c_str());
  return qynetu_test::read_file(dir + "/child.log");
}

TEST(QynetuPlugin, BesideLibqynetuItRegistersAndCompiles) {
  const std::string dir = qynetu_test::scratch_dir("plugin");
  const std::string lib = dir + "/lib";
  std::filesystem::create_directories(lib);
  std::filesystem::copy_file(QYNETU_LIBRARY, lib + "/libqynetu.so");
  std::filesystem::copy_file(QYNETU_TEST_PLUGIN, lib + "/libimpqynetu.so");
  // The loader's path wins over the program's run path: the child's
  // libqynetu is the copy beside the plug-in (the libraries it needs come
  // from the build's lib/, as the copy's own run path names the folder it
  // was copied to). The child runs its one test whatever shard this
  // process is.
  int status = 0;
  const std::string output = run_plugin_child(
      dir, "LD_LIBRARY_PATH='" + lib + ":" + QY_BINARY_DIR + "/lib'", &status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

}  // namespace
