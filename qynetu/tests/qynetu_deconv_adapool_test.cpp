// The Deconvolution and AdaptivePooling converters: the operations each road
// emits, the layers they refuse, and small 8-bit networks compiled for the
// QY7104X with every layer checked on the C model against the framework's
// fixed-point forward.
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../src/ops/conv_geometry.h"
#include "deconv_v2_builder.h"
#include "ir_builder.h"
#include "jfw/io.hpp"
#include "jfw/net.hpp"
#include "ops_elementwise.h"
#include "qynetu/base_op.h"
#include "qynetu/blob_tensor.h"
#include "qynetu/conv_test_params.h"
#include "qynetu/utils.h"
#include "qynetu_test_util.h"
#include "session.h"

namespace {

using ::testing::ExitedWithCode;

using qynetu_test::input_layer;
using qynetu_test::values;

// Exercises two converters by writing small nets as prototxt text, loading them in the framework
// and handing the layer after the input to its converter. Depending on the test, the outcome is
// read from the language's trace, from host results kept by tensor name, from the exit status and
// message of a child process, or from a checked compile. The language's mode, compiler handle and
// tensor numbering are shared by the whole process, so tests set the mode before converting, and
// conversions meant to end the process run inside death tests. Later tests cover generated test
// layers and the calibrated 8-bit form.
struct Deconv {
  int ic, oc, k, stride, pad, group;
  bool bias;
  bool asym;  // version 10: per-channel multipliers 2^20..2^21, shift 24
  int shift;  // right_shift_num of the symmetric weights
  // Raw text placed among the layer's own fields. A refusal row uses it to declare version 10
  // while asym stays false, which leaves out the per-channel multipliers.
  std::string extra;
  const char* bias_type = nullptr;  // INT16 (symmetric) or INT32 (version 10) when null
};

// The same arguments give the same text, since weights and bias come from the seed. Kernel, stride
// and pad apply to both spatial axes: a 5 x 5 input with kernel 3, stride 2 and pad 1 gives (5 -
// 1) * 2 - 2 + 3 = 9 per axis.
std::string deconv_layer(const std::string& name, const std::string& bottom, const Deconv& d,
                         uint32_t seed) {
  // Outputs per group form the second weight axis. The output count has to be a multiple of the
  // groups, as the integer division would drop a remainder; 6 outputs in 2 groups give 3.
  const int ocg = d.oc / d.group;
  std::ostringstream out;
  out << "layer { name: \"" << name << "\" type: \"Deconvolution\" bottom: \"" << bottom
      << "\" top: \"" << name << "\" " << (d.asym ? "version: VERSION_10 zero_point: -5 " : "")
      << d.extra << "\n  convolution_param { num_output: " << d.oc << " kernel_size: " << d.k
      << " stride: " << d.stride << " pad: " << d.pad << " group: " << d.group
      << " bias_term: " << (d.bias ? "true" : "false");
  if (d.asym) {
    // Multipliers rise by 37000 per channel and shifts alternate between 24 and 25, so applying
    // one channel's pair to another changes the result. Channel 5 has 1048576 + 185000 = 1233576
    // and shift 25.
    for (int c = 0; c < d.oc; ++c) out << " scale_per_channel: " << (1 << 20) + 37000 * c;
    for (int c = 0; c < d.oc; ++c) out << " shift_per_channel: " << 24 + c % 2;
  }
  // The number of values has to equal the product of the four dimensions: 4 inputs, 3 outputs per
  // group and a 3 x 3 kernel take 108. The weight zero point of 2 is written for version 10 alone.
  out << " }\n  blobs { shape { dim: " << d.ic << " dim: " << ocg << " dim: " << d.k
      << " dim: " << d.k << " } dtype: INT8 right_shift_num: " << d.shift
      << (d.asym ? " zero_point: 2" : "") << values(seed, d.ic * ocg * d.k * d.k, -128, 127)
      << " }\n";
  if (d.bias) {
    // An explicit bias type wins over the default of the road. The version-10 range of 20000
    // either way still fits 16 bits, which the rows that ask for an INT16 bias on that road depend
    // on.
    out << "  blobs { shape { dim: " << d.oc << " } dtype: "
        << (d.bias_type ? d.bias_type
            : d.asym    ? "INT32"
                        : "INT16")
        << values(seed + 5, d.oc, d.asym ? -20000 : -2000, d.asym ? 20000 : 2000) << " }\n";
  }
  out << "}\n";
  return out.str();
}

// A symmetric deconvolution layer of float weights and bias: the 8-bit
// values over 128.
std::string as_float(std::string layer) {
  // One erase per type is enough, as a symmetric layer with the default bias type has one INT8 and
  // one INT16 blob. With the type gone the blob is read as float.
  for (const char* type : {" dtype: INT8", " dtype: INT16"}) {
    const size_t at = layer.find(type);
    if (at != std::string::npos) layer.erase(at, strlen(type));
  }
  // After a replacement the search resumes at the same place and still moves on, because "data: "
  // does not contain "int32_data: ".
  for (size_t at = 0; (at = layer.find("int32_data: ", at)) != std::string::npos;) {
    size_t end = at + 12;
    // The substring is taken before stoi overwrites end with the number of characters it read. For
    // "int32_data: -64" that is 3, so 12 + 3 characters give way to "data: -0.500000".
    const int v = std::stoi(layer.substr(end), &end);
    layer.replace(at, 12 + end, "data: " + std::to_string(v / 128.0));
  }
  return layer;
}

// Carries both float scales, which the converter needs once the window is pooled in float. The row
// that tests missing scales therefore writes its layer by hand.
std::string adaptive_layer(const std::string& name, const std::string& bottom, int ph, int pw) {
  return "layer { name: \"" + name + "\" type: \"AdaptivePooling\" bottom: \"" + bottom +
         "\" top: \"" + name +
         "\" scaleconvertbacktofloat_input_mul: 0.05 scaleconvertbacktofloat_output_mul: 0.004"
         " adaptive_pooling_param { pooled_h: " +
         std::to_string(ph) + " pooled_w: " + std::to_string(pw) + " } }\n";
}

// Restores the language's automatic tensor numbering on leaving: tests run
// in one process (shards) keep the numbers they would have had alone.
struct KeepTensorNumbering {
  // Taken when the object is created and put back by the destructor, so the number is also
  // restored when a failed ASSERT returns early from the test.
  uint32_t saved = qylang::Tensor::id;
  ~KeepTensorNumbering() { qylang::Tensor::id = saved; }
};

// Ends inside the open quote of the bottom name: a net is closed by appending the name and then
// the quote, a space, the brace and a newline.
const char* kOut = "layer { name: \"out\" type: \"Output\" bottom: \"";
// A ReLU "r" after "up" (a second compared tensor).
const std::string kRelu = "layer { name: \"r\" type: \"ReLU\" bottom: \"up\" top: \"r\" }\n";

// The layer after "data" of a loaded 8-bit net, handed to its converter with
// the graph language emitting into a trace only.
struct Built {
  // Names of the emitted operations in the order of the trace; the rows compare the whole list.
  std::vector<std::string> entries;
  std::string trace;
};

// Returns void because the ASSERT macros need it, and hands its results over through the last
// argument. If an assertion fails here, the caller goes on with an empty Built and its own
// comparisons fail as well.
void build_one(const std::string& dir, const std::string& text, int deploy, Built* out) {
  ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", text));
  jfw::Jfw::set_mode(jfw::Jfw::INT8);
  jfw::Net<float> net(dir + "/net.prototxt", dir + "/net.int8jmodel", jfw::TEST, 0, nullptr);
  // Tracing starts before the converter is called, so the first tensor it makes is already
  // recorded.
  const std::string trace = qynetu_test::start_core_trace(dir, false);
  // The address serves as a non-null compiler handle. Being static, it stays valid after this
  // function returns, while the language may still hold it.
  static int dummy = 0;
  qylang::set_qycompiler(&dummy);
  qylang::set_mode(qylang::COMPUTE_CPU);
  qylang::set_mode(qylang::COMPILE_TPU);
  // Layer 0 is the Input layer, so index 1 is the layer under test. Its bottoms and tops are found
  // under the same index.
  auto op = qynetu::create_op(net.layers()[1]);
  ASSERT_NE(op, nullptr);
  const qynetu::Blobs& bottoms = net.bottom_vecs()[1];
  const qynetu::Blobs& tops = net.top_vecs()[1];
  EXPECT_EQ(deploy == 8 ? op->add_layer_fix8b(&dummy, bottoms, tops)
                        : op->add_layer_fp32(&dummy, bottoms, tops),
            0);
  out->entries = qynetu_test::traced_entries(trace);
  out->trace = qynetu_test::read_file(trace);
}

TEST(QynetuDeconvAdaptivePooling, EmittedOperations) {
  // The conversions below create tensors in this process, which advances the shared numbering.
  KeepTensorNumbering keep;
  const std::string dir = qynetu_test::scratch_dir("deconv_adapool_ops");
  struct Row {
    const char* label;
    std::string text;
    int deploy;
    // Compared in full and in order, so an additional or missing operation fails the row.
    std::vector<std::string> entries;
    // Fragments that have to occur somewhere in the trace; what surrounds them is not checked.
    std::vector<std::string> in_trace;
    // Lines that have to be logged exactly once during the conversion.
    std::vector<std::string> logs;
    std::vector<std::pair<std::string, int>> dtypes = {};  // tensor name, data type in the trace
  };
  // The text of a row fixes the road. Pooling 14 x 14 to 7 x 7 is a 2 x 2 window and stays one
  // 8-bit operation, while 64 x 64 to 2 x 2 has a 32 x 32 window and takes five: a conversion, a
  // scaling, the pooling, a scaling and a conversion. The bias rows differ in the blob type alone,
  // and the expected type number moves from 4 for INT16 to 6 for INT32.
  const std::vector<Row> rows = {
      {"deconvolution float32, groups 2, stride 2",
       input_layer(4, 5, 5) + deconv_layer("up", "data", {4, 6, 3, 2, 1, 2, true, false, 7, ""}, 3),
       32,
       {"add_deconv_layer_unified"},
       {"\"name\":\"up\",\"shape\":[1,6,9,9]", "\"name\":\"up@weight\",\"shape\":[4,3,3,3]"},
       {"qynetu: Deconvolution::add_layer_fp32(): layer-name=up"}},
      {"deconvolution symmetric",
       input_layer(3, 5, 5) + deconv_layer("up", "data", {3, 4, 3, 2, 1, 1, true, false, 7, ""}, 3),
       8,
       {"add_deconv_layer_unified"},
       {"\"name\":\"up\",\"shape\":[1,4,9,9]", "\"name\":\"up@bias\",\"shape\":[4]"},
       {"qynetu: Deconvolution::add_layer_fix8b(): layer-name=up", "version:0",
        "qynetu: Deconvolutionadd_layer_quant_symmetric"},
       {{"up@weight", 2}, {"up@bias", 4}, {"up", 2}}},
      // The symmetric bias keeps the blob's own type.
      {"deconvolution symmetric, INT32 bias",
       input_layer(3, 5, 5) +
           deconv_layer("up", "data", {3, 4, 3, 2, 1, 1, true, false, 7, "", "INT32"}, 3),
       8,
       {"add_deconv_layer_unified"},
       {},
       {},
       {{"up@bias", 6}}},
      {"deconvolution version 10, groups 2, 8 outputs",
       input_layer(8, 4, 4, "zero_point: 3") +
           deconv_layer("up", "data", {8, 8, 3, 1, 1, 2, true, true, 0, ""}, 9),
       8,
       {"add_int8_asym_quant_deconv_layer", "add_int32_requant_layer"},
       {"up_int32"},
       {"version:10", "qynetu: Deconvolutionadd_layer_quant_asymmetric"}},
      {"adaptive pooling 14x14 to 7x7 on the 8-bit data",
       input_layer(3, 14, 14) + adaptive_layer("ap", "data", 7, 7),
       8,
       {"add_pooling_layer_unified"},
       {"\"name\":\"ap\",\"shape\":[1,3,7,7]"},
       {"use default Average Adaptive Pooling",
        "qynetu: AdaptivePooling::add_layer_fix8b(): layer-name=ap"}},
      {"adaptive pooling 7x7 to 1x1, global",
       input_layer(3, 7, 7) + adaptive_layer("ap", "data", 1, 1),
       8,
       {"add_pooling_layer_unified"},
       {"\"name\":\"ap\",\"shape\":[1,3,1,1]"},
       {}},
      {"adaptive pooling 64x64 to 2x2 through float",
       input_layer(3, 64, 64) + adaptive_layer("ap", "data", 2, 2),
       8,
       {"add_dtype_convert_layer_v2", "add_const_binary_layer_unified", "add_pooling_layer_unified",
        "add_const_binary_layer_unified", "add_dtype_convert_layer_v2"},
       {"\"args\":[[1,3,2,2],", "\"ap\",0,2,0]"},
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // Created before the conversion and anew for each row, so the counts below cover this row's
    // lines.
    qynetu_test::LogCapture log;
    Built b;
    build_one(dir, "name: \"ops\"\n" + row.text, row.deploy, &b);
    EXPECT_EQ(b.entries, row.entries);
    for (const auto& t : row.in_trace) EXPECT_NE(b.trace.find(t), std::string::npos) << t;
    for (const auto& l : row.logs) EXPECT_EQ(log.count(l), 1) << l;
    for (const auto& d : row.dtypes) {
      // The closing quote and comma are part of the search, otherwise "up" would also be found as
      // the start of "up@weight" or "up@bias".
      const size_t at = b.trace.find("\"name\":\"" + d.first + "\",");
      ASSERT_NE(at, std::string::npos) << d.first;
      // Takes the first data type that follows the name, which relies on the trace writing a
      // tensor's name ahead of its type.
      const size_t t = b.trace.find("\"data_type\":", at);
      ASSERT_NE(t, std::string::npos) << d.first;
      // 12 is the length of the key with its quotes and colon; atoi then stops at the first
      // character that is not a digit.
      EXPECT_EQ(std::atoi(b.trace.c_str() + t + 12), d.second) << d.first;
    }
    // A failed check that is logged without ending the process still fails the row.
    for (const auto& line : log.with("Check failed")) ADD_FAILURE() << line;
  }
}

// Layers the converters refuse, each ending with one line that names it or
// the reason (the blobs are changed after the framework checked them).
TEST(QynetuDeconvAdaptivePooling, RefusedLayersEndWithOneLine) {
  const std::string dir = qynetu_test::scratch_dir("deconv_adapool_refusals");
  // Shared by the rows that spoil a blob: both texts load as they are, and the mismatch comes from
  // the reshape afterwards.
  const std::string sym =
      input_layer(3, 5, 5) + deconv_layer("up", "data", {3, 4, 3, 2, 1, 1, true, false, 7, ""}, 3);
  const std::string v10 =
      input_layer(3, 5, 5) + deconv_layer("up", "data", {3, 4, 3, 2, 1, 1, true, true, 0, ""}, 3);
  struct Row {
    const char* label;
    std::string text;
    int deploy;
    int blob;                // blob reshaped before the conversion, or -1
    std::vector<int> shape;  // its new shape
    // An exit status keeps eight bits, so a process that ends with -1 is seen as 255.
    int status;
    // A regular expression searched for in the child's standard error, which is why brackets and
    // parentheses are escaped.
    const char* line;
  };
  // The counts in the first message follow from the shapes: 4 * 4 * 3 * 3 = 144 weights against 1
  // * 3 * 5 * 5 = 75 inputs, where the first weight axis of 4 disagrees with the 3 input channels.
  // In the pooling rows 13 is no multiple of 7, and 64 / 2 gives the 32 x 32 window that needs
  // float scales.
  const std::vector<Row> rows = {
      {"deconvolution weights that do not fit the input",
       sym,
       8,
       0,
       {4, 4, 3, 3},
       255,
       "layer 'up' \\(Deconvolution\\): weight shape \\[4 4 3 3\\] \\(144\\) does not fit the "
       "input shape \\[1 3 5 5\\] \\(75\\)"},
      {"deconvolution bias of the wrong count",
       v10,
       8,
       1,
       {3},
       255,
       "layer 'up' \\(Deconvolution\\): bias of 3 values for 4 output channels"},
      {"float deconvolution bias of the wrong count",
       sym,
       32,
       1,
       {5},
       255,
       "layer 'up' \\(Deconvolution\\): bias of 5 values for 4 output channels"},
      {"version 10 without a multiplier per output channel",
       input_layer(3, 5, 5) +
           deconv_layer("up", "data", {3, 4, 3, 2, 1, 1, false, false, 0, "version: VERSION_10"},
                        3),
       8,
       -1,
       {},
       255,
       "layer 'up' \\(Deconvolution\\): 0 multipliers and 0 shifts for 4 output channels"},
      {"symmetric right shift above 31",
       input_layer(3, 5, 5) +
           deconv_layer("up", "data", {3, 4, 3, 2, 1, 1, true, false, 40, ""}, 3),
       8,
       -1,
       {},
       255,
       "layer 'up' \\(Deconvolution\\): right shift 40 outside 0..31"},
      {"adaptive pooling 13x13 to 7x7",
       input_layer(3, 13, 13) + adaptive_layer("ap", "data", 7, 7),
       8,
       -1,
       {},
       255,
       "AdaptivePooling such case need model to Verify"},
      {"adaptive pooling in float without its scales",
       input_layer(3, 64, 64) +
           "layer { name: \"ap\" type: \"AdaptivePooling\" bottom: \"data\" top: \"ap\" "
           "adaptive_pooling_param { pooled_h: 2 pooled_w: 2 } }\n",
       8,
       -1,
       {},
       255,
       "layer 'ap' \\(AdaptivePooling\\): a 32 x 32 window pools in float, which needs both "
       "float scales"},
      {"adaptive pooling as float32",
       input_layer(3, 14, 14) + adaptive_layer("ap", "data", 7, 7),
       32,
       -1,
       {},
       255,
       "Please override add_layer_fp32"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", "name: \"r\"\n" + row.text));
    // Loading, reshaping and converting all happen in the child, so neither the changed blob nor
    // the language's mode reaches the next row. The exit with 0 at the end turns an accepted layer
    // into a failure, since the rows expect 255.
    EXPECT_EXIT(
        {
          jfw::Jfw::set_mode(jfw::Jfw::INT8);
          jfw::Net<float> net(dir + "/net.prototxt", dir + "/net.int8jmodel", jfw::TEST, 0,
                              nullptr);
          if (row.blob >= 0) net.layers()[1]->blobs()[row.blob]->Reshape(row.shape);
          qynetu_test::start_core_trace(dir, false);
          static int dummy = 0;
          qylang::set_qycompiler(&dummy);
          qylang::set_mode(qylang::COMPUTE_CPU);
          qylang::set_mode(qylang::COMPILE_TPU);
          auto op = qynetu::create_op(net.layers()[1]);
          if (row.deploy == 8) {
            op->add_layer_fix8b(&dummy, net.bottom_vecs()[1], net.top_vecs()[1]);
          } else {
            op->add_layer_fp32(&dummy, net.bottom_vecs()[1], net.top_vecs()[1]);
          }
          exit(0);
        },
        ExitedWithCode(row.status), row.line);
  }
}

// The symmetric form has no 3-D deconvolution: a 5-axis bottom is refused
// before any tensor (the framework computes 2-D layers only, so the layer is
// made directly).
TEST(QynetuDeconvAdaptivePooling, SymmetricThreeDimensionalDeconvolutionIsRefused) {
  const std::string dir = qynetu_test::scratch_dir("deconv_sym_3d");
  jfw::LayerParameter p;
  // Three kernel values make the layer 3-D, with six pads for the leading and trailing sides. No
  // version and no blobs are given, so the refusal has to come from the rank of the input and not
  // from the weights.
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(
      "name: 'up3' type: 'Deconvolution' bottom: 'b' top: 't' convolution_param { num_output: 2 "
      "kernel_size: 2 kernel_size: 2 kernel_size: 2 stride: 1 stride: 1 stride: 1 dilation: 1 "
      "dilation: 1 dilation: 1 pad: 0 pad: 0 pad: 0 pad: 0 pad: 0 pad: 0 }",
      &p));
  auto layer = std::make_shared<jfw::DeconvolutionLayer<float>>(p);
  // The shapes fit each other: kernel 2 at stride 1 without pads turns 3 into 4 and 4 into 5. What
  // is left to refuse is the number of axes.
  jfw::Blob<float> bottom({1, 2, 3, 4, 4}), top({1, 2, 4, 5, 5});
  // No net fills in these blobs, so the names and 8-bit types are set by hand.
  bottom.set_blob_name("b");
  top.set_blob_name("t");
  bottom.set_blob_dtype(jfw::DTYPE_INT8);
  top.set_blob_dtype(jfw::DTYPE_INT8);
  // Started ahead of the death test so that the parent knows the path and can read it once the
  // child has ended.
  const std::string trace = qynetu_test::start_core_trace(dir, false);
  EXPECT_EXIT(
      {
        static int dummy = 0;
        qylang::set_qycompiler(&dummy);
        qylang::set_mode(qylang::COMPILE_TPU);
        qynetu::create_op(layer)->add_layer_fix8b(&dummy, {&bottom}, {&top});
        exit(0);
      },
      ExitedWithCode(255),
      "layer 'up3' \\(Deconvolution\\): the symmetric 8-bit form takes a 4-axis input, not "
      "\\[1 2 3 4 4\\]");
  EXPECT_TRUE(qynetu_test::traced_entries(trace).empty());
}

