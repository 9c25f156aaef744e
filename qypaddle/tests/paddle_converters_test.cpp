// The converters: small programs made by the venv's framework, compiled for
// the QY7104X with every converted operator's result compared on the C
// model with the framework's value; padding resolution against hand
// tables; and the refusals, which come before the operator's reference run
// and before any layer of it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/io_info.h"
#include "framework/register.h"
#include "ops/op_util.h"
#include "paddle_test_util.h"

namespace {

using qy::pd::AttributeMap;
using qy::pd::VariableNameMap;

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

struct Program {
  const char* model;
  const char* shape;
  const char* descs;
};
void PrintTo(const Program& p, std::ostream* os) { *os << p.model; }

// Each program ends every converted operator in a fetch target: a passing
// checked compile means each one's compiled result equals the framework's.
class PaddleConverterPrograms : public testing::TestWithParam<Program> {};

TEST_P(PaddleConverterPrograms, CompileCheckedOnTheCModel) {
  if (pdtest::converter_fixtures().empty())
    GTEST_SKIP() << "no PaddlePaddle venv at " QY_PADDLE_PYTHON " (install-deps.sh)";
  const Program& c = GetParam();
  const std::string out = qytest::make_temp_dir() + "/" + c.model;
  const qytest::CommandResult r = pdtest::run_qypaddle(
      "--model=" + pdtest::converter_fixtures() + "/" + c.model + " --shapes='" + c.shape +
      "' --descs='" + c.descs + "' --target=QY7104X --cmp=true --outdir=" + out);
  const std::string tail = r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
  ASSERT_EQ(r.status, 0) << tail;
  EXPECT_THAT(r.output, testing::HasSubstr("Compiling succeeded.\n[qypaddle] comparison passed"));
  EXPECT_TRUE(exists(out + "/compilation.qymodel"));
  if (std::string(c.model) != "linalg") return;
  // The regrouped shapes reach the net's outputs as the framework has
  // them: flatten2 axis 2 [6, 20], flatten_contiguous_range 1..2
  // [2, 12, 5], unsqueeze2 [-1, -1] of [3, 4] [3, 4, 1, 1].
  std::vector<std::vector<int>> in_shapes, out_shapes;
  qy::getIOShapes(out, in_shapes, out_shapes);
  for (const std::vector<int>& want :
       {std::vector<int>{6, 20}, std::vector<int>{2, 12, 5}, std::vector<int>{3, 4, 1, 1}})
    EXPECT_THAT(out_shapes, testing::Contains(want));
}

INSTANTIATE_TEST_SUITE_P(Programs, PaddleConverterPrograms,
                         testing::Values(
                             // activations (hard_swish offset 3, scale 5, threshold 7), prelu
                             // "all" and "channel", clip with and without bounds, pow, scale
                             // with the bias before and after, batch_norm (folded to scale 1, 1
                             // and bias -2, 4), instance_norm; inputs in [-4, 4) so that every
                             // branch of the activations is taken
                             Program{"acts", "[1,2,4,4]", "[0, fp32, -4, 4]"},
                             // conv2d SAME (13/1/2: pads 0, 1; 7/3/5: pads 2, 2), with dilation,
                             // grouped with four-entry paddings, depthwise, transposed; pool2d
                             // global, adaptive average and max, ceil, exclusive and not, SAME;
                             // max_pool2d_with_index; pool2d "max" with "adaptive" set, which
                             // the framework pools over "ksize" windows at the strides
                             Program{"nn", "[1,4,13,13]", ""},
                             // the element-wise axis rules, matmul/matmul_v2/bmm with
                             // transposes, alpha and rank-1 operands, mul with a constant and a
                             // computed Y, flatten2, flatten_contiguous_range, unsqueeze2,
                             // squeeze2, reshape2
                             Program{"linalg", "[2,3,4,5]", ""},
                             // shuffle_channel in a ShuffleNet unit (group 2 between the
                             // grouped convolutions) and of three groups on the input
                             Program{"shuffle", "[1,6,8,8]", ""},
                             // an inception block whose join is rectified (GoogLeNet's)
                             Program{"inception", "[1,4,27,27]", ""},
                             // cumsum of int32 values up to 2^26: exact, on the host
                             Program{"int_cumsum", "[2,8]", "[0, fp32, 0, 67108864]"}),
                         [](const testing::TestParamInfo<Program>& info) {
                           return std::string(info.param.model);
                         });

// A batch norm over more channels than the chip has lanes, compiled in the
// 16-bit float modes: each result held to the layer on the chip's input
// and to the framework's value (a fused ReLU and a bare one; 128 channels
// fill two rounds of lanes, 65 leave the second round nearly empty).
TEST(PaddleConverters, HalfPrecisionBatchNormsPastTheLanesAreChecked) {
  if (pdtest::converter_fixtures().empty())
    GTEST_SKIP() << "no PaddlePaddle venv at " QY_PADDLE_PYTHON " (install-deps.sh)";
  for (const char* mode : {"fp16", "bf16"}) {
    for (const char* model : {"wide_bn128", "wide_bn65"}) {
      const std::string shape = std::string(model) == "wide_bn128" ? "[1,128,8,8]" : "[1,65,8,8]";
      const std::string out = qytest::make_temp_dir() + "/" + model;
      const qytest::CommandResult r = pdtest::run_qypaddle(
          std::string("--model=") + pdtest::converter_fixtures() + "/" + model + " --shapes='" +
              shape + "' --target=QY7104X --cmp=true --outdir=" + out,
          std::string("QYCOMPILER_LAYER_DTYPE_MODE=") + mode);
      const std::string tail = r.output.substr(r.output.size() > 2000 ? r.output.size() - 2000 : 0);
      EXPECT_EQ(r.status, 0) << mode << " " << model << "\n" << tail;
      EXPECT_THAT(r.output, testing::HasSubstr("[qypaddle] comparison passed"))
          << mode << " " << model;
      EXPECT_TRUE(exists(out + "/compilation.qymodel")) << mode << " " << model;
    }
  }
}

// paddle.vision's classifier heads in the 16-bit float modes, each read
// by a layer that reads a 16-bit result a percent off in BF16: resnet's
// linear layer (a matrix product with a constant and a bias add, after the
// pool and flatten) and vgg's adaptive average pool (to 7 x 7 from 2 x 2,
// in single precision). Held to the layer on the chip's own input, every
// compile passes (input kinds and seeds), its outputs agreeing with
// Paddle's.
TEST(PaddleConverters, SixteenBitClassifierHeadsAreJudgedOnTheChipsInput) {
  if (pdtest::converter_fixtures().empty())
    GTEST_SKIP() << "no PaddlePaddle venv at " QY_PADDLE_PYTHON " (install-deps.sh)";
  const Program heads[] = {{"head", "[1,32,8,8]", ""}, {"adaptive_head", "[1,16,4,4]", ""}};
  const char* inputs[] = {"[0, fp32, -1, 1]", "[0, fp32, 0, 1]", "[0, fp32, -4, 4]"};
  for (const Program& h : heads)
    for (const char* mode : {"bf16", "fp16"})
      for (const char* descs : inputs)
        for (int seed : {0, 1}) {
          const std::string what =
              std::string(h.model) + " " + mode + " " + descs + " seed " + std::to_string(seed);
          const std::string out = qytest::make_temp_dir() + "/" + h.model;
          const qytest::CommandResult r = pdtest::run_qypaddle(
              "--model=" + pdtest::converter_fixtures() + "/" + h.model + " --shapes='" + h.shape +
                  "' --descs='" + descs + "' --seed=" + std::to_string(seed) +
                  " --target=QY7104X --cmp=true --outdir=" + out,
              std::string("QYCOMPILER_LAYER_DTYPE_MODE=") + mode);
          const std::string tail =
              r.output.substr(r.output.size() > 2000 ? r.output.size() - 2000 : 0);
          EXPECT_EQ(r.status, 0) << what << "\n" << tail;
          EXPECT_THAT(r.output, testing::HasSubstr("[qypaddle] comparison passed")) << what;
          EXPECT_TRUE(exists(out + "/compilation.qymodel")) << what;
        }
}

// Compiles a fixture with the check; where it does not fit, the refusal
// line (a regular expression), status 255 and no model.
void expect_compiled_or_refused(const std::string& name, const std::string& shapes,
                                const char* mode, bool fits, const std::string& refusal) {
  const std::string what = name + " " + mode;
  const std::string out = qytest::make_temp_dir() + "/" + name;
  const qytest::CommandResult r = pdtest::run_qypaddle(
      "--model=" + pdtest::converter_fixtures() + "/" + name + " --shapes='" + shapes +
          "' --target=QY7104X --cmp=true --outdir=" + out,
      *mode ? std::string("QYCOMPILER_LAYER_DTYPE_MODE=") + mode : "");
  const std::string tail = r.output.substr(r.output.size() > 2000 ? r.output.size() - 2000 : 0);
  if (fits) {
    EXPECT_EQ(r.status, 0) << what << "\n" << tail;
    EXPECT_THAT(r.output, testing::HasSubstr("[qypaddle] comparison passed")) << what;
    return;
  }
  EXPECT_EQ(r.status, 255) << what << "\n" << tail;
  EXPECT_THAT(r.output, testing::ContainsRegex(refusal)) << what << "\n" << tail;
  EXPECT_THAT(r.output, testing::Not(testing::HasSubstr("Assertion"))) << what;
  EXPECT_FALSE(exists(out + "/compilation.qymodel")) << what;
}

// Adaptive pooling at the kernel's widest bins: the largest that fits is
// compiled with the check against Paddle's values, one more is refused
// naming the layer, before the kernel, with no model. The layer stays FP32
// in the 16-bit modes, so the edge is FP32's there too.
TEST(PaddleConverters, AdaptivePoolingAtTheWidestBins) {
  if (pdtest::converter_fixtures().empty())
    GTEST_SKIP() << "no PaddlePaddle venv at " QY_PADDLE_PYTHON " (install-deps.sh)";
  const struct {
    const char* model;
    int batch, side;
    const char* mode;
    bool fits;
  } cases[] = {{"avg", 1, 360, "", true},      {"avg", 2, 360, "", true},
               {"avg", 1, 361, "", false},     {"avg", 2, 361, "", false},
               {"max", 1, 361, "", false},     {"avg", 2, 360, "fp16", true},
               {"avg", 1, 361, "fp16", false}, {"avg", 2, 361, "bf16", false}};
  for (const auto& c : cases) {
    const std::string side = std::to_string(c.side);
    expect_compiled_or_refused(
        std::string("adaptive_") + c.model + "_" + std::to_string(c.batch) + "_" + side,
        "[" + std::to_string(c.batch) + ",2," + side + "," + side + "]", c.mode, c.fits,
        "type=QYNET_ADAPTIVEPOOLING name=[^:]+: an adaptive pooling from " + side + "x" + side +
            " to 2x2 has no QY7104X kernel: its widest bin of");
  }
}

// An average pool over a whole column: the chip's h-and-w reduction holds
// 50259 rows as another plane of their count, a prime count past its rows
// in none (refused naming the layer, before the kernel's assertion). In
// 16 bits a plane whose rows the kernel cuts pools in FP32.
TEST(PaddleConverters, WholeColumnPoolsComputeOrAreRefused) {
  if (pdtest::converter_fixtures().empty())
    GTEST_SKIP() << "no PaddlePaddle venv at " QY_PADDLE_PYTHON " (install-deps.sh)";
  const struct {
    int batch, rows;
    const char* mode;
    bool fits;
  } cases[] = {{1, 50259, "", true},      {2, 50259, "", true},  {2, 50259, "fp16", true},
               {1, 50259, "bf16", true},  {1, 65521, "", false}, {2, 65521, "", false},
               {2, 65521, "fp16", false}, {1, 65521, "bf16", false}};
  for (const auto& c : cases) {
    const std::string rows = std::to_string(c.rows);
    expect_compiled_or_refused("plane_avg_" + std::to_string(c.batch) + "_" + rows,
                               "[" + std::to_string(c.batch) + ",2," + rows + ",1]", c.mode, c.fits,
                               "type=QYNET_POOL name=[^:]+: a float pooling over a whole plane of " +
                                   rows + " x 1 elements has no QY7104X plan");
  }
}

// pool2d "max" with "adaptive" set whose windows reach past the input: one
// line naming the operator, no model.
TEST(PaddleConverters, AdaptiveMaxWindowsPastTheInputAreRefused) {
  if (pdtest::converter_fixtures().empty())
    GTEST_SKIP() << "no PaddlePaddle venv at " QY_PADDLE_PYTHON " (install-deps.sh)";
  const std::string out = qytest::make_temp_dir() + "/window_past";
  const std::string model = pdtest::converter_fixtures() + "/window_past";
  const qytest::CommandResult r = pdtest::run_qypaddle(
      "--model=" + model + " --shapes='[1,2,5,5]' --target=QY7104X --cmp=true --outdir=" + out);
  EXPECT_EQ(r.status, 255) << r.output;
  EXPECT_THAT(r.output, testing::ContainsRegex(
                            "operator pool2d \\([^)]+\\): max pooling with \"adaptive\" set: "
                            "the \"ksize\" windows at the \"strides\" reach past the input\n"));
  EXPECT_FALSE(exists(out + "/compilation.qymodel"));
}

TEST(PaddleConverters, PaddingResolvesAsTheFramework) {
  const auto op = std::make_unique<qy::pd::OperatorBase>(
      "conv2d", VariableNameMap{}, VariableNameMap{{"Output", {"y"}}}, AttributeMap{}, 0, nullptr);
  const struct {
    std::vector<int> paddings;
    const char* algorithm;
    int size, stride, kernel;
    std::vector<int> want;
    int dilation_after;  // from 2
  } cases[] = {
      {{0, 0}, "SAME", 224, 2, 7, {2, 3, 2, 3}, 1},
      {{0, 0}, "SAME", 7, 3, 5, {2, 2, 2, 2}, 1},
      {{0, 0}, "SAME", 13, 1, 2, {0, 1, 0, 1}, 1},
      {{0, 0}, "SAME", 5, 2, 3, {1, 1, 1, 1}, 1},
      {{0, 0}, "SAME", 4, 1, 1, {0, 0, 0, 0}, 1},
      {{3, 4}, "VALID", 8, 1, 3, {0, 0, 0, 0}, 2},
      {{1, 2}, "EXPLICIT", 8, 1, 3, {1, 1, 2, 2}, 2},
      {{1, 2, 3, 4}, "EXPLICIT", 8, 1, 3, {1, 2, 3, 4}, 2},
  };
  for (const auto& c : cases) {
    std::vector<int> pads = c.paddings, dilations = {2, 2};
    qy::ops::resolve_padding(*op, &pads, &dilations, c.algorithm, {c.size, c.size},
                             {c.stride, c.stride}, {c.kernel, c.kernel});
    EXPECT_EQ(pads, c.want) << c.algorithm << " " << c.size << "/" << c.stride << "/" << c.kernel;
    EXPECT_EQ(dilations, (std::vector<int>{c.dilation_after, c.dilation_after}));
  }
}

// Refusals: one line naming the operator, status 255, before the reference
// run (these operators have no reference process: reaching the run would
// end with another line).
TEST(PaddleConverters, RefusalsComeBeforeAnyLayer) {
  const std::vector<int> two = {1, 1}, three = {1, 1, 1};
  const AttributeMap conv = {{"paddings", three},
                             {"strides", two},
                             {"dilations", two},
                             {"groups", 1},
                             {"padding_algorithm", std::string("EXPLICIT")}};
  const AttributeMap pool = {{"paddings", std::vector<int>{0, 0, 0, 0, 0}},
                             {"ksize", two},
                             {"strides", two},
                             {"global_pooling", false},
                             {"pooling_type", std::string("max")}};
  const struct {
    const char* type;
    VariableNameMap inputs, outputs;
    AttributeMap attrs;
    const char* says;
  } cases[] = {
      {"conv2d",
       {{"Input", {"x"}}, {"Filter", {"w"}}},
       {{"Output", {"y"}}},
       conv,
       "operator conv2d \\(y\\): \"paddings\" has 3 entries, not 2 or 4"},
      {"conv2d_transpose",
       {{"Input", {"x"}}, {"Filter", {"w"}}},
       {{"Output", {"y"}}},
       conv,
       "operator conv2d_transpose \\(y\\): \"paddings\" has 3 entries, not 2 or 4"},
      {"pool2d",
       {{"X", {"x"}}},
       {{"Out", {"y"}}},
       pool,
       "operator pool2d \\(y\\): \"paddings\" has 5 entries, not 2 or 4"},
      {"depthwise_conv2d",
       {{"Input", {"x"}}, {"Filter", {"w"}}},
       {{"Output", {"y"}}},
       {{"paddings", two}, {"data_format", std::string("NHWC")}},
       "operator depthwise_conv2d \\(y\\): data_format \"NHWC\" is not supported"},
      {"max_pool2d_with_index",
       {{"X", {"x"}}},
       {{"Out", {"y"}}, {"Mask", {"m"}}},
       {{"paddings", two}, {"data_format", std::string("NHWC")}},
       "operator max_pool2d_with_index \\(y\\): data_format \"NHWC\" is not supported"},
      {"batch_norm",
       {{"X", {"x"}}},
       {{"Y", {"y"}}},
       {{"data_layout", std::string("NHWC")}},
       "operator batch_norm \\(y\\): data_layout \"NHWC\" is not supported"},
      {"instance_norm",
       {{"X", {"x"}}},
       {{"Y", {"y"}}},
       {{"data_layout", std::string("NHWC")}},
       "operator instance_norm \\(y\\): data_layout \"NHWC\" is not supported"},
      {"temporal_shift",
       {{"X", {"x"}}},
       {{"Out", {"y"}}},
       {{"data_format", std::string("NHWC")}, {"seg_num", 2}, {"shift_ratio", 0.25f}},
       "operator temporal_shift \\(y\\): only NCHW format supported, data format: NHWC"},
      {"mul",
       {{"X", {"x"}}, {"Y", {"w"}}},
       {{"Out", {"y"}}},
       {{"x_num_col_dims", 1}, {"y_num_col_dims", 2}},
       "operator mul \\(y\\): y_num_col_dims 2 is not supported"},
      {"prelu",
       {{"X", {"x"}}, {"Alpha", {"a"}}},
       {{"Out", {"y"}}},
       {{"mode", std::string("element")}},
       "operator prelu \\(y\\): mode \"element\" is not supported"},
      {"pow",
       {{"X", {"x"}}, {"FactorTensor", {"f"}}},
       {{"Out", {"y"}}},
       {{"factor", 2.0f}},
       "input tensor of factor is not suported!"},
      {"flatten2",
       {{"X", {"x"}}},
       {{"Out", {"y"}}, {"XShape", {"s"}}},
       {{"axis", 5}},
       "operator flatten2 \\(y\\): error : #todo# flatten not support 5 or more dimensions!"},
      {"flatten",
       {{"X", {"x"}}},
       {{"Out", {"y"}}},
       {{"axis", -1}},
       "operator flatten \\(y\\): error : #todo# flatten not support 5 or more dimensions!"},
  };
  for (const auto& c : cases) {
    const std::unique_ptr<qy::pd::OperatorBase> op =
        std::make_unique<qy::pd::OperatorBase>(c.type, c.inputs, c.outputs, c.attrs, 1, nullptr);
    std::unique_ptr<qy::QYOp> converter(qy::getOp(op));
    ASSERT_NE(converter, nullptr) << c.type;
    qy::pd::Scope weights, run(&weights);
    converter->setScope(&weights, &run);
    std::unordered_set<std::string> names;
    EXPECT_EXIT(
        {
          fflush(stdout);
          dup2(2, 1);
          converter->addLayer(nullptr, names);
        },
        testing::ExitedWithCode(255), std::string("^") + c.says + "\n$")
        << c.type;
  }
}

}  // namespace