// The float deconvolution takes one bottom: a second one ends the process
// with status -1 after one line on standard output, before any tensor.
TEST(QynetuDeconvAdaptivePooling, FloatDeconvolutionWithTwoBottomsStops) {
  const std::string dir = qynetu_test::scratch_dir("deconv_two_bottoms");
  ASSERT_TRUE(qynetu_test::write_jmodel(
      dir, "net",
      "name: \"r\"\n" + input_layer(3, 5, 5) +
          deconv_layer("up", "data", {3, 4, 3, 2, 1, 1, true, false, 7, ""}, 3)));
  // The parent needs the path after the child has gone, to see that nothing was emitted.
  const std::string trace = qynetu_test::start_core_trace(dir, false);
  // The first bottom is pushed again into a copy of the list. Its shape and type are therefore
  // valid and the count alone is wrong, while the net's own list stays as it was.
  EXPECT_EXIT(
      {
        jfw::Jfw::set_mode(jfw::Jfw::INT8);
        jfw::Net<float> net(dir + "/net.prototxt", dir + "/net.int8jmodel", jfw::TEST, 0, nullptr);
        static int dummy = 0;
        qylang::set_qycompiler(&dummy);
        qylang::set_mode(qylang::COMPILE_TPU);
        qynetu::Blobs two = net.bottom_vecs()[1];
        two.push_back(two[0]);
        // Standard output into the death test's captured stream.
        dup2(2, 1);
        qynetu::create_op(net.layers()[1])->add_layer_fp32(&dummy, two, net.top_vecs()[1]);
        exit(0);
      },
      ExitedWithCode(255), "Cannot support bottom_size > 1");
  EXPECT_TRUE(qynetu_test::traced_entries(trace).empty());
}

TEST(QynetuDeconvAdaptivePooling, SmallNetworksCompileWithTheResultCheck) {
  // The third member of a case names the converter's road. Pooling 64 x 64 to 1 x 1 uses one
  // window over the whole plane and compiles, unlike the 2 x 2 result in BackendStops. The last
  // net chains two poolings, 14 to 7 and 7 to 1, so the second reads the first one's 8-bit result.
  const std::vector<qynetu_test::NetCase> cases = {
      {"deconv_v10_groups",
       "name: \"d1\"\n" + input_layer(4, 5, 5, "zero_point: 3") +
           deconv_layer("up", "data", {4, 6, 3, 2, 1, 2, true, true, 0, ""}, 13) + kOut +
           "up\" }\n",
       {"qynetu: Deconvolutionadd_layer_quant_asymmetric"}},
      // A 16-bit bias on the version-10 road (as the unit-test layers carry)
      // reaches the chip as its own values in 32 bits.
      {"deconv_v10_int16_bias",
       "name: \"d2\"\n" + input_layer(3, 5, 5, "zero_point: -2") +
           deconv_layer("up", "data", {3, 5, 2, 3, 0, 1, true, true, 0, "", "INT16"}, 21) + kOut +
           "up\" }\n",
       {"qynetu: Deconvolutionadd_layer_quant_asymmetric"}},
      {"adaptive_pool_global_through_float",
       "name: \"a1\"\n" + input_layer(3, 64, 64) + adaptive_layer("ap1", "data", 1, 1) + kOut +
           "ap1\" }\n",
       {"qynetu: AdaptivePooling::add_layer_fix8b(): layer-name=ap1"}},
      {"adaptive_pool_direct",
       "name: \"a2\"\n" + input_layer(3, 14, 14) + adaptive_layer("ap1", "data", 7, 7) +
           adaptive_layer("ap2", "ap1", 1, 1) + kOut + "ap2\" }\n",
       {"qynetu: AdaptivePooling::add_layer_fix8b(): layer-name=ap2"}},
  };
  for (const auto& c : cases) qynetu_test::compile_checked(c);
  // One-layer symmetric nets, the deconvolution the one compared tensor: the
  // chip shifts the sum right rounding halves up, and so do the framework
  // and the language's host values.
  const std::vector<qynetu_test::NetCase> symmetric = {
      {"deconv_symmetric_bias",
       "name: \"d3\"\n" + input_layer(3, 5, 5) +
           deconv_layer("up", "data", {3, 4, 3, 2, 1, 1, true, false, 8, ""}, 17) + kOut +
           "up\" }\n",
       {"qynetu: Deconvolutionadd_layer_quant_symmetric"}},
      {"deconv_symmetric_k4_s2_shift9",
       "name: \"d4\"\n" + input_layer(4, 6, 6) +
           deconv_layer("up", "data", {4, 3, 4, 2, 0, 1, false, false, 9, ""}, 29) + kOut +
           "up\" }\n",
       {"qynetu: Deconvolutionadd_layer_quant_symmetric"}},
  };
  // A scratch directory per case keeps the models and traces apart.
  for (const auto& c : symmetric) {
    const std::string dir = qynetu_test::scratch_dir(std::string("layers_") + c.name);
    ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", c.text));
    qynetu_test::start_core_trace(dir, true);
    // The helper ends the process itself, hence the death test. The empty pattern matches whatever
    // the child prints, so the exit status decides.
    EXPECT_EXIT(qynetu_test::compile_checked_and_exit(dir, c.entries, 1), ExitedWithCode(0), "")
        << c.name;
  }
}

// The host results of the emitted operations equal the framework's forward
// (which the int64 numpy model and PyTorch check): every road built in the
// language's BOTH mode keeps each operation's host result by name. The
// version-10 road switches the language to compiling only, so its two
// operations are run on the host from the converter's own records.
TEST(QynetuDeconvAdaptivePooling, HostResultsOfTheEmittedOperationsEqualTheFramework) {
  KeepTensorNumbering keep;
  const std::string dir = qynetu_test::scratch_dir("deconv_adapool_host");
  // Read once per process: a run that asked for it in BOTH mode before
  // without it would keep no host results.
  setenv("QYLANG_DEBUG_MIDDLE_TENSORS", "1", 1);
  struct Row {
    const char* label;
    std::string text;
    int deploy;  // 8, 32 (a float net), or 10 (run from the records)
  };
  const std::string float_input =
      "layer { name: \"data\" type: \"Input\" top: \"data\" input_param { shape { dim: 1 dim: 4 "
      "dim: 5 dim: 5 } } }\n";
  const std::string float_deconv =
      as_float(deconv_layer("up", "data", {4, 6, 3, 2, 1, 2, true, false, 0, ""}, 3));
  // The layer under test is called "up" in all of these rows, the poolings included, because the
  // host result is looked up by that name further down.
  const std::vector<Row> rows = {
      {"float deconvolution, groups 2, stride 2", float_input + float_deconv, 32},
      {"symmetric deconvolution",
       input_layer(3, 5, 5) +
           deconv_layer("up", "data", {3, 4, 3, 2, 1, 1, true, false, 8, ""}, 17),
       8},
      {"version-10 deconvolution, groups 2",
       input_layer(4, 5, 5, "zero_point: 3") +
           deconv_layer("up", "data", {4, 6, 3, 2, 1, 2, true, true, 0, ""}, 13),
       10},
      {"version-10 deconvolution, 16-bit bias",
       input_layer(3, 5, 5, "zero_point: -2") +
           deconv_layer("up", "data", {3, 5, 2, 3, 0, 1, true, true, 0, "", "INT16"}, 21),
       10},
      {"adaptive pooling 14x14 to 7x7", input_layer(3, 14, 14) + adaptive_layer("up", "data", 7, 7),
       8},
      {"adaptive pooling 7x7 to 1x1", input_layer(3, 7, 7) + adaptive_layer("up", "data", 1, 1), 8},
      {"adaptive pooling 64x64 to 2x2 through float",
       input_layer(3, 64, 64) + adaptive_layer("up", "data", 2, 2), 8},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", "name: \"h\"\n" + row.text));
    // Decides how the framework computes its reference: a net of float weights runs in CPU mode,
    // the others in INT8 mode.
    jfw::Jfw::set_mode(row.deploy == 32 ? jfw::Jfw::CPU : jfw::Jfw::INT8);
    jfw::Net<float> net(dir + "/net.prototxt", dir + "/net.int8jmodel", jfw::TEST, 0, nullptr);
    jfw::Blob<float>* in = net.input_blobs()[0];
    // Reset for each row, so a row's input does not depend on the rows before it.
    uint32_t seed = 99;
    for (int64_t i = 0; i < in->count(); ++i) {
      // A linear congruential step; unsigned arithmetic wraps modulo 2^32, which is well defined.
      seed = seed * 1664525u + 1013904223u;
      if (row.deploy == 32) {
        // The remainder lies in 0..2000, so the input covers -1 to 1 in steps of 0.001: 500
        // becomes -0.5.
        in->mutable_cpu_data<float>()[i] = static_cast<float>((seed >> 8) % 2001) / 1000.0f - 1.0f;
      } else {
        // Uses the top byte, as the low bits of such a generator repeat after short periods. A
        // byte of 200 becomes -56, so the whole signed range can occur.
        in->mutable_cpu_data<int8_t>()[i] = static_cast<int8_t>(seed >> 24);
      }
    }
    // Runs ahead of the conversion: the top blob then holds the reference values for the
    // comparison at the end of the row.
    net.Forward();
    const jfw::Blob<float>* top = net.top_vecs()[1][0];
    qynetu_test::start_core_trace(dir, false);
    static int dummy = 0;
    qylang::set_qycompiler(&dummy);
    // Results are kept by name and the previous row's was also called "up"; without this the old
    // one could be taken for the new.
    qylang::IRBuilder::clear_ref_data();
    std::vector<char> host;
    if (row.deploy == 10) {
      qylang::set_mode(qylang::COMPUTE_CPU);
      // A cast to a reference throws if the layer is of another class, so nothing below has to
      // test for null.
      auto& layer = dynamic_cast<jfw::DeconvolutionLayer<float>&>(*net.layers()[1]);
      qylang::Tensor input, weight, bias;
      std::vector<qylang::Tensor*> inputs;
      // The operand tensors are locals passed on by pointer through the list, so they have to live
      // until the deconvolution has run.
      qynetu::asymmetric_operands(layer, in, &input, &weight, &bias, &inputs);
      // Takes the sums in 32 bits before requantisation. The next operation scales them per output
      // channel into the 8-bit result.
      qylang::Tensor acc("acc", qylang::INT32);
      qylang::deconv_v2(inputs, acc, qynetu::asymmetric_2d_record(layer, *in));
      qylang::Tensor out = qynetu::ToQylangTensor(top, false, false, false);
      qylang::requant_int32(acc, out, qynetu::per_channel_requant(layer, top->shape(1)), 2);
      // Copied out as raw bytes, since the output tensor ends with this block while the comparison
      // comes after it.
      const char* d = static_cast<const char*>(out.get_memdata()->data());
      host.assign(d, d + out.count() * qylang::Tensor::get_dtype_size(out.get_dtype()));
    } else {
      qylang::set_mode(qylang::BOTH);
      auto op = qynetu::create_op(net.layers()[1]);
      ASSERT_NE(op, nullptr);
      if (row.deploy == 32) {
        op->add_layer_fp32(&dummy, net.bottom_vecs()[1], net.top_vecs()[1]);
      } else {
        op->add_layer_fix8b(&dummy, net.bottom_vecs()[1], net.top_vecs()[1]);
      }
      // Tested before the lookup, because indexing a map with a missing key would insert an empty
      // entry.
      ASSERT_EQ(qylang::IRBuilder::ref_data.count("up"), 1u);
      host = qylang::IRBuilder::ref_data["up"];
    }
    // Leaves compile mode set for what follows, whichever of the two branches ran.
    qylang::set_mode(qylang::COMPILE_TPU);
    const size_t width = row.deploy == 32 ? 4 : 1;
    // Sizes are compared in bytes, four per float and one per 8-bit value. The loop below reads by
    // index and depends on this check.
    ASSERT_EQ(host.size(), static_cast<size_t>(top->count()) * width);
    for (int64_t i = 0; i < top->count(); ++i) {
      if (row.deploy == 32) {
        float h = 0;
        // memcpy reads a float out of a character buffer without assumptions about alignment or
        // aliasing.
        std::memcpy(&h, host.data() + 4 * i, 4);
        const float want = top->cpu_data<float>()[i];
        // The tolerance is relative above magnitude 1 and absolute below: a value of 5 may differ
        // by 0.00005, a value of 0.2 by 0.00001.
        ASSERT_NEAR(h, want, 1e-5 * std::max(1.0f, std::fabs(want))) << i;
      } else {
        // Whether plain char is signed depends on the platform, so it is cast to int8_t first. The
        // 8-bit roads have to match exactly.
        ASSERT_EQ(static_cast<int>(static_cast<int8_t>(host[i])), top->cpu_data<int8_t>()[i]) << i;
      }
    }
  }
}

// Known stops of the QY7104X backend, asserted so that a change shows.
TEST(QynetuDeconvAdaptivePooling, BackendStops) {
  struct Row {
    const char* label;
    std::string text;
    int status;
    const char* line;
  };
  // 64 / 2 gives a 32 x 32 window at stride 32, beyond the limit of 15 quoted in the message. The
  // pattern accepts any layer name without a space or colon.
  const std::vector<Row> rows = {
      // Float pooling with a stride above 15 that is not a whole-plane window:
      // refused naming the layer (the backend's assertion, status 233, before).
      {"adaptive pooling 64x64 to 2x2",
       "name: \"s1\"\n" + input_layer(3, 64, 64) + adaptive_layer("ap1", "data", 2, 2) + kOut +
           "ap1\" }\n",
       255,
       "layer_id=2 type=QYNET_POOL name=[^ :]+: a float pooling window 32x32 at stride 32x32 has "
       "no QY7104X kernel; the chip's float pooling takes strides up to 15"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string dir = qynetu_test::scratch_dir(std::string("stop_") + row.label);
    ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", row.text));
    qynetu_test::start_core_trace(dir, true);
    // The child runs the whole compile and ends there, so the parent can go on to compare the
    // status and message.
    EXPECT_EXIT(qynetu_test::compile_qy7104x_and_exit(dir, dir + "/net.prototxt",
                                                      dir + "/net.int8jmodel", "", dir + "/out"),
                ExitedWithCode(row.status), row.line);
  }
}

// A ReLU of a signed 8-bit top after a symmetric deconvolution stays a layer
// of its own (merged, the deconvolution's kernel wanted an unsigned top:
// "!SIGN(output_dtype)" failed, status 233); the compile passes its check
// against the framework's forward.
TEST(QynetuDeconvAdaptivePooling, SymmetricDeconvolutionThenASignedReluPassesTheCheck) {
  const std::string dir = qynetu_test::scratch_dir("deconv_signed_relu");
  // The deconvolution has the parameters and seed of the case deconv_symmetric_bias above, so the
  // ReLU behind it is what this net adds.
  ASSERT_TRUE(qynetu_test::write_jmodel(
      dir, "net",
      "name: \"s2\"\n" + input_layer(3, 5, 5) +
          deconv_layer("up", "data", {3, 4, 3, 2, 1, 1, true, false, 8, ""}, 17) + kRelu + kOut +
          "r\" }\n"));
  qynetu_test::start_core_trace(dir, true);
  EXPECT_EXIT(qynetu_test::compile_checked_and_exit(dir, {}, 1), ExitedWithCode(0), "");
}

}  // namespace

namespace {

// The deconvolution's generated test layers over many seeds: names, the
// random geometry the framework accepts, the version-10 requantisation of
// multiplier 1 and shift 9, and the one-line summary.
TEST(QynetuDeconvAdaptivePooling, DeconvolutionTestLayers) {
  // Created from the type name without a layer, as generating test layers needs none.
  auto op = qynetu::create_op_by_name("Deconvolution");
  ASSERT_NE(op, nullptr);
  // A fixed seed makes the sequence of rand repeatable from run to run.
  srand(21);
  // -1 marks that there is no earlier round to compare with. The counter's first value is not
  // assumed, since it belongs to the process and not to this test.
  int last = -1;
  bool saw_3d = false, saw_2d = false, saw_bias = false;
  const std::string dir = qynetu_test::scratch_dir("deconv_test_layers");
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    jfw::LayerParameter lp;
    std::vector<std::vector<int>> shapes;
    std::vector<jfw::blob_data_type> dtypes;
    std::vector<jfw::blob_type> types;
    std::vector<std::shared_ptr<float>> data;
    // Empty lists and null names leave the choice to the generator, which fills in the shapes,
    // types and data checked below.
    op->gen_test_layer_param(lp, shapes, dtypes, types, data, nullptr, nullptr, nullptr, true);
    // One counter for bottoms and tops, going on across calls.
    const int b = std::stoi(lp.bottom(0).substr(std::string("Deconvolution_input_").size()));
    EXPECT_EQ(lp.top(0), "Deconvolution_output_" + std::to_string(b + 1));
    if (last >= 0) {
      EXPECT_EQ(b, last + 1);
    }
    last = b + 1;
    EXPECT_EQ(lp.name(), lp.top(0));
    EXPECT_EQ(lp.type(), "Deconvolution");
    EXPECT_EQ(lp.phase(), jfw::TEST);
    ASSERT_EQ(shapes.size(), 1u);
    const std::vector<int>& s = shapes[0];
    // Batch and channels are not spatial, so rank 4 means 2-D and rank 5 means 3-D.
    const int axes = static_cast<int>(s.size()) - 2;
    ASSERT_TRUE(axes == 2 || axes == 3);
    (axes == 3 ? saw_3d : saw_2d) = true;
    EXPECT_TRUE(dtypes[0] == jfw::DTYPE_INT8 || dtypes[0] == jfw::DTYPE_UINT8);
    EXPECT_EQ(types, std::vector<jfw::blob_type>{jfw::BLOB_NEURON});
    ASSERT_EQ(data.size(), 1u);
    // One entry per bottom, left null: the generator supplies no input values.
    EXPECT_EQ(data[0], nullptr);
    const jfw::ConvolutionParameter& p = lp.convolution_param();
    ASSERT_EQ(p.kernel_size_size(), axes);
    ASSERT_EQ(p.pad_size(), 2 * axes);
    // Leading pads for all axes come first, then the trailing ones, so the remainder finds the
    // axis. In 2-D, pad 2 is the trailing pad of axis 0 and is held against kernel size 0.
    for (int a = 0; a < 2 * axes; ++a) EXPECT_LT(p.pad(a), p.kernel_size(a % axes));
    const int o = static_cast<int>(p.num_output());
    EXPECT_EQ(lp.version(), jfw::LayerParameter::VERSION_10);
    EXPECT_EQ(std::vector<int>(p.shift_per_channel().begin(), p.shift_per_channel().end()),
              std::vector<int>(o, 9));
    EXPECT_EQ(std::vector<int>(p.scale_per_channel().begin(), p.scale_per_channel().end()),
              std::vector<int>(o, 1));
    ASSERT_EQ(lp.blobs_size(), p.bias_term() ? 2 : 1);
    // Weights are stored inputs first; the full output count on the second axis means these layers
    // have a single group.
    std::vector<int> w{s[1], o};
    for (int a = 0; a < axes; ++a) w.push_back(static_cast<int>(p.kernel_size(a)));
    EXPECT_EQ(std::vector<int>(lp.blobs(0).shape().dim().begin(), lp.blobs(0).shape().dim().end()),
              w);
    EXPECT_EQ(lp.blobs(0).dtype(), jfw::BlobProto::INT8);
    EXPECT_GE(lp.blobs(0).right_shift_num(), 0);
    EXPECT_LT(lp.blobs(0).right_shift_num(), 32);
    if (p.bias_term()) {
      saw_bias = true;
      EXPECT_EQ(lp.blobs(1).dtype(), jfw::BlobProto::INT16);
      EXPECT_EQ(lp.blobs(1).int32_data_size(), o);
    }
    const std::string info = op->layer_param_brief_info(lp, shapes, dtypes, types);
    // rfind with position 0 tests for a prefix without searching the rest of the string.
    EXPECT_EQ(info.rfind("; input: [", 0), 0u) << info;
    // The model is loaded for 2-D layers of rounds 0 to 12; the later rounds check the parameters
    // alone.
    if (axes == 3 || round > 12) continue;
    // A 2-D layer loads into the framework and runs its 8-bit forward; its
    // output shape is the one the summary gives.
    jfw::NetParameter net_param;
    net_param.set_name("ut");
    jfw::LayerParameter* input = net_param.add_layer();
    input->set_name("in");
    input->set_type("Input");
    // The framework links layers by blob name, so the Input layer's top has to carry the name the
    // generator gave to the bottom.
    input->add_top(lp.bottom(0));
    jfw::BlobShape* shape = input->mutable_input_param()->add_shape();
    for (int d : s) shape->add_dim(d);
    // The cast relies on both enumerations giving the 8-bit types the same numbers.
    input->mutable_input_param()->add_dtype(static_cast<jfw::BlobProto::Dtype>(dtypes[0]));
    *net_param.add_layer() = lp;
    std::string text;
    ASSERT_TRUE(google::protobuf::TextFormat::PrintToString(net_param, &text));
    ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", text));
    jfw::Jfw::set_mode(jfw::Jfw::INT8);
    jfw::Net<float> net(dir + "/net.prototxt", dir + "/net.int8jmodel", jfw::TEST, 0, nullptr);
    net.Forward();
    // 10 is the length of "; output: ". The output is the last item of the summary, so the rest of
    // the string is the shape.
    EXPECT_EQ(info.substr(info.find("; output: ") + 10),
              qynetu::get_shape_string(net.top_vecs()[1][0]->shape(), "[", "]"))
        << info;
  }
  // Guards the checks inside the conditions above: without a 2-D, a 3-D and a bias case among the
  // rounds they would pass unexercised. Another seed or another order of draws can change which
  // forms occur.
  EXPECT_TRUE(saw_2d && saw_3d && saw_bias);

  // Requests: the rank decides 2-D or 3-D, names are taken as given.
  for (const std::vector<int>& shape :
       {std::vector<int>{1, 2, 3, 4, 5}, std::vector<int>{1, 2, 6, 7}}) {
    for (int round = 0; round < 6; ++round) {
      jfw::LayerParameter lp;
      std::vector<std::vector<int>> shapes{shape};
      std::vector<jfw::blob_data_type> dtypes{jfw::DTYPE_UINT8};
      std::vector<jfw::blob_type> types;
      std::vector<std::shared_ptr<float>> data;
      const std::string name = "L";
      const std::vector<std::string> bottoms{"b"}, tops{"t"};
      op->gen_test_layer_param(lp, shapes, dtypes, types, data, &name, &bottoms, &tops, false);
      // A shape of rank 5 asks for three kernel values, one of rank 4 for two.
      EXPECT_EQ(lp.convolution_param().kernel_size_size(), static_cast<int>(shape.size()) - 2);
      // Joining the three names checks them in one comparison: "L", "b" and "t".
      EXPECT_EQ(lp.name() + lp.bottom(0) + lp.top(0), "Lbt");
      EXPECT_EQ(shapes.size(), 1u);
      EXPECT_EQ(dtypes, std::vector<jfw::blob_data_type>{jfw::DTYPE_UINT8});
    }
  }

  // The summary of a known layer.
  jfw::LayerParameter lp;
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(
      "convolution_param { num_output: 4 kernel_size: 3 kernel_size: 3 stride: 2 stride: 2 "
      "dilation: 1 dilation: 1 pad: 1 pad: 1 pad: 1 pad: 0 bias_term: true } "
      "blobs { shape { dim: 3 dim: 4 dim: 3 dim: 3 } }",
      &lp));
  // The pads are top 1, left 1, bottom 1 and right 0, which makes the output uneven: height (5 -
  // 1) * 2 + 3 - 2 = 9, width (5 - 1) * 2 + 3 - 1 = 10. The layer has no bias blob, so the I16 in
  // the text does not come from one.
  EXPECT_EQ(op->layer_param_brief_info(lp, {{1, 3, 5, 5}}, {jfw::DTYPE_INT8}, {jfw::BLOB_NEURON}),
            "; input: [1,3,5,5],i8; weight: [3,4,3,3],I8; bias_term=1,I16; output: [1,4,9,10]");
}

// Requests the generator refuses, each with its line.
TEST(QynetuDeconvAdaptivePooling, DeconvolutionTestLayerRefusals) {
  auto op = qynetu::create_op_by_name("Deconvolution");
  ASSERT_NE(op, nullptr);
  struct Row {
    std::vector<std::vector<int>> shapes;
    std::vector<jfw::blob_data_type> dtypes;
    std::vector<jfw::blob_type> types;
    bool with_data;
    // When empty, a null pointer is passed and the generator picks the name itself.
    std::vector<std::string> bottoms;
    const char* line;
  };
  // Each row spoils one argument and leaves the others empty, so the expected line can be traced
  // to that argument.
  const std::vector<Row> rows = {
      {{{1, 2, 3}}, {}, {}, false, {}, "Currently only support bottom of rank 4 or 5"},
      {{},
       {jfw::DTYPE_INT16},
       {},
       false,
       {},
       "Check failed: bottom_dtypes\\[0\\] == jfw::DTYPE_INT8"},
      {{},
       {},
       {jfw::BLOB_UNKNOWN},
       false,
       {},
       "Check failed: bottom_types\\[0\\] == jfw::BLOB_NEURON"},
      {{}, {}, {}, true, {}, "Check failed: bottom_data.empty\\(\\)"},
      {{}, {}, {}, false, {"a", "b"}, "Check failed: bottom_names->size\\(\\) == 1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    // The row is const and the generator takes its lists by reference, so the child works on
    // copies. The array deleter is needed because a shared_ptr to float would otherwise use plain
    // delete on memory from new[].
    EXPECT_EXIT(
        {
          jfw::LayerParameter lp;
          auto shapes = row.shapes;
          auto dtypes = row.dtypes;
          auto types = row.types;
          std::vector<std::shared_ptr<float>> data;
          if (row.with_data) data.emplace_back(new float[4], std::default_delete<float[]>());
          op->gen_test_layer_param(lp, shapes, dtypes, types, data, nullptr,
                                   row.bottoms.empty() ? nullptr : &row.bottoms, nullptr, true);
          exit(0);
        },
        ExitedWithCode(255), row.line);
  }
}

// The helpers of generated test layers: the convolution output shape by
// hand, a 1x1 input's parameters, and the stored blob values.
TEST(QynetuDeconvAdaptivePooling, ConvolutionTestLayerHelpers) {
  struct Row {
    std::vector<int> in;
    std::string param;
    std::vector<int> out;
  };
  // Each axis gives (input + both pads - extent) / stride + 1, rounded down before the 1 is added.
  // In the second row the height is (9 + 3 - 5) / 2 + 1 = 4 and the width (10 + 1 - 3) / 3 + 1 =
  // 3; in both the division leaves a remainder.
  const std::vector<Row> rows = {
      {{1, 1, 8, 8},
       "num_output: 16 kernel_size: 3 kernel_size: 3 stride: 1 stride: 1 dilation: 1 "
       "dilation: 1 pad: 0 pad: 0 pad: 0 pad: 0",
       {1, 16, 6, 6}},
      // Dilated 3x2 kernel (extent 5x3), strides 2 and 3, uneven pads.
      {{2, 3, 9, 10},
       "num_output: 5 kernel_size: 3 kernel_size: 2 stride: 2 stride: 3 dilation: 2 "
       "dilation: 2 pad: 1 pad: 0 pad: 2 pad: 1",
       {2, 5, 4, 3}},
      {{1, 2, 4, 6, 8},
       "num_output: 3 kernel_size: 2 kernel_size: 3 kernel_size: 4 stride: 1 "
       "stride: 2 stride: 3 dilation: 1 dilation: 1 dilation: 1 pad: 1 pad: 0 "
       "pad: 0 pad: 0 pad: 1 pad: 2",
       {1, 3, 4, 3, 3}},
  };
  for (const Row& row : rows) {
    jfw::ConvolutionParameter p;
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(row.param, &p));
    EXPECT_EQ(qynetu::get_conv_output_shape(&p, row.in), row.out) << row.param;
  }
  // An input of one element per axis is the smallest case for the random choice. Kernel, stride
  // and pads all have to come out trivial, in 2-D and in 3-D.
  for (bool is_3d : {false, true}) {
    jfw::ConvolutionParameter p;
    const std::vector<int> in =
        is_3d ? std::vector<int>{1, 4, 1, 1, 1} : std::vector<int>{1, 4, 1, 1};
    qynetu::gen_random_conv_parameter(&p, in, is_3d, true);
    for (int a = 0; a < p.kernel_size_size(); ++a) {
      EXPECT_EQ(p.kernel_size(a), 1u);
      EXPECT_EQ(p.stride(a), 1u);
    }
    for (uint32_t pad : p.pad()) EXPECT_EQ(pad, 0u);
    EXPECT_EQ(p.rshift_per_layer().size(), p.num_output());
    // Counts the blobs of the layer: the weights, plus the bias if there is one.
    EXPECT_EQ(p.num_coeff(), p.bias_term() ? 2 : 1);
  }
  jfw::LayerParameter lp;
  // The byte 0xC8 is 200 as well, so the first two blobs differ by their type alone: read as
  // unsigned it is stored as 200, read as signed as 200 - 256 = -56.
  uint8_t u8 = 200, i8 = 0xC8;
  uint32_t u32 = 4294967295u;
  qynetu::append_one_blob_to_a_layer(lp, {1}, jfw::DTYPE_UINT8, 3, &u8);
  qynetu::append_one_blob_to_a_layer(lp, {1}, jfw::DTYPE_INT8, 0, &i8);
  // An empty shape stands for a single value. The largest 32-bit unsigned number is stored in a
  // signed field and reads back as -1.
  qynetu::append_one_blob_to_a_layer(lp, {}, jfw::DTYPE_UINT32, 0, &u32);
  ASSERT_EQ(lp.blobs_size(), 3);
  EXPECT_EQ(lp.blobs(0).int32_data(0), 200);
  EXPECT_EQ(lp.blobs(0).right_shift_num(), 3);
  EXPECT_EQ(lp.blobs(1).int32_data(0), -56);
  EXPECT_EQ(lp.blobs(2).int32_data_size(), 1);
  EXPECT_EQ(lp.blobs(2).int32_data(0), -1);
  // The data pointer is null, so the type has to be refused before any value is read.
  EXPECT_EXIT(qynetu::append_one_blob_to_a_layer(lp, {2}, jfw::DTYPE_FP16, 0, nullptr),
              ExitedWithCode(255), "unsupported data type: 1");
}

// The calibration's symmetric form of a deconvolution: 8-bit weights and a
// 16-bit bias at the accumulator's scale with the largest right shift that
// holds both, an unsigned top when a ReLU follows (the core computes the
// ReLU with it); the calibrated model follows the float one and compiles
// for the QY7104X with the check.
TEST(QynetuDeconvAdaptivePooling, CalibratedDeconvolutionIsEightBit) {
  const std::string dir = qynetu_test::scratch_dir("deconv_calibrated");
  const std::string float_input =
      "layer { name: \"data\" type: \"Input\" top: \"data\" input_param { shape { dim: 1 dim: 4 "
      "dim: 6 dim: 6 } } }\n";
  // The 8-bit text is turned into a float layer first, since calibration starts from a float net.
  // The ReLU behind it is what leads to the unsigned top.
  const std::string text =
      "name: \"c\"\n" + float_input +
      as_float(deconv_layer("up", "data", {4, 3, 4, 2, 1, 1, true, false, 0, ""}, 41)) + kRelu +
      kOut + "r\" }\n";
  ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", text));
  ASSERT_EQ(qynetu_test::calibrate_net_by_max(dir, 2), 0);
  jfw::NetParameter float_binary;
  ASSERT_TRUE(jfw::ReadProtoFromBinaryFile(dir + "/net.fp32jmodel", &float_binary));
  jfw::NetParameter text8, binary8;
  ASSERT_TRUE(jfw::ReadProtoFromTextFile(dir + "/net_int8.prototxt", &text8));
  ASSERT_TRUE(jfw::ReadProtoFromBinaryFile(dir + "/net.int8jmodel", &binary8));
  // Attributes such as scales and flags are read from the text file, weights and bias from the
  // binary one; both describe the layer at index 1.
  const jfw::LayerParameter& t = text8.layer(1);
  const jfw::LayerParameter& b = binary8.layer(1);
  ASSERT_EQ(t.name(), "up");
  EXPECT_FALSE(t.forward_with_float());
  EXPECT_TRUE(t.followedbyrelu());
  ASSERT_EQ(b.blobs_size(), 2);
  const jfw::BlobProto& w = b.blobs(0);
  EXPECT_EQ(w.dtype(), jfw::BlobProto::INT8);
  EXPECT_EQ(b.blobs(1).dtype(), jfw::BlobProto::INT16);
  const int r = w.right_shift_num();
  const double s_in = t.scaleconvertbacktofloat_input_mul(0);
  const double s_out = t.scaleconvertbacktofloat_output_mul(0);
  const jfw::LayerParameter& fl = float_binary.layer(1);
  // Both blobs are walked with one index below, so their lengths have to agree first.
  ASSERT_EQ(fl.blobs(0).data_size(), w.int32_data_size());
  // Kept for the check of the shift. One more bit doubles the stored numbers: 64 would become 128
  // and leave 8 bits, 16384 would become 32768 and leave 16.
  int largest = 0;
  for (int i = 0; i < w.int32_data_size(); ++i) {
    // Input steps times weight has to come out in output steps, hence the factor of input scale
    // over output scale, raised by 2 to the shift. If the scaled weight is 0.3 and the shift 8,
    // the product is 76.8 and 77 is stored, within half a unit.
    EXPECT_NEAR(w.int32_data(i), std::ldexp(fl.blobs(0).data(i) * s_in / s_out, r), 0.5) << i;
    largest = std::max(largest, std::abs(w.int32_data(i)));
  }
  int largest_bias = 0;
  for (int c = 0; c < 3; ++c) {
    // The bias is added to the sum before the shift, so it carries the same power of two but no
    // input scale. The loop covers the layer's three output channels.
    EXPECT_NEAR(b.blobs(1).int32_data(c), std::ldexp(fl.blobs(1).data(c) / s_out, r), 0.5) << c;
    largest_bias = std::max(largest_bias, std::abs(b.blobs(1).int32_data(c)));
  }
  // The shift is the largest that holds the weights in 8 bits and the bias
  // in 16: one more would not.
  EXPECT_TRUE(largest > 63 || largest_bias > 16383) << largest << " " << largest_bias;
  EXPECT_LE(largest_bias, 32767);
  // Compares the two models by their results, which the checks on single weights above do not
  // cover.
  qynetu_test::expect_follows_float(dir + "/net.prototxt", dir + "/net.fp32jmodel",
                                    dir + "/net_int8.prototxt", dir + "/net.int8jmodel");
  qynetu_test::start_core_trace(dir, true);
  EXPECT_EXIT(
      qynetu_test::compile_qy7104x_and_exit(dir, dir + "/net_int8.prototxt",
                                            dir + "/net.int8jmodel", "[1,4,6,6]", dir + "/u", 1),
      ExitedWithCode(0), "");

  // Read by a float layer (an LRN, computed in float only) the
  // deconvolution stays in float: the check would find no reference for the
  // LRN's float result.
  const std::string dir2 = qynetu_test::scratch_dir("deconv_calibrated_float_reader");
  // The same deconvolution and seed as above, now read by the LRN in place of the ReLU, so the
  // reader accounts for the different outcome.
  ASSERT_TRUE(qynetu_test::write_jmodel(
      dir2, "net",
      "name: \"c\"\n" + float_input +
          as_float(deconv_layer("up", "data", {4, 3, 4, 2, 1, 1, true, false, 0, ""}, 41)) +
          "layer { name: \"a\" type: \"LRN\" bottom: \"up\" top: \"a\" lrn_param { "
          "local_size: 3 } }\n" +
          kOut + "a\" }\n"));
  ASSERT_EQ(qynetu_test::calibrate_net_by_max(dir2, 2), 0);
  jfw::NetParameter text2;
  ASSERT_TRUE(jfw::ReadProtoFromTextFile(dir2 + "/net_int8.prototxt", &text2));
  ASSERT_EQ(text2.layer(1).name(), "up");
  // The opposite of the flag expected for the net with the ReLU.
  EXPECT_TRUE(text2.layer(1).forward_with_float());
}

}  // namespace
