// The convolution, ReLU and pooling converters: small 8-bit networks
// compiled for the QY7104X with every layer checked on the C model against
// the framework's fixed-point forward.
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "jfw/io.hpp"
#include "jfw/net.hpp"
#include "qynetu/base_op.h"
#include "qynetu/qynetu_compiler.h"
#include "qynetu_test_util.h"
#include "session.h"
#include "test_util.h"

namespace {

using ::testing::ExitedWithCode;

using qynetu_test::input_layer;
using qynetu_test::values;

using qynetu_test::conv_layer;
using qynetu_test::ConvSpec;
using qynetu_test::fc_layer;

// A version-10 convolution "conv1" of "data" (3 to 4 channels, 3x3) with
// per-channel multipliers and zero points, with or without an INT32 bias.
std::string asymmetric_conv1(bool bias, int zero_point = -5) {
  // The ConvSpec fields run: input channels, output channels, kernel, stride, pad, groups, bias,
  // layer fields, convolution_param fields, shift. The shift is 0 because scaling comes from the
  // per-channel lists, which must hold one entry per output channel, here four. Each pair stands
  // for multiplier / 2^shift: channel 0 scales by 1500000 / 2^27, about 0.0112, and channel 2 by
  // 1800000 / 2^28, about 0.0067. Four different factors let a mix-up of channels show in the
  // result.
  return conv_layer("conv1", "data",
                    {3, 4, 3, 1, 1, 1, bias,
                     "version: VERSION_10 zero_point: " + std::to_string(zero_point),
                     "scale_per_channel: 1500000 scale_per_channel: 1200000 "
                     "scale_per_channel: 1800000 scale_per_channel: 1000000 "
                     "shift_per_channel: 27 shift_per_channel: 27 shift_per_channel: 28 "
                     "shift_per_channel: 26",
                     0},
                    31, "zero_point: 2", "INT32");
}

using qynetu_test::compile_checked;
using qynetu_test::NetCase;

// Each case is a name, the network text and texts that name the converters expected to handle it.
// Those texts matter as much as the values, since a network taken by another converter could still
// give right numbers. When a layer changes shape, later sizes must be adapted by hand: the fc of
// conv_pool_fc reads 64 values because 8x8 pooled by 2 leaves 4 channels of 4x4, and
// fc_v10_transposed reads 144 because 4 channels of 6x6 are not pooled.
TEST(QynetuLayers, SmallNetworksCompileWithTheResultCheck) {
  const std::vector<NetCase> cases = {
      {"per_layer_shift",
       "name: \"a\"\n" + input_layer(3, 8, 8) +
           conv_layer("conv1", "data", {3, 4, 3, 1, 1, 1, true, "followedbyrelu: true", "", 6},
                      11) +
           R"(layer { name: "relu1" type: "ReLU" bottom: "conv1" top: "relu1" followedbyrelu: true }
layer { name: "pool1" type: "Pooling" bottom: "relu1" top: "pool1" followedbyrelu: true
        pooling_param { pool: MAX kernel_size: 2 stride: 2 } }
layer { name: "out" type: "Output" bottom: "pool1" }
)",
       {"qynetu: Convolution::add_layer_quant_symmetric", "qynetu: ReLU::add_layer_fix8b()",
        "qynetu: Pooling::add_layer_fix8b_v0()", "use_winograd=0"}},
      {"groups_stride2_leaky",
       "name: \"b\"\n" + input_layer(4, 9, 9) +
           conv_layer("conv1", "data", {4, 6, 3, 2, 1, 2, false, "", "", 5}, 23) +
           R"(layer { name: "relu1" type: "ReLU" bottom: "conv1" top: "relu1" mul_branch: 13 rshift_branch: 5
        relu_param { upper_limit: 6 upper_limit_uint8: 90 } }
layer { name: "pool1" type: "Pooling" bottom: "relu1" top: "pool1"
        pooling_param { pool: MAX kernel_size: 3 stride: 2 pad: 1 } }
layer { name: "out" type: "Output" bottom: "pool1" }
)",
       {"qynetu: Convolution::add_layer_quant_symmetric", "qynetu: Pooling::add_layer_fix8b_v0()"}},
      {"asymmetric_v10",
       "name: \"c\"\n" + input_layer(3, 6, 6, "zero_point: 3") + asymmetric_conv1(true) +
           R"(layer { name: "relu1" type: "ReLU" bottom: "conv1" top: "relu1" version: VERSION_10 zero_point: -5 }
layer { name: "pool1" type: "Pooling" bottom: "relu1" top: "pool1" version: VERSION_10 zero_point: -5
        pooling_param { pool: MAX kernel_size: 2 stride: 2 } }
layer { name: "out" type: "Output" bottom: "pool1" }
)",
       {"qynetu: Convolution::add_layer_quant_asymmetric",
        "qynetu: Pooling::add_layer_fix8b_v1()"}},
      {"asymmetric_v10_without_bias",
       "name: \"c2\"\n" + input_layer(3, 6, 6, "zero_point: 3") + asymmetric_conv1(false) +
           R"(layer { name: "relu1" type: "ReLU" bottom: "conv1" top: "relu1" version: VERSION_10 zero_point: -5 }
layer { name: "pool1" type: "Pooling" bottom: "relu1" top: "pool1" version: VERSION_10 zero_point: -5
        pooling_param { pool: MAX kernel_size: 2 stride: 2 } }
layer { name: "out" type: "Output" bottom: "pool1" }
)",
       {"qynetu: Convolution::add_layer_quant_asymmetric",
        "qynetu: Pooling::add_layer_fix8b_v1()"}},
      // A ReLU at zero point 0 is a plain rectifier of the signed
      // requantised output; fused into the convolution it was lost.
      {"asymmetric_v10_relu_at_zero_point_0",
       "name: \"c3\"\n" + input_layer(3, 6, 6, "zero_point: 3") + asymmetric_conv1(true, 0) +
           R"(layer { name: "relu1" type: "ReLU" bottom: "conv1" top: "relu1" version: VERSION_10 zero_point: 0 }
layer { name: "pool1" type: "Pooling" bottom: "relu1" top: "pool1" version: VERSION_10 zero_point: 0
        pooling_param { pool: MAX kernel_size: 2 stride: 2 } }
layer { name: "out" type: "Output" bottom: "pool1" }
)",
       {"qynetu: Convolution::add_layer_quant_asymmetric", "layer type RELU{QYLANG} compute"}},
      // A five-axis bottom: the 8-bit leaky, clipped rectifier computes on
      // a four-axis view of the same elements and gives back the top's shape.
      {"leaky_clipped_relu_on_five_axes",
       "name: \"r5\"\n"
       "layer { name: \"data\" type: \"Input\" top: \"data\" input_param { shape { dim: 2 "
       "dim: 3 dim: 4 dim: 3 dim: 5 } dtype: INT8 } }\n"
       R"(layer { name: "relu1" type: "ReLU" bottom: "data" top: "relu1" mul_branch: 13 rshift_branch: 5
        relu_param { upper_limit: 6 upper_limit_uint8: 90 } }
layer { name: "out" type: "Output" bottom: "relu1" }
)",
       {"qynetu: ReLU::add_layer_fix8b(): layer-name=relu1"}},
      {"leaky_relu_around_a_zero_point_on_five_axes",
       "name: \"r5z\"\n"
       "layer { name: \"data\" type: \"Input\" top: \"data\" zero_point: -5 input_param { "
       "shape { dim: 2 dim: 3 dim: 4 dim: 3 dim: 5 } dtype: INT8 } }\n"
       R"(layer { name: "relu1" type: "ReLU" bottom: "data" top: "relu1" version: VERSION_10 zero_point: -5
        mul_branch: 13 rshift_branch: 5 }
layer { name: "out" type: "Output" bottom: "relu1" }
)",
       {"qynetu: ReLU::add_layer_fix8b(): layer-name=relu1", "Adding INT32_REQUANT{QYLANG} layer"}},
      {"average_pooling_v0_v10_v12",
       "name: \"d\"\n" + input_layer(4, 9, 9) +
           R"(layer { name: "pool1" type: "Pooling" bottom: "data" top: "pool1"
        pooling_param { pool: AVE kernel_size: 3 stride: 2 pad: 1 } }
layer { name: "pool2" type: "Pooling" bottom: "pool1" top: "pool2" version: VERSION_10
        pooling_param { pool: AVE kernel_size: 2 stride: 1 } }
layer { name: "pool3" type: "Pooling" bottom: "pool2" top: "pool3" version: VERSION_12
        pooling_param { pool: AVE kernel_size: 2 stride: 2 req_scale: 0.3 req_bias: -2.5 } }
layer { name: "out" type: "Output" bottom: "pool3" }
)",
       {"qynetu: Pooling::add_layer_fix8b_v0()", "qynetu: Pooling::add_layer_fix8b_v1()"}},
      // The network of the unified-model chain: conv 3x3 (3 to 8, bias),
      // ReLU, max pool 2x2, conv 3x3 (8 to 8, bias), ReLU, at 32x32.
      {"conv_pool_chain",
       "name: \"net\"\n" + input_layer(3, 32, 32) +
           conv_layer("conv1", "data", {3, 8, 3, 1, 1, 1, true, "followedbyrelu: true", "", 9},
                      41) +
           R"(layer { name: "relu1" type: "ReLU" bottom: "conv1" top: "relu1" followedbyrelu: true }
layer { name: "pool1" type: "Pooling" bottom: "relu1" top: "pool1" followedbyrelu: true
        pooling_param { pool: MAX kernel_size: 2 stride: 2 } }
)" + conv_layer("conv2", "pool1", {8, 8, 3, 1, 1, 1, true, "followedbyrelu: true", "", 11}, 43) +
           R"(layer { name: "relu2" type: "ReLU" bottom: "conv2" top: "relu2" followedbyrelu: true }
layer { name: "out" type: "Output" bottom: "relu2" }
)",
       {"qynetu: Convolution::add_layer_fix8b(): layer-name=conv2",
        "qynetu: ReLU::add_layer_fix8b(): layer-name=relu2"}},
      // The classifier head: the pooled features flattened into a
      // fully connected layer of ten outputs.
      {"conv_pool_fc",
       "name: \"e\"\n" + input_layer(3, 8, 8) +
           conv_layer("conv1", "data", {3, 4, 3, 1, 1, 1, true, "followedbyrelu: true", "", 7},
                      51) +
           R"(layer { name: "relu1" type: "ReLU" bottom: "conv1" top: "relu1" followedbyrelu: true }
layer { name: "pool1" type: "Pooling" bottom: "relu1" top: "pool1" followedbyrelu: true
        pooling_param { pool: MAX kernel_size: 2 stride: 2 } }
)" + fc_layer("fc", "pool1", 64, 10, 53, "", "", "dtype: INT8 right_shift_num: 9") +
           R"(layer { name: "out" type: "Output" bottom: "fc" }
)",
       {"qynetu: InnerProduct::add_layer_fix8b(): layer-name=fc", "layer type FC{QYLANG} compute"}},
      {"fc_v10_transposed",
       "name: \"f\"\n" + input_layer(3, 6, 6, "zero_point: 3") + asymmetric_conv1(true) +
           fc_layer("fc", "conv1", 144, 12, 57, "version: VERSION_10 zero_point: -7",
                    "scale_per_layer: 1500 shift_per_layer: 20", "dtype: INT8 zero_point: 2",
                    "INT32", true) +
           R"(layer { name: "out" type: "Output" bottom: "fc" }
)",
       {"qynetu: InnerProduct::add_layer_fix8b(): layer-name=fc", "layer type FC{QYLANG} compute"}},
      // The dequantised softmax over the channels into a float top.
      {"softmax_dequantised",
       "name: \"g\"\n" + input_layer(3, 4, 4) +
           conv_layer("conv1", "data", {3, 10, 3, 1, 1, 1, true, "", "", 7}, 61) +
           R"(layer { name: "prob" type: "Softmax" bottom: "conv1" top: "prob" output_is_float: true
        scaleconvertbacktofloat_input_mul: 0.05 softmax_param { axis: 1 } }
layer { name: "out" type: "Output" bottom: "prob" }
)",
       {"qynetu: Softmax::add_layer_fix8b(): layer-name=prob"}},
      {"sigmoid",
       "name: \"h\"\n" + input_layer(3, 4, 4) +
           conv_layer("conv1", "data", {3, 6, 3, 1, 1, 1, true, "", "", 7}, 67) +
           R"(layer { name: "sig" type: "Sigmoid" bottom: "conv1" top: "sig" output_is_float: true
        scaleconvertbacktofloat_input_mul: 0.04 }
layer { name: "out" type: "Output" bottom: "sig" }
)",
       {"qynetu: Sigmoid::add_layer_fix8b(): layer-name=sig"}},
      // Max pooling with its index output; the ReLU's zeros give windows
      // with tied maxima.
      {"max_pooling_index",
       "name: \"i\"\n" + input_layer(3, 8, 8) +
           R"(layer { name: "relu1" type: "ReLU" bottom: "data" top: "relu1" followedbyrelu: true }
layer { name: "pool1" type: "Pooling" bottom: "relu1" top: "pool1" top: "pool1_index" followedbyrelu: true
        pooling_param { pool: MAX kernel_size: 2 stride: 2 } }
layer { name: "out" type: "Output" bottom: "pool1" bottom: "pool1_index" }
)",
       {"qynetu: Pooling::add_layer_fix8b_v0()"}},
  };
  // The case name is passed along with the network, so a new case needs a name of its own.
  for (const auto& c : cases) compile_checked(c);
}

}  // namespace

// ---------------------------------------------------------------------------
// The operations each converter emits, seen as the graph language's core
// calls (which do not reach the core here).

namespace {

// One expectation on a single converter call. The entries are compared as a whole list, so an
// extra, missing or reordered core call fails the row, while in_trace needs its texts just
// somewhere in the trace. The fields after entries may be left empty, and a row that omits deploy
// goes through the 8-bit road.
struct OpRow {
  const char* label;
  std::string layer;                  // the one layer after the input "data"
  std::string input;                  // its input layer
  std::vector<std::string> entries;   // core calls, in order
  std::vector<std::string> in_trace;  // texts of the trace file
  std::vector<std::string> logs;      // lines that appear exactly once
  int deploy = 8;                     // 8: add_layer_fix8b, 32: fp32, 16: fp16
};

// The extra text lands at layer level, before input_param, which is where a zero_point belongs.
// The dims argument is ready protobuf text such as "dim: 1 dim: 3", not a list of numbers.
std::string input_of(const std::string& dims, const char* dtype, const std::string& extra = "") {
  return "layer { name: \"data\" type: \"Input\" top: \"data\" " + extra +
         " input_param { shape { " + dims + " } dtype: " + dtype + " } }\n";
}

// The shape 1x3x6x6 fixes numbers further down: the fully connected rows take 3*6*6 = 108 inputs,
// and global pooling expects a 6x6 kernel. Changing it means changing those rows too.
const std::string kDims = "dim: 1 dim: 3 dim: 6 dim: 6";

// Three to three channels with kernel 3, stride 1 and pad 1 keep the 6x6 plane, so the top has the
// shape of the input. The default shift of 4 is what the version 0 row sees as scale 2^-4 =
// 0.0625. The fixed seed 5 gives the same weights on each run.
std::string conv(const std::string& extra, const std::string& param, int shift = 4,
                 const std::string& weight_extra = "") {
  return conv_layer("conv1", "data", {3, 3, 3, 1, 1, 1, true, extra, param, shift}, 5,
                    weight_extra);
}

// conv1 with the blobs its half road reads: weights stored as halves (1.0)
// and a single-precision bias.
std::string half_conv() {
  // Builds on the text of conv() and swaps its coefficient blobs, so the layer fields stay the
  // same as in the other rows.
  std::string text = conv("", "");
  // Cuts from the first blob to the end of the text, which also removes the layer's closing brace;
  // the last line of this function puts it back. The search depends on the two spaces before
  // "blobs {" in the generated text. Without a match, find gives npos and erase throws
  // std::out_of_range.
  text.erase(text.find("  blobs {"));
  text += "  blobs { shape { dim: 3 dim: 3 dim: 3 dim: 3 } dtype: FP16";
  // The count is 3*3*3*3 = 81 weights. A half-precision 1.0 has sign 0, exponent field 15 and
  // mantissa 0, so its bits are 15 * 1024 = 15360, stored as an integer in int32_data.
  for (int i = 0; i < 81; ++i) text += " int32_data: 15360";
  return text + " }\n  blobs { shape { dim: 3 } data: 1 data: 2 data: 3 }\n}\n";
}

// Expected texts are raw pieces of the trace, where constants appear as little-endian hex bytes:
// "5a000000" is the clamp 90 and "04000000" the zero point 4. The shifts in "020000001000" are
// 16-bit values 2, 0 and 16. They come from the per-channel shifts 5, 3 and 30 (octal 005, 003,
// 036): the smallest, 3, goes into the convolution as scale 2^-3 = 0.125, and the rests are 2, 0
// and 27, the last cut to 16.
std::vector<OpRow> op_rows() {
  // One multiplier and one shift for each of the three output channels. The shifts are written as
  // positive right shifts and show up negated in the requantisation call, as [-16,-16,-17].
  const std::string v10 =
      "scale_per_channel: 1500000000 scale_per_channel: 1200000000 scale_per_channel: 1800000000 "
      "shift_per_channel: 16 shift_per_channel: 16 shift_per_channel: 17";
  // Derived numbers in the rows: zero point 3 with 4 tail bits becomes 3 << 4 = 48 for the 16-bit
  // output; an fc right shift of 5 becomes 2^-5 = 0.03125; a 2x2 pooling by 2 of the 6x6 plane
  // gives 3x3; and global pooling replaces the written kernel 5 and stride 3 by 6x6 and 1. The log
  // texts have to match letter for letter, including "vesrion".
  return {
      {"conv version 0: one conv at scale 2^-4",
       conv("", ""),
       input_of(kDims, "INT8"),
       {"add_conv_layer_unified"},
       {"\"conv1@bias\",\"shape\":[3],\"dim\":1,\"is_coeff\":1", "\"data_type\":4}",
        "\"scale\":0.0625,\"mode\":0"},
       {"version:0", "use_winograd=0: layer-level flag=0, global flag=0, has_winograd=0"}},
      {"conv version 12 takes the symmetric form",
       conv("version: VERSION_12", ""),
       input_of(kDims, "INT8"),
       {"add_conv_layer_unified"},
       {},
       {"version:12"}},
      {"conv layer flag without Winograd weights",
       conv("", "use_winograd: true"),
       input_of(kDims, "INT8"),
       {"add_conv_layer_unified"},
       {},
       {"use_winograd=0: layer-level flag=1, global flag=0, has_winograd=0"}},
      {"conv per-channel shifts 5 3 30",
       conv("", "per_channel_en: true rshift_per_layer: \"\\005\\003\\036\""),
       input_of(kDims, "INT8"),
       {"add_conv_layer_unified", "add_elementwise_shift_layer_unified"},
       {"\"conv1@shift\",\"shape\":[1,3,1,1],\"dim\":4,\"is_coeff\":1,\"data\":\"020000001000\"",
        "\"scale\":0.125,\"mode\":0",
        "\"name\":\"tensor4\",\"shape\":[1,3,6,6],\"dim\":4,\"is_coeff\":0,\"data\":null,\"scale\":"
        "1,\"rshift_num\":0,\"data_type\":4}"},
       {"c=2: rshift_per_chan()[c]=27>16: truncate it to 16"}},
      {"conv version 10: conv_v2 then requant_int32 mode 2",
       conv("version: VERSION_10 zero_point: 3", v10, 0, "zero_point: 2"),
       input_of(kDims, "INT8", "zero_point: 1"),
       {"add_int8_asym_quant_conv_layer", "add_int32_requant_layer"},
       {"[1500000000,1200000000,1800000000],[-16,-16,-17],0,[3,3,3]"},
       {"version:10"}},
      {"conv version 10 to 16 bits: the zero point shifted by the tail bits",
       conv("version: VERSION_10 zero_point: 3 tail_bit: 4 output_to_int16: true", v10, 0,
            "zero_point: 2"),
       input_of(kDims, "INT8", "zero_point: 1"),
       {"add_int8_asym_quant_conv_layer", "add_int32_requant_layer"},
       {"[-16,-16,-17],0,[48,48,48]"},
       {}},
      {"relu symmetric plain",
       "layer { name: \"r\" type: \"ReLU\" bottom: \"data\" top: \"r\" }",
       input_of(kDims, "INT8"),
       {"add_active_layer_unified"},
       {},
       {}},
      {"relu symmetric leaky with an upper clamp",
       "layer { name: \"r\" type: \"ReLU\" bottom: \"data\" top: \"r\" mul_branch: 5 "
       "rshift_branch: 3"
       " relu_param { upper_limit: 6 upper_limit_uint8: 90 } }",
       input_of(kDims, "INT8"),
       {"add_active_layer_unified", "add_const_binary_layer_unified",
        "add_binary_shift_layer_unified", "add_binary_layer_unified",
        "add_const_binary_layer_unified"},
       {"\"5a000000\""},
       {}},
      {"relu of an unsigned input ignores the multiplier",
       "layer { name: \"r\" type: \"ReLU\" bottom: \"data\" top: \"r\" mul_branch: 5 "
       "rshift_branch: 3 }",
       input_of(kDims, "UINT8"),
       {"add_active_layer_unified"},
       {},
       {}},
      {"relu asymmetric: the maximum with the zero point",
       "layer { name: \"r\" type: \"ReLU\" bottom: \"data\" top: \"r\" version: VERSION_10 }",
       input_of(kDims, "INT8", "zero_point: 4"),
       {"add_const_binary_layer_unified"},
       {"\"04000000\""},
       {}},
      {"relu version 10 with zero point 0 is symmetric",
       "layer { name: \"r\" type: \"ReLU\" bottom: \"data\" top: \"r\" version: VERSION_10 }",
       input_of(kDims, "INT8"),
       {"add_active_layer_unified"},
       {},
       {}},
      {"pooling generation 0",
       "layer { name: \"p\" type: \"Pooling\" bottom: \"data\" top: \"p\""
       " pooling_param { pool: AVE kernel_size: 2 stride: 2 avg_pooling_mode: true } }",
       input_of(kDims, "INT8"),
       {"add_pooling_layer_unified"},
       {},
       {"vesrion:0"}},
      {"pooling generation 1 at version 10",
       "layer { name: \"p\" type: \"Pooling\" bottom: \"data\" top: \"p\" version: VERSION_10"
       " pooling_param { pool: AVE kernel_size: 2 stride: 2 } }",
       input_of(kDims, "INT8"),
       {"add_int8_quant_avg_pool_layer"},
       {},
       {"vesrion:10"}},
      {"pooling generation 1 at version 12: sums, then requantised",
       "layer { name: \"p\" type: \"Pooling\" bottom: \"data\" top: \"p\" version: VERSION_12"
       " pooling_param { pool: AVE kernel_size: 2 stride: 2 req_scale: 0.25 req_bias: 1 } }",
       input_of(kDims, "INT8"),
       {"add_int8_quant_avg_pool_layer", "add_fp32_requant_layer"},
       {"[1,3,3,3],\"tensor", "0,[0.25,0.25,0.25],0,[1,1,1],4,2,1,0]"},
       {}},
      {"pooling global",
       "layer { name: \"p\" type: \"Pooling\" bottom: \"data\" top: \"p\""
       " pooling_param { pool: MAX global_pooling: true kernel_size: 5 stride: 3 } }",
       input_of(kDims, "INT8"),
       {"add_pooling_layer_unified"},
       {"\"shape\":[1,3,1,1]", "6,6,0,0,0,0,1,1,"},
       {}},
      {"conv float32: float weight and bias",
       conv("", ""),
       input_of(kDims, "INT8"),
       {"add_conv_layer_unified"},
       {"\"name\":\"conv1@weight\",\"shape\":[3,3,3,3],\"dim\":4,\"is_coeff\":1",
        "\"scale\":1,\"mode\":0"},
       {"qynetu: Convolution::add_layer_fp32(): layer-name=conv1"},
       32},
      {"conv float16: a float32 bias",
       half_conv(),
       input_of(kDims, "INT8"),
       {"add_conv_layer_unified"},
       {"\"name\":\"conv1\",\"shape\":[1,3,6,6],\"dim\":4,\"is_coeff\":0,\"data\":null,\"scale\":1,"
        "\"rshift_num\":0,\"data_type\":1}",
        "\"name\":\"conv1@bias\",\"shape\":[3],\"dim\":1,\"is_coeff\":1"},
       {"qynetu: Convolution::add_layer_fp16(): layer-name=conv1"},
       16},
      {"relu float32: slope 0 and an upper limit of 0 applied",
       "layer { name: \"r\" type: \"ReLU\" bottom: \"data\" top: \"r\" relu_param { upper_limit: 0 "
       "} }",
       input_of(kDims, "INT8"),
       {"add_active_layer_unified", "add_const_binary_layer_unified"},
       {},
       {"qynetu: ReLU::add_layer_fp32(): layer-name=r"},
       32},
      {"relu float16 leaky, negative upper limit not applied",
       "layer { name: \"r\" type: \"ReLU\" bottom: \"data\" top: \"r\""
       " relu_param { negative_slope: 0.25 upper_limit: -1 } }",
       input_of(kDims, "INT8"),
       {"add_active_layer_unified", "add_const_binary_layer_unified",
        "add_const_binary_layer_unified", "add_binary_layer_unified"},
       {},
       {"qynetu: ReLU::add_layer_fp16(): layer-name=r"},
       16},
      {"fc symmetric: a rank-4 bottom flattened, scale 2^-5",
       fc_layer("fc", "data", 108, 4, 61, "", "", "dtype: INT8 right_shift_num: 5"),
       input_of(kDims, "INT8"),
       {"add_reshape_layer_unified", "add_fc_layer_unified"},
       {"\"fc@weight\",\"shape\":[108,4]", "\"fc@bias\",\"shape\":[1,4]", "0.03125"},
       {"qynetu: InnerProduct::add_layer_fix8b(): layer-name=fc"}},
      {"fc version 10 without bias: fc_int then requant_int32 mode 2",
       fc_layer("fc", "data", 108, 4, 61, "version: VERSION_10 zero_point: 5",
                "scale_per_layer: 1500 shift_per_layer: 8", "dtype: INT8 zero_point: 2", nullptr),
       input_of(kDims, "INT8", "zero_point: 1"),
       {"add_reshape_layer_unified", "add_int8_asym_quant_fc_layer", "add_int32_requant_layer"},
       {"[1500,1500,1500,1500],[-8,-8,-8,-8],0,[5,5,5,5]"},
       {}},
      {"fc float32: weight re-laid, 2-D result restored to the top's shape",
       fc_layer("fc", "data", 108, 4, 61, "", "", "dtype: INT8"),
       input_of(kDims, "INT8"),
       {"add_reshape_layer_unified", "add_fc_layer_unified"},
       {"\"fc@weight\",\"shape\":[108,4]"},
       {"qynetu: InnerProduct::add_layer_fp32(): layer-name=fc"},
       32},
      {"softmax int8 along axis 1: dequantised into a float softmax",
       "layer { name: \"prob\" type: \"Softmax\" bottom: \"data\" top: \"prob\" "
       "output_is_float: true scaleconvertbacktofloat_input_mul: 0.125 softmax_param { axis: 1 } }",
       input_of(kDims, "INT8"),
       {"add_dtype_convert_layer_v2", "add_const_binary_layer_unified", "add_softmax_layer"},
       {},
       {"qynetu: Softmax::add_layer_fix8b(): layer-name=prob"}},
      {"softmax float32 with log",
       "layer { name: \"prob\" type: \"Softmax\" bottom: \"data\" top: \"prob\" "
       "softmax_param { axis: 1 log: true } }",
       input_of(kDims, "INT8"),
       {"add_softmax_layer", "add_active_layer_unified"},
       {},
       {"qynetu: Softmax::add_layer_fp32(): layer-name=prob"},
       32},
      {"sigmoid int8: dequantised into a float sigmoid",
       "layer { name: \"sig\" type: \"Sigmoid\" bottom: \"data\" top: \"sig\" "
       "output_is_float: true scaleconvertbacktofloat_input_mul: 0.25 }",
       input_of(kDims, "UINT8", "zero_point: 7"),
       {"add_dtype_convert_layer_v2", "add_const_binary_layer_unified", "add_active_layer_unified"},
       {"\"name\":\"sig\",\"shape\":[1,3,6,6]", "\"data_type\":0}]"},
       {"qynetu: Sigmoid::add_layer_fix8b(): layer-name=sig"}},
      {"sigmoid float32",
       "layer { name: \"sig\" type: \"Sigmoid\" bottom: \"data\" top: \"sig\" }",
       input_of(kDims, "INT8"),
       {"add_active_layer_unified"},
       {},
       {"qynetu: Sigmoid::add_layer_fp32(): layer-name=sig"},
       32},
      {"pooling float32",
       "layer { name: \"p\" type: \"Pooling\" bottom: \"data\" top: \"p\""
       " pooling_param { pool: MAX kernel_size: 3 stride: 2 pad: 1 } }",
       input_of(kDims, "INT8"),
       {"add_pooling_layer_unified"},
       {"\"data_type\":0}]"},
       {"qynetu: Pooling::add_layer_fp32(): layer-name=p"},
       32},
  };
}

// The framework's ceil rounding of a padded pooling drops a last window
// that would start in the right padding, as PyTorch's ceil_mode does: a 5x5
// plane pooled 2x2 by 2 with pads of 1 gives 3x3 (the plain ceil 4x4).
// Each row compiles with every layer checked against the framework's
// forward, whose extents are first checked against PyTorch's.
// Grouped 8-bit convolutions whose groups share one channel run (the
// arranger places each group's weights at its own place of the run, the
// kernels compute several groups a command) against the framework's 8-bit
// forward: groups of 2, 4 and 8 channels, strides 1 and 2, with and without
// padding, symmetric and asymmetric with per-channel requantisation, and
// packs that start off lane 0 (groups of 8 two to a run of 48 channels);
// and a kernel zero point of 2, which keeps one group a command. The
// symmetric nets twice: as the search places them (layer groups) and with
// both layers forced global, since the search would hide a wrong kernel
// behind the cheaper other one.
TEST(QynetuLayers, GroupedConvolutionsSharingAChannelRun) {
  // In this style Google Test starts the test binary anew for each death test, and the child runs
  // this test body from the top until it reaches its own statement. The child therefore reads its
  // environment afresh, whatever the parent has already read. It also means that the body must be
  // repeatable: rows, seeds and written files have to come out the same in parent and child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the forced list is read once a process
  // Here group is the number of groups, while the number after g in most row names is the input
  // channels per group: 16 channels in 8 groups are "g2". In the g1 rows the 1 is the group count
  // itself, an ordinary convolution of 16 channels.
  struct Row {
    const char* name;
    int ic, oc, k, stride, pad, group;
    bool asym;
    int kernel_zero_point;
  };
  // Both ic and oc must divide by group, and since the second layer maps oc to oc with the same
  // groups, that holds for it as well. The plane must survive two layers: for g2_s2_nopad_asym the
  // 13 by 11 input becomes 6 by 5 with stride 2, then 4 by 3. The asymmetric rows with kernel zero
  // point 2 repeat a row that has 0, so a difference between the two points at the zero point
  // handling.
  const Row rows[] = {
      {"g2_s1_pad", 16, 16, 3, 1, 1, 8, false, 0},
      {"g4_s2_pad", 16, 32, 3, 2, 1, 4, false, 0},
      {"g8_s1_nopad", 32, 32, 3, 1, 0, 4, false, 0},
      {"g8_s2_off_lane0", 48, 48, 3, 2, 1, 6, false, 0},
      {"g4_s1_pad_asym", 32, 32, 3, 1, 1, 8, true, 0},
      {"g2_s2_nopad_asym", 16, 32, 3, 2, 0, 8, true, 0},
      {"g8_s1_off_lane0_asym", 48, 96, 1, 1, 0, 6, true, 0},
      {"g4_s1_pad_asym_kzp2", 32, 32, 3, 1, 1, 8, true, 2},
      {"g1_s1_pad_asym", 16, 16, 3, 1, 1, 1, true, 0},
      {"g1_s1_pad_asym_kzp2", 16, 16, 3, 1, 1, 1, true, 2},
  };
  // The seed is carried through all rows and raised by 11 in each convolution built, so no two
  // layers share a seed. Inserting a row changes the weights of the rows after it.
  uint32_t seed = 300;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A second grouped layer after the first, so that one also reads a
    // computed tensor.
    auto conv = [&](const std::string& name, const std::string& bottom, int ic, int oc,
                    int stride) {
      // The symmetric form has a single right shift of 8 for the whole layer and needs neither
      // zero points nor per-channel lists.
      if (!r.asym)
        return conv_layer(name, bottom, {ic, oc, r.k, stride, r.pad, r.group, true, "", "", 8},
                          seed += 11);
      // Collects the multipliers and shifts as text for convolution_param, one of each per output
      // channel.
      std::ostringstream rq;
      // Since 7 and 13 share no factor, 13 consecutive channels get 13 different multipliers:
      // channel 0 has 1000000, channel 1 has 1000000 + 37000*7 = 1259000, channel 2 has 1000000 +
      // 37000*1 = 1037000. The largest is 1444000.
      for (int c = 0; c < oc; ++c)
        rq << " scale_per_channel: " << 1000000 + 37000 * ((c * 7) % 13);
      // Shifts cycle through 26, 27 and 28. With the multipliers' period of 13, the same pair
      // returns only after 39 channels, so requantising a channel with its neighbour's values
      // changes the scale.
      for (int c = 0; c < oc; ++c) rq << " shift_per_channel: " << 26 + c % 3;
      // The output zero point is -3, which the second convolution then has as its input zero
      // point, while the first reads the data at 4. The two layers thus run the same kernel form
      // with different input offsets.
      return conv_layer(name, bottom,
                        {ic, oc, r.k, stride, r.pad, r.group, true,
                         "version: VERSION_10 zero_point: -3", rq.str(), 0},
                        seed += 11, "zero_point: " + std::to_string(r.kernel_zero_point),
                        "INT32");
    };
    // Only the first convolution uses the row's stride; the second always has stride 1, so small
    // planes do not shrink away. The sides 13 and 11 are unequal and odd, so swapped height and
    // width or a wrong last window can be seen.
    const std::string text = std::string("name: \"") + r.name + "\"\n" +
                             input_layer(r.ic, 13, 11, r.asym ? "zero_point: 4" : "") +
                             conv("conv1", "data", r.ic, r.oc, r.stride) +
                             conv("conv2", "conv1", r.oc, r.oc, 1) +
                             "layer { name: \"out\" type: \"Output\" bottom: \"conv2\" }\n";
    // The expected converter differs between the forms, so a symmetric layer sent down the
    // asymmetric road, or the reverse, fails even with equal results.
    const std::vector<const char*> entries = {
        r.asym ? "qynetu: Convolution::add_layer_quant_asymmetric"
               : "qynetu: Convolution::add_layer_quant_symmetric"};
    // The first compile leaves the placement to the search. The second, below, uses a directory of
    // its own, so the two do not share files.
    compile_checked({r.name, text, entries});
    const std::string dir = qynetu_test::scratch_dir(std::string("global_") + r.name);
    ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", text));
    // The second argument is true where a network is really compiled; the tests that look only at
    // emitted calls pass false.
    qynetu_test::start_core_trace(dir, true);
    // The variable is set inside the child, so the forced placement ends with that process and
    // cannot reach the next row's search. The names must match the two convolutions built above.
    EXPECT_EXIT(
        {
          setenv("QYCOMPILER_FORCE_GLOBAL_LAYER_BY_NAME", "conv1,conv2", 1);
          qynetu_test::compile_checked_and_exit(dir, entries, 2);
        },
        ExitedWithCode(0), "");
  }
}

// The window rule in numbers: for size 5, kernel 2, stride 2 and pad 1, the ceil form gives
// ceil((5 + 2 - 2) / 2) + 1 = 4 windows, but the fourth would start at 3*2 = 6, which is not below
// 5 + 1 = 6, so 3 remain. For size 8, kernel 3, stride 3 and pad 1 the count is again 4, the last
// start is 9 against 8 + 1 = 9, and 3 remain.
TEST(QynetuLayers, PaddedCeilPoolingKeepsTheFrameworksWindows) {
  struct Row {
    const char* name;
    int size, kernel, stride, pad;
    const char* extra;  // the layer's own fields
    const char* pool;   // MAX or AVE
  };
  // The rows are chosen so that the plain ceil count has one window too many; with sizes where it
  // does not, the test would prove nothing. They cover both pooling kinds, two 8-bit versions and
  // a layer computed in float.
  const Row rows[] = {
      {"ceil_max_v0", 5, 2, 2, 1, "", "MAX"},
      {"ceil_ave_v0", 5, 2, 2, 1, "", "AVE"},
      {"ceil_max_v10", 8, 3, 3, 1, "version: VERSION_10 ", "MAX"},
      {"ceil_max_float", 5, 2, 2, 1,
       "forward_with_float: true output_is_float: true input_tensor_is_float: true ", "MAX"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A row whose extra fields contain the word "float" gets an FP32 input, since its pooling
    // declares a float bottom; the others use the default input layer. The choice is made by text
    // search, so the word must not appear in the fields of an 8-bit row.
    const std::string text =
        std::string("name: \"") + r.name + "\"\n" +
        (std::string(r.extra).find("float") == std::string::npos
             ? input_layer(3, r.size, r.size)
             : input_of("dim: 1 dim: 3 dim: " + std::to_string(r.size) +
                            " dim: " + std::to_string(r.size),
                        "FP32")) +
        "layer { name: \"pool1\" type: \"Pooling\" bottom: \"data\" top: \"pool1\" " + r.extra +
        "pooling_param { pool: " + r.pool + " kernel_size: " + std::to_string(r.kernel) +
        " stride: " + std::to_string(r.stride) + " pad: " + std::to_string(r.pad) + " } }\n" +
        "layer { name: \"out\" type: \"Output\" bottom: \"pool1\" }\n";
    const std::string dir = qynetu_test::scratch_dir(std::string("layers_") + r.name);
    ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", text));
    {
      // The inner block destroys this net before the compile starts. The net is built only for the
      // shape inference: no forward is run here.
      jfw::Net<float> net(dir + "/net.prototxt", dir + "/net.int8jmodel", jfw::TEST, 0, nullptr);
      // One extent is enough, because plane, kernel, stride and pad are square.
      const int got = net.blob_by_name("pool1")->shape(2);
      // The comparison depends on a Python with torch. Where that is absent, the row still goes on
      // to the compile check.
      if (qytest::python_has_module("torch")) {
        // max_pool2d also serves the average row: only the output extent is asked for, and PyTorch
        // derives it by the same formula for both kinds.
        const qytest::CommandResult torch = qytest::run_command(
            std::string(QY_TEST_PYTHON) +
            " -c 'import torch; print(torch.nn.functional.max_pool2d(torch.zeros(1, 1, " +
            std::to_string(r.size) + ", " + std::to_string(r.size) + "), " +
            std::to_string(r.kernel) + ", " + std::to_string(r.stride) + ", " +
            std::to_string(r.pad) + ", ceil_mode=True).shape[2])'");
        // Asserted first, with the output shown, so a failing Python run is reported as such and
        // not as a wrong extent.
        ASSERT_EQ(torch.status, 0) << torch.output;
        // Python's print ends its line, hence the newline added to the expected text.
        EXPECT_EQ(std::to_string(got) + "\n", torch.output);
      }
    }
    qynetu_test::start_core_trace(dir, true);
    EXPECT_EXIT(qynetu_test::compile_checked_and_exit(dir, {}, 1), ExitedWithCode(0), "");
  }
}

// For each row the net is set up by the framework, but only the layer under test goes through its
// converter, called directly. The recorded core calls and log lines are then compared with the
// row. No compiled result is computed, so this table pins the form of the emitted operations,
// while the compile tests check the numbers.
TEST(QynetuLayers, EmittedOperationsTable) {
  // One directory serves all rows; each pass writes the network files again before loading them.
  const std::string dir = qynetu_test::scratch_dir("layer_ops");
  for (const OpRow& row : op_rows()) {
    SCOPED_TRACE(row.label);
    const std::string text = "name: \"ops\"\n" + row.input + row.layer + "\n";
    ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", text));
    // The mode and the Winograd flag are process-wide, so they are set before each net is built
    // and do not depend on tests that ran earlier. The flag must be off for the rows that expect
    // "global flag=0" in the log.
    jfw::Jfw::set_mode(jfw::Jfw::INT8);
    jfw::Jfw::set_winograd(false);
    jfw::Net<float> net(dir + "/net.prototxt", dir + "/net.int8jmodel", jfw::TEST, 0, nullptr);
    // Started after the net is set up and anew for each row, so that the trace read below belongs
    // to this row's converter call.
    const std::string trace = qynetu_test::start_core_trace(dir, false);
    // The address of an int takes the place of a compiler handle. That works only because the
    // calls are recorded and stop before the core; a test that lets them through needs a real one.
    // Being static, it stays valid between passes.
    static int dummy = 0;
    qylang::set_qycompiler(&dummy);
    qylang::set_mode(qylang::COMPUTE_CPU);
    qylang::set_mode(qylang::COMPILE_TPU);
    // Layer 0 is the input "data", so index 1 is the layer of the row. The bottoms and tops below
    // are taken with the same index.
    auto op = qynetu::create_op(net.layers()[1]);
    ASSERT_NE(op, nullptr);
    // Capture begins only now, so lines logged while the net and the converter object were made do
    // not count towards the "exactly once" check.
    qynetu_test::LogCapture log;
    const qynetu::Blobs& bottoms = net.bottom_vecs()[1];
    const qynetu::Blobs& tops = net.top_vecs()[1];
    // Picks the road by the row's deploy value: 8 for fix8b, 32 for fp32, and anything else falls
    // to fp16. The converters return 0 on success.
    EXPECT_EQ(row.deploy == 8    ? op->add_layer_fix8b(&dummy, bottoms, tops)
              : row.deploy == 32 ? op->add_layer_fp32(&dummy, bottoms, tops)
                                 : op->add_layer_fp16(&dummy, bottoms, tops),
              0);
    // Compares the full list in order, so an additional helper operation also fails the row.
    EXPECT_EQ(qynetu_test::traced_entries(trace), row.entries);
    const std::string traced = qynetu_test::read_file(trace);
    for (const auto& t : row.in_trace) EXPECT_NE(traced.find(t), std::string::npos) << t;
    // The count must be exactly 1: a converter that logs its line twice fails here just as one
    // that stays silent.
    for (const auto& l : row.logs) EXPECT_EQ(log.count(l), 1) << l;
    // A failed check is reported even when the call returned 0 and the operations match.
    for (const auto& line : log.with("Check failed")) ADD_FAILURE() << line;
  }
}

// Layers the converters refuse, each with one line naming the reason.
TEST(QynetuLayers, RefusedLayersEndWithOneLine) {
  // The directory is reused: each row overwrites the network, and the refusal happens in a child
  // process, so one row's exit cannot stop the next.
  const std::string dir = qynetu_test::scratch_dir("layer_refusals");
  struct Refusal {
    const char* label;
    std::string layer, input, line;
  };
  // Every line is a regular expression, so parentheses taken literally are escaped. The limits
  // shown are a right shift of 0 to 31, where 40 is refused with the range and 255 has its own
  // message as a marker, and one shift or multiplier per output channel, where two or one for
  // three channels are refused. Index output needs stride equal to kernel and no padding: kernel 3
  // by 2 overlaps, and pad 1 breaks the tiling of the 6x6 plane.
  const std::vector<Refusal> rows = {
      {"marker shift 255", conv("", "", 255), input_of(kDims, "INT8"),
       "Check failed: 0 this convolution layer may need forward with "
       "float!"},
      {"right shift above 31", conv("", "", 40), input_of(kDims, "INT8"),
       "layer 'conv1' \\(Convolution\\): right shift 40 outside 0..31"},
      {"too few per-channel shifts",
       conv("", "per_channel_en: true rshift_per_layer: \"\\005\\003\""), input_of(kDims, "INT8"),
       "layer 'conv1' \\(Convolution\\): 2 per-channel shifts for 3 output channels"},
      {"too few per-channel multipliers",
       conv("version: VERSION_10", "scale_per_channel: 1 shift_per_channel: 1"),
       input_of(kDims, "INT8"),
       "layer 'conv1' \\(Convolution\\): 1 multipliers and 1 shifts for 3 output channels"},
      {"softmax dequantised into an integer top",
       "layer { name: \"prob\" type: \"Softmax\" bottom: \"data\" top: \"prob\" "
       "scaleconvertbacktofloat_input_mul: 0.125 softmax_param { axis: 1 } }",
       input_of(kDims, "INT8"),
       "layer 'prob' \\(Softmax\\): the dequantised softmax along axis 1 needs a float top"},
      {"softmax without an input scale, on the table road",
       "layer { name: \"prob\" type: \"Softmax\" bottom: \"data\" top: \"prob\" "
       "softmax_param { axis: 3 } }",
       input_of(kDims, "INT8"),
       "Check failed: p->layer_param\\(\\).scaleconvertbacktofloat_input_mul_size\\(\\) > 0"},
      {"softmax table road into an integer top without its output scale",
       "layer { name: \"prob\" type: \"Softmax\" bottom: \"data\" top: \"prob\" "
       "scaleconvertbacktofloat_input_mul: 0.125 softmax_param { axis: 3 } }",
       input_of(kDims, "INT8"),
       "layer 'prob' \\(Softmax\\): an integer top without its output scale"},
      {"average pooling of version 20 in 8 bits",
       "layer { name: \"p\" type: \"Pooling\" bottom: \"data\" top: \"p\" version: VERSION_20"
       " pooling_param { pool: AVE kernel_size: 2 stride: 2 } }",
       input_of(kDims, "INT8"),
       "layer 'p' \\(Pooling\\): average pooling of version 20 has no 8-bit form"},
      {"index output of overlapping windows",
       "layer { name: \"p\" type: \"Pooling\" bottom: \"data\" top: \"p\" top: \"pi\""
       " pooling_param { pool: MAX kernel_size: 3 stride: 2 } }",
       input_of(kDims, "INT8"), "Check failed: pool_param.stride_h == pool_param.kernel_h"},
      {"index output of padded windows",
       "layer { name: \"p\" type: \"Pooling\" bottom: \"data\" top: \"p\" top: \"pi\""
       " pooling_param { pool: MAX kernel_size: 2 stride: 2 pad: 1 } }",
       input_of(kDims, "INT8"),
       "layer 'p' \\(Pooling\\): the index output needs windows that tile the 6x6 plane "
       "without padding"},
  };
  for (const Refusal& row : rows) {
    SCOPED_TRACE(row.label);
    ASSERT_TRUE(
        qynetu_test::write_jmodel(dir, "net", "name: \"r\"\n" + row.input + row.layer + "\n"));
    // The child must leave through exit with code 255. A crash by signal does not satisfy
    // ExitedWithCode, so a refusal cannot be confused with a fault in the converter.
    EXPECT_EXIT(qynetu_test::deploy_fix8b_and_exit(dir), ExitedWithCode(255),
                qynetu_test::own_line(row.line));
  }
}

// The sigmoid's generated test layer: fixed names, a float top and unit
// scales, described by its input shape.
TEST(QynetuLayers, SigmoidTestLayers) {
  // The converter is made by type name alone, without a layer, since the generator is what creates
  // the layer here.
  auto op = qynetu::create_op_by_name("Sigmoid");
  ASSERT_NE(op, nullptr);
  // Fixes the random sequence, so the shapes drawn are the same on each run. It is seeded once,
  // before the loop, so the second round goes on in the sequence instead of repeating the first.
  srand(7);
  for (int round = 0; round < 2; ++round) {
    jfw::LayerParameter lp;
    std::vector<std::vector<int>> shapes;
    std::vector<jfw::blob_data_type> dtypes;
    std::vector<jfw::blob_type> types;
    std::vector<std::shared_ptr<float>> data;
    // No layer name, bottom names or top names are given, so the generator has to fall back on its
    // defaults, which are built from the type name.
    op->gen_test_layer_param(lp, shapes, dtypes, types, data, nullptr, nullptr, nullptr, true);
    EXPECT_EQ(lp.bottom(0), "Sigmoid_input");
    EXPECT_EQ(lp.top(0), "Sigmoid_output");
    EXPECT_EQ(lp.name(), "Sigmoid_output");
    EXPECT_TRUE(lp.output_is_float());
    EXPECT_EQ(lp.scaleconvertbacktofloat_input_mul(0), 1.0f);
    ASSERT_EQ(shapes.size(), 1u);
    EXPECT_GE(shapes[0].size(), 2u);
    EXPECT_LE(shapes[0].size(), 5u);
    EXPECT_TRUE(dtypes[0] == jfw::DTYPE_INT8 || dtypes[0] == jfw::DTYPE_UINT8);
    EXPECT_EQ(data.size(), 1u);
    // Builds the expected description from the drawn shape, with commas only between the numbers:
    // a shape of 2, 8 and 5 must be described as input_shape=[2,8,5].
    std::string dims;
    for (size_t i = 0; i < shapes[0].size(); ++i)
      dims += (i ? "," : "") + std::to_string(shapes[0][i]);
    EXPECT_EQ(op->layer_param_brief_info(lp, shapes, dtypes, types), "input_shape=[" + dims + "]");
  }
}

// Fully connected blobs that do not fit K x N weights and N biases are
// refused before any data is read (the framework checks them when the net
// is set up, so the blobs are reshaped after that).
TEST(QynetuLayers, InnerProductBlobsThatDoNotFitAreRefused) {
  // Starts from a valid layer of 108 inputs and 4 outputs, so the blob changed in a row is the
  // only thing wrong.
  const std::string dir = qynetu_test::scratch_dir("fc_refusals");
  ASSERT_TRUE(qynetu_test::write_jmodel(
      dir, "net",
      "name: \"r\"\n" + input_of(kDims, "INT8") +
          fc_layer("fc", "data", 108, 4, 61, "", "", "dtype: INT8 right_shift_num: 5") + "\n"));
  struct Row {
    int blob;
    std::vector<int> shape;
    const char* line;
  };
  // The weight blob keeps a plausible 2-D shape but holds 4*107 = 428 values instead of 108*4 =
  // 432; the bias has 5 values for 4 outputs.
  const Row rows[] = {
      {0, {4, 107}, "layer 'fc' \\(InnerProduct\\): weight blob of 428 values, not 108 x 4"},
      {1, {5}, "layer 'fc' \\(InnerProduct\\): bias blob of 5 values, not 4"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    // The whole set-up runs in the child, so the reshaped blobs and the process-wide modes vanish
    // with it. If the converter accepts the blobs, the child reaches exit(0), and the expected
    // code 255 makes the test fail.
    EXPECT_EXIT(
        {
          jfw::Jfw::set_mode(jfw::Jfw::INT8);
          jfw::Net<float> net(dir + "/net.prototxt", dir + "/net.int8jmodel", jfw::TEST, 0,
                              nullptr);
          net.layers()[1]->blobs()[row.blob]->Reshape(row.shape);
          qynetu_test::start_core_trace(dir, false);
          static int dummy = 0;
          qylang::set_qycompiler(&dummy);
          qylang::set_mode(qylang::COMPUTE_CPU);
          qylang::set_mode(qylang::COMPILE_TPU);
          qynetu::create_op(net.layers()[1])
              ->add_layer_fix8b(&dummy, net.bottom_vecs()[1], net.top_vecs()[1]);
          exit(0);
        },
        ExitedWithCode(255), row.line);
  }
}

}  // namespace

namespace qynetu {
// Declared by the test itself, so this signature must stay equal to the definition; a changed
// parameter list there shows up as a link error. The arguments are batch, input and output
// channels, output height and width, kernel height and width, groups and the bias flag.
bool isWinogradBetter(int n, int ic, int oc, int oh, int ow, int kh, int kw, int groups,
                      int has_bias);
}

namespace {

// The cost rule's worked example (Winograd 20384 against direct 30184),
// three input channels, and three channels per group.
TEST(QynetuLayers, WinogradCostRule) {
  // The direct cost follows the pattern of the cases below: 196 * (2 + 9*16 + 8) = 196 * 154 =
  // 30184, where the middle term is nine times the 16 of the 1x1 kernel. Winograd's 20384 is
  // lower, so it wins.
  EXPECT_TRUE(qynetu::isWinogradBetter(1, 64, 64, 56, 56, 3, 3, 1, 1));
  // Three input channels in one group stay direct, although three channels per group win in the
  // two-group case below. The decision therefore cannot be reduced to the channels per group.
  EXPECT_FALSE(qynetu::isWinogradBetter(1, 3, 64, 56, 56, 3, 3, 1, 1));
  EXPECT_FALSE(qynetu::isWinogradBetter(8, 3, 512, 224, 224, 3, 3, 1, 0));
  // icg 3 (groups 2): W = 1*1*28*28*(1+5+4+5) = 11760, D = 196*(2+63+8) = 14308.
  EXPECT_TRUE(qynetu::isWinogradBetter(1, 6, 64, 56, 56, 3, 3, 2, 1));
  // A 1x1 kernel: D = 196*(2+16+8) = 5096 < W = 20384.
  EXPECT_FALSE(qynetu::isWinogradBetter(1, 64, 64, 56, 56, 1, 1, 1, 1));
}

}  // namespace

namespace {

// ReLU test layers: what the generator draws over many seeds, its refusals,
// and the one-line description.
TEST(QynetuLayers, ReluTestLayers) {
  // The first part draws many layers and checks the bounds of each field; the later parts fix the
  // description text and the two refusals.
  auto op = qynetu::create_op_by_name("ReLU");
  ASSERT_NE(op, nullptr);
  // Collect the values seen over all seeds, so that after the loop the test can tell a generator
  // that varies from one stuck on a single allowed value.
  std::set<int> slopes, limits;
  for (unsigned seed = 1; seed <= 200; ++seed) {
    // Seeding in each pass makes every draw independent of the passes before it, so a failing seed
    // can be run alone.
    srand(seed);
    jfw::LayerParameter p;
    // The parameter starts with a leftover top. The generator has to replace it: appending would
    // give two tops and fail the size check below.
    p.add_top("stale");
    std::vector<std::vector<int>> shapes;
    std::vector<jfw::blob_data_type> dtypes;
    std::vector<jfw::blob_type> types;
    std::vector<std::shared_ptr<float>> data;
    const std::string name = "layer7";
    const std::vector<std::string> tops = {"y"};
    // Even seeds pass a layer name and top names, odd seeds pass null, so both the given names and
    // the defaults are tested a hundred times.
    const bool named = seed % 2 == 0;
    op->gen_test_layer_param(p, shapes, dtypes, types, data, named ? &name : nullptr, nullptr,
                             named ? &tops : nullptr, true);
    EXPECT_EQ(p.type(), "ReLU");
    EXPECT_EQ(p.phase(), jfw::TEST);
    ASSERT_EQ(p.bottom_size(), 1);
    EXPECT_EQ(p.bottom(0), "ReLU_input");
    ASSERT_EQ(p.top_size(), 1);
    EXPECT_EQ(p.top(0), named ? "y" : "ReLU_output");
    // Without a given name the layer takes the name of its default top.
    EXPECT_EQ(p.name(), named ? "layer7" : "ReLU_output");
    ASSERT_EQ(shapes.size(), 1u);
    EXPECT_GE(shapes[0].size(), 2u);
    EXPECT_LE(shapes[0].size(), 5u);
    for (int d : shapes[0]) EXPECT_LE(d, 8);
    EXPECT_EQ(dtypes, std::vector<jfw::blob_data_type>{jfw::DTYPE_INT8});
    EXPECT_EQ(types, std::vector<jfw::blob_type>{jfw::BLOB_NEURON});
    ASSERT_EQ(data.size(), 1u);
    // The data list still has one entry for the one input, but the entry is null: the generator
    // supplies no values of its own.
    EXPECT_EQ(data[0], nullptr);
    ASSERT_EQ(p.mul_branch_size(), 1);
    ASSERT_EQ(p.rshift_branch_size(), 1);
    EXPECT_LT(p.mul_branch(0), 32u);
    EXPECT_LT(p.rshift_branch(0), 32u);
    // The float slope carries the integer multiplier itself, not the multiplier divided by
    // 2^rshift. Whoever reads negative_slope from such a layer must not treat it as the real
    // slope.
    EXPECT_EQ(p.relu_param().negative_slope(), static_cast<float>(p.mul_branch(0)));
    // The limit is given only in its 8-bit form; the float field must stay unset.
    EXPECT_FALSE(p.relu_param().has_upper_limit());
    // Here -1 means no limit, and a real limit lies in 0 to 127, the non-negative signed 8-bit
    // range.
    const int u = p.relu_param().upper_limit_uint8();
    EXPECT_TRUE(u == -1 || (u >= 0 && u < 128)) << u;
    EXPECT_EQ(p.blobs_size(), 0);
    slopes.insert(static_cast<int>(p.mul_branch(0)));
    limits.insert(u);
  }
  // Both sides of each draw occur: no slope and slopes, no limit and limits.
  EXPECT_TRUE(slopes.count(0));
  // Over 200 seeds, more than 10 different values out of the 32 allowed must turn up. This is a
  // loose bound against a constant generator, not a test of the distribution.
  EXPECT_GT(slopes.size(), 10u);
  EXPECT_TRUE(limits.count(-1));
  EXPECT_GT(limits.size(), 10u);

  // mul_branch is left unset here, so the slope in the text must come from negative_slope, printed
  // with six decimals.
  jfw::LayerParameter p;
  p.add_rshift_branch(7);
  p.mutable_relu_param()->set_negative_slope(3.0f);
  p.mutable_relu_param()->set_upper_limit_uint8(-1);
  EXPECT_EQ(op->layer_param_brief_info(p, {{2, 8, 5, 5}}, {jfw::DTYPE_INT8}, {jfw::BLOB_NEURON}),
            "input_shape=[2,8,5,5], negative_slope=3.000000, rshift_branch(0)=7, "
            "upper_limit_uint8=-1");

  // A single list of names serves as both bottom and top names, so one call can break one rule at
  // a time: bottom names given with a correct top count, or no bottom names with two tops where
  // the layer has one.
  const auto generate = [&op](bool with_bottom_names, int top_count) {
    jfw::LayerParameter q;
    std::vector<std::vector<int>> shapes;
    std::vector<jfw::blob_data_type> dtypes;
    std::vector<jfw::blob_type> types;
    std::vector<std::shared_ptr<float>> data;
    const std::vector<std::string> names(top_count, "t");
    op->gen_test_layer_param(q, shapes, dtypes, types, data, nullptr,
                             with_bottom_names ? &names : nullptr, &names, true);
  };
  // Run in child processes, since a failed check ends the process with code 255.
  EXPECT_EXIT(generate(true, 1), ExitedWithCode(255), "Check failed: bottom_names == nullptr ");
  EXPECT_EXIT(generate(false, 2), ExitedWithCode(255),
              "Check failed: top_names->size\\(\\) == num_tops ");
}

}  // namespace

// ---------------------------------------------------------------------------
// The 8-bit calibration of a float model, and the compile of its result.

namespace {

// Seeded floats in [-a, a] as "data:" entries.
std::string float_values(uint32_t seed, int count, double a) {
  // The values go into the prototxt text with the stream's default of six significant digits, so
  // the model holds those rounded numbers.
  std::ostringstream out;
  // A linear congruential generator that wraps modulo 2^32 through unsigned arithmetic, so the
  // same seed gives the same model on any platform.
  uint32_t s = seed;
  for (int i = 0; i < count; ++i) {
    s = s * 1664525u + 1013904223u;
    // Drops the low 8 bits, which have short periods in such a generator, and maps the other 24 to
    // [-1, 1) before scaling by a. Seed 3 gives s = 1018897798, s >> 8 = 3980069, a fraction of
    // about 0.2372, then -0.5255, and with a = 0.3 a first weight of about -0.158.
    out << " data: " << ((s >> 8) / double(1 << 24) * 2 - 1) * a;
  }
  return out.str();
}

std::string float_conv(const std::string& name, const std::string& bottom, int ic, int oc,
                       uint32_t seed) {
  // The weights use the given seed and the bias the next one, so callers should space their seeds
  // by at least two. The weight count must match the shape: conv1 has 8*3*9 = 216 values and conv2
  // 8*8*9 = 576.
  std::ostringstream out;
  out << "layer { name: \"" << name << "\" type: \"Convolution\" bottom: \"" << bottom
      << "\" top: \"" << name << "\" convolution_param { num_output: " << oc
      << " kernel_size: 3 pad: 1 bias_term: true }\n  blobs { shape { dim: " << oc << " dim: " << ic
      << " dim: 3 dim: 3 }" << float_values(seed, oc * ic * 9, 0.3)
      << " }\n  blobs { shape { dim: " << oc << " }" << float_values(seed + 1, oc, 0.1) << " } }\n";
  return out.str();
}

// The tests below address these layers by position: 0 data, 1 conv1, 2 relu1, 3 pool1, 4 conv2, 5
// relu2, 6 out. Inserting a layer shifts those indices, the expected count of 7 and the shape text
// "[1,3,32,32]" handed to the compiler must follow the input size.
const std::string kFloatNet =
    "name: \"net\"\nlayer { name: \"data\" type: \"Input\" top: \"data\" input_param { shape { "
    "dim: 1 dim: 3 dim: 32 dim: 32 } } }\n" +
    float_conv("conv1", "data", 3, 8, 3) +
    "layer { name: \"relu1\" type: \"ReLU\" bottom: \"conv1\" top: \"relu1\" }\n"
    "layer { name: \"pool1\" type: \"Pooling\" bottom: \"relu1\" top: \"pool1\" pooling_param { "
    "pool: MAX kernel_size: 2 stride: 2 } }\n" +
    float_conv("conv2", "pool1", 8, 8, 5) +
    "layer { name: \"relu2\" type: \"ReLU\" bottom: \"conv2\" top: \"relu2\" }\n"
    "layer { name: \"out\" type: \"Output\" bottom: \"relu2\" }\n";

TEST(QynetuCalibration, FloatModelCalibratesAndCompiles) {
  const std::string dir = qynetu_test::scratch_dir("calibration");
  ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", kFloatNet));
  // The helper writes the weights under the 8-bit name, which is also the name the calibration
  // gives its result. Renaming the float weights first keeps input and output apart, and the float
  // file is needed again for the comparison below.
  std::rename((dir + "/net.int8jmodel").c_str(), (dir + "/net.fp32jmodel").c_str());
  jfw::QuantParam quant;
  quant.iterations = 4;
  quant.th_method = "MAX";
  // The third argument is a range file to read and the fourth one to write. The read path is left
  // empty here, so the ranges come from the calibration's own runs and are stored in dist.txt.
  ASSERT_EQ(jfw::calibration_int8(dir + "/net.prototxt", dir + "/net.fp32jmodel", "",
                                  dir + "/dist.txt", 0, quant, jfw::TransformerParam()),
            0);
  // One range per tensor.
  std::set<std::string> named;
  // Six names are expected for seven layers, because the output layer has no top of its own.
  for (const auto& e : qynetu_test::read_dist_ranges(dir + "/dist.txt")) named.insert(e.first);
  EXPECT_EQ(named, (std::set<std::string>{"data", "conv1", "relu1", "pool1", "conv2", "relu2"}));

  jfw::NetParameter text;
  ASSERT_TRUE(jfw::ReadProtoFromTextFile(dir + "/net_int8.prototxt", &text));
  // The plain calibration keeps the layer count; folding of layers is tested separately.
  ASSERT_EQ(text.layer_size(), 7);
  qynetu_test::expect_calibrated(dir + "/net.prototxt", dir + "/net.fp32jmodel",
                                 dir + "/net_int8.prototxt", dir + "/net.int8jmodel");

  // The result compiles for the QY7104X with every layer checked.
  qynetu_test::start_core_trace(dir, true);
  // Compiles the calibrated pair of files, not the float model, in a child that must end with code
  // 0.
  EXPECT_EXIT(
      qynetu_test::compile_qy7104x_and_exit(dir, dir + "/net_int8.prototxt",
                                            dir + "/net.int8jmodel", "[1,3,32,32]", dir + "/u"),
      ExitedWithCode(0), "");
}

// Layers named for float: the sub-net between fpfwd_inputs and
// fpfwd_outputs keeps its tensors in float where only float layers read
// them, converts at its ends, and compiles with every layer checked.
TEST(QynetuCalibration, NamedLayersAreComputedInFloat) {
  const std::string dir = qynetu_test::scratch_dir("calibration_float");
  ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", kFloatNet));
  std::rename((dir + "/net.int8jmodel").c_str(), (dir + "/net.fp32jmodel").c_str());
  jfw::QuantParam quant;
  quant.iterations = 2;
  // The float part begins with pool1 and ends with conv2. The blank before " conv2" is deliberate
  // input: the name must still be found.
  quant.fpfwd_inputs = "pool1";
  quant.fpfwd_outputs = " conv2";
  ASSERT_EQ(jfw::calibration_int8(dir + "/net.prototxt", dir + "/net.fp32jmodel", "", "", 0, quant,
                                  jfw::TransformerParam()),
            0);
  jfw::NetParameter text, binary;
  ASSERT_TRUE(jfw::ReadProtoFromTextFile(dir + "/net_int8.prototxt", &text));
  ASSERT_TRUE(jfw::ReadProtoFromBinaryFile(dir + "/net.int8jmodel", &binary));
  // One expectation per layer: computed in float, gives a float top, and for each bottom whether
  // it arrives as float.
  struct Row {
    int layer;
    bool in_float, output_is_float;
    std::vector<bool> float_bottoms;
  };
  // Only layers 3 and 4 are computed in float. pool1 reads an 8-bit tensor and gives a float one;
  // conv2 reads that float tensor and converts back to 8 bits at its top. Neighbours outside the
  // part have no entries for their bottoms at all, which is why their lists are empty and not
  // {false}.
  const std::vector<Row> rows = {{1, false, false, {}},
                                 {2, false, false, {}},
                                 {3, true, true, {false}},
                                 {4, true, false, {true}},
                                 {5, false, false, {}}};
  for (const Row& r : rows) {
    const jfw::LayerParameter& l = text.layer(r.layer);
    SCOPED_TRACE(l.name());
    EXPECT_EQ(l.forward_with_float(), r.in_float);
    EXPECT_EQ(l.output_is_float(), r.output_is_float);
    // The repeated field is copied into a vector so that length and values are compared together;
    // a present but false entry would not equal an empty list.
    EXPECT_EQ(std::vector<bool>(l.input_tensor_is_float().begin(), l.input_tensor_is_float().end()),
              r.float_bottoms);
  }
  // The float convolution keeps its float weights; the other its 8-bit ones.
  EXPECT_EQ(binary.layer(4).blobs(0).dtype(), jfw::BlobProto::FP32);
  EXPECT_EQ(binary.layer(1).blobs(0).dtype(), jfw::BlobProto::INT8);
  qynetu_test::start_core_trace(dir, true);
  EXPECT_EXIT(
      qynetu_test::compile_qy7104x_and_exit(dir, dir + "/net_int8.prototxt",
                                            dir + "/net.int8jmodel", "[1,3,32,32]", dir + "/u", 3),
      ExitedWithCode(0), "");

  // Each row changes one fresh parameter set through a small function: an unknown layer name, an
  // input end without an output end, and two ends in reversed order, between which no layer lies.
  const std::vector<std::pair<std::function<void(jfw::QuantParam*)>, std::string>> refusals = {
      {[](jfw::QuantParam* q) { q->fpfwd_blocks = "conv1,nope"; },
       "calibration_int8: fpfwd_blocks: no layer 'nope' in the model"},
      {[](jfw::QuantParam* q) { q->fpfwd_inputs = "conv1"; },
       "calibration_int8: fpfwd_inputs and fpfwd_outputs name the two ends of a float sub-net"},
      {[](jfw::QuantParam* q) {
         q->fpfwd_inputs = "conv2";
         q->fpfwd_outputs = "conv1";
       },
       "calibration_int8: no layer lies between fpfwd_inputs and fpfwd_outputs"},
  };
  for (const auto& refusal : refusals) {
    jfw::QuantParam q;
    refusal.first(&q);
    // Reuses the model files written above and must end with one message and code 255.
    EXPECT_EXIT(jfw::calibration_int8(dir + "/net.prototxt", dir + "/net.fp32jmodel", "", "", 0, q,
                                      jfw::TransformerParam()),
                ExitedWithCode(255), refusal.second);
  }
}

// The asymmetric form (version 10): per-tensor zero points, per-channel
// multipliers and shifts of the convolutions with 32-bit biases; ReLU and
// pooling keep their bottom's scale and zero point.
TEST(QynetuCalibration, AsymmetricFormFollowsTheFloatModelAndCompiles) {
  const std::string dir = qynetu_test::scratch_dir("calibration_asym");
  ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", kFloatNet));
  std::rename((dir + "/net.int8jmodel").c_str(), (dir + "/net.fp32jmodel").c_str());
  jfw::QuantParam quant;
  quant.iterations = 4;
  // Only this switch differs in kind from the symmetric test: the model and the number of
  // iterations are the same.
  quant.asym_threshold = true;
  ASSERT_EQ(jfw::calibration_int8(dir + "/net.prototxt", dir + "/net.fp32jmodel", "", "", 0, quant,
                                  jfw::TransformerParam()),
            0);
  jfw::NetParameter text, binary;
  ASSERT_TRUE(jfw::ReadProtoFromTextFile(dir + "/net_int8.prototxt", &text));
  ASSERT_TRUE(jfw::ReadProtoFromBinaryFile(dir + "/net.int8jmodel", &binary));
  ASSERT_EQ(text.layer_size(), 7);
  // Covers conv1 to relu2; the input at 0 and the output at 6 are left out.
  for (int i = 1; i <= 5; ++i) {
    const jfw::LayerParameter& l = text.layer(i);
    SCOPED_TRACE(l.name());
    EXPECT_EQ(l.version(), jfw::LayerParameter::VERSION_10);
    EXPECT_FALSE(l.forward_with_float());
    // The mark that lets the symmetric form treat a tensor as followed by a ReLU must not be set
    // here, where zero points describe the range instead.
    EXPECT_FALSE(l.followedbyrelu());
    if (l.type() == "Convolution") {
      ASSERT_EQ(l.convolution_param().scale_per_channel_size(), 8);
      ASSERT_EQ(l.convolution_param().shift_per_channel_size(), 8);
      for (int c = 0; c < 8; ++c) {
        // A multiplier of 0 would turn the whole channel into its zero point, and a shift above 31
        // would not fit a 32-bit value.
        EXPECT_GT(l.convolution_param().scale_per_channel(c), 0);
        EXPECT_LE(l.convolution_param().shift_per_channel(c), 31);
      }
      // The layer parameters come from the text model, the coefficient blobs from the binary one,
      // at the same index.
      const jfw::LayerParameter& b = binary.layer(i);
      ASSERT_EQ(b.blobs_size(), 2);
      EXPECT_EQ(b.blobs(0).dtype(), jfw::BlobProto::INT8);
      // Even in the asymmetric form the weights stay symmetric around 0; only the tensors between
      // layers have zero points.
      EXPECT_EQ(b.blobs(0).zero_point(), 0);
      EXPECT_EQ(b.blobs(1).dtype(), jfw::BlobProto::INT32);
      // Each output channel's weights use the 8-bit range.
      const int per_channel = b.blobs(0).int32_data_size() / 8;
      for (int c = 0; c < 8; ++c) {
        // Each channel has its own scale, set by its largest absolute weight, which must therefore
        // land exactly on 127. One scale for the whole layer would leave most channels below that.
        int largest = 0;
        for (int k = 0; k < per_channel; ++k)
          largest = std::max(largest, std::abs(b.blobs(0).int32_data(c * per_channel + k)));
        EXPECT_EQ(largest, 127) << "channel " << c;
      }
    } else {
      // ReLU and pooling pass their bottom's zero point and scale on.
      EXPECT_EQ(l.zero_point(), text.layer(i - 1).zero_point());
      EXPECT_EQ(l.scaleconvertbacktofloat_output_mul(0),
                text.layer(i - 1).scaleconvertbacktofloat_output_mul(0));
    }
  }
  // Compares against the float model before compiling, so a bad calibration is told apart from a
  // bad compile.
  qynetu_test::expect_follows_float(dir + "/net.prototxt", dir + "/net.fp32jmodel",
                                    dir + "/net_int8.prototxt", dir + "/net.int8jmodel");
  qynetu_test::start_core_trace(dir, true);
  EXPECT_EXIT(
      qynetu_test::compile_qy7104x_and_exit(dir, dir + "/net_int8.prototxt",
                                            dir + "/net.int8jmodel", "[1,3,32,32]", dir + "/u", 3),
      ExitedWithCode(0), "");
}

// A batch normalisation (mean, variance, factor) and a scale (per-channel
// multiplier and bias) of `channels` channels after the tensor `bottom`.
std::string norm_layers(const std::string& name, const std::string& bottom, int channels,
                        uint32_t seed, bool with_scale) {
  // The layers are named from the prefix: "n1" gives n1_bn and, with the scale, n1_scale. The
  // layer that follows must name the right one as its bottom, depending on with_scale.
  std::ostringstream out;
  std::ostringstream variance;
  uint32_t s = seed;
  for (int i = 0; i < channels; ++i) {
    s = s * 1664525u + 1013904223u;
    // The variance lies in [0.5, 1.5), so it is always positive and the normalisation stays far
    // from a division by zero.
    variance << " data: " << 0.5 + (s >> 8) / double(1 << 24);
  }
  // The third blob holds the factor 2 rather than 1, so that it has an effect on the normalisation
  // and a fold has to take it into account.
  out << "layer { name: \"" << name << "_bn\" type: \"BatchNorm\" bottom: \"" << bottom
      << "\" top: \"" << name
      << "_bn\" batch_norm_param { eps: 0.001 }\n  blobs { shape { dim: " << channels << " }"
      << float_values(seed + 1, channels, 0.2) << " }\n  blobs { shape { dim: " << channels << " }"
      << variance.str() << " }\n  blobs { shape { dim: 1 } data: 2 } }\n";
  // The scale has a multiplier in [-1.5, 1.5), which can be negative, and a bias per channel.
  // Folding it changes both weights and bias of the convolution.
  if (with_scale) {
    out << "layer { name: \"" << name << "_scale\" type: \"Scale\" bottom: \"" << name
        << "_bn\" top: \"" << name
        << "_scale\" scale_param { axis: 1 num_axes: 1 bias_term: true }\n"
        << "  blobs { shape { dim: " << channels << " }" << float_values(seed + 2, channels, 1.5)
        << " }\n  blobs { shape { dim: " << channels << " }"
        << float_values(seed + 3, channels, 0.3) << " } }\n";
  }
  return out.str();
}

// The graph transform folds each normalisation (and the scale after it)
// into its convolution: the folded float model computes what the original
// does, its calibration compiles with every layer checked; a convolution
// named not to merge keeps its normalisation; the transform alone writes
// only the transformed model.
TEST(QynetuCalibration, GraphTransformFoldsNormalisationsIntoConvolutions) {
  const std::string dir = qynetu_test::scratch_dir("calibration_transform");
  // conv1 is followed by a normalisation and a scale, conv2 by a normalisation alone, so both
  // patterns are in one net. It has ten layers before the transform.
  const std::string net_text =
      "name: \"net\"\nlayer { name: \"data\" type: \"Input\" top: \"data\" input_param { shape { "
      "dim: 1 dim: 3 dim: 16 dim: 16 } } }\n" +
      float_conv("conv1", "data", 3, 8, 3) + norm_layers("n1", "conv1", 8, 11, true) +
      "layer { name: \"relu1\" type: \"ReLU\" bottom: \"n1_scale\" top: \"relu1\" }\n"
      "layer { name: \"pool1\" type: \"Pooling\" bottom: \"relu1\" top: \"pool1\" pooling_param { "
      "pool: MAX kernel_size: 2 stride: 2 } }\n" +
      float_conv("conv2", "pool1", 8, 8, 5) + norm_layers("n2", "conv2", 8, 13, false) +
      "layer { name: \"relu2\" type: \"ReLU\" bottom: \"n2_bn\" top: \"relu2\" }\n"
      "layer { name: \"out\" type: \"Output\" bottom: \"relu2\" }\n";
  ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", net_text));
  std::rename((dir + "/net.int8jmodel").c_str(), (dir + "/net.fp32jmodel").c_str());
  struct Row {
    const char* label;
    int mode;
    std::string keep;
    std::vector<std::string> types;  // of the transformed model
    bool compiles;                   // a kept normalisation has no converter here
  };
  // Folding both removes three of the ten layers and leaves 7; keeping conv2 apart leaves its
  // BatchNorm, hence 8. In the last row the mode -1 stops after the transform, so no 8-bit files
  // may appear, and its compiles value is never reached.
  const std::vector<Row> rows = {
      {"both folded",
       1,
       "",
       {"Input", "Convolution", "ReLU", "Pooling", "Convolution", "ReLU", "Output"},
       true},
      {"conv2 kept",
       1,
       "conv2",
       {"Input", "Convolution", "ReLU", "Pooling", "Convolution", "BatchNorm", "ReLU", "Output"},
       false},
      {"transform only",
       -1,
       "",
       {"Input", "Convolution", "ReLU", "Pooling", "Convolution", "ReLU", "Output"},
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // Results of the row before would hide a missing output, and in the transform-only row a
    // leftover net.int8jmodel would look as if the calibration had run.
    for (const char* f : {"/net_optimized.prototxt", "/net_optimized.fp32jmodel",
                          "/net_int8.prototxt", "/net.int8jmodel"})
      std::remove((dir + f).c_str());
    jfw::QuantParam quant;
    quant.iterations = 2;
    jfw::TransformerParam transformer;
    transformer.graph_transform_mode = row.mode;
    transformer.output_postfix = "_optimized";
    // An empty name keeps nothing apart; "conv2" excludes that one convolution, while conv1 is
    // still folded in the same run.
    transformer.notmerge_conv_layer = row.keep;
    ASSERT_EQ(jfw::calibration_int8(dir + "/net.prototxt", dir + "/net.fp32jmodel", "", "", 0,
                                    quant, transformer),
              0);
    jfw::NetParameter optimized;
    ASSERT_TRUE(jfw::ReadProtoFromTextFile(dir + "/net_optimized.prototxt", &optimized));
    std::vector<std::string> types;
    // The order of types is compared, not just the count, so a layer moved to another place fails
    // too.
    for (const auto& l : optimized.layer()) types.push_back(l.type());
    EXPECT_EQ(types, row.types);
    // The folded float model computes the original's output.
    {
      // Both nets are set up and run in the CPU mode inside this block, so they differ only in the
      // transform.
      const jfw::JfwModeScope scope(jfw::Jfw::CPU);
      jfw::Net<float> a(dir + "/net.prototxt", dir + "/net.fp32jmodel", jfw::TEST, 0, nullptr);
      jfw::Net<float> b(dir + "/net_optimized.prototxt", dir + "/net_optimized.fp32jmodel",
                        jfw::TEST, 0, nullptr);
      std::mt19937 rng(3);
      std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
      // Each random value is written to both inputs in the same step. Drawing separately from the
      // generator would give the two nets different data.
      for (int64_t i = 0; i < a.input_blobs()[0]->count(); ++i) {
        const float x = uniform(rng);
        a.input_blobs()[0]->mutable_cpu_data<float>()[i] = x;
        b.input_blobs()[0]->mutable_cpu_data<float>()[i] = x;
      }
      a.Forward();
      b.Forward();
      // relu2 exists under this name in both models, although in the original it reads n2_bn and
      // in the folded one the convolution.
      const auto ya = a.blob_by_name("relu2"), yb = b.blob_by_name("relu2");
      ASSERT_EQ(ya->count(), yb->count());
      int distinct_nonzero = 0;
      for (int64_t i = 0; i < ya->count(); ++i) {
        const float r = ya->cpu_data<float>()[i];
        // Folding changes the order of the arithmetic, so the last bits may differ. The tolerance
        // is absolute up to a magnitude of 1 and relative above it: for a value of 4 it is 4e-5.
        EXPECT_NEAR(yb->cpu_data<float>()[i], r, 1e-5f * std::max(1.0f, std::fabs(r))) << i;
        distinct_nonzero += r != 0;
      }
      // relu2 holds 8*8*8 = 512 values for a 16x16 input. More than 100 must be nonzero, since two
      // outputs clipped to zero would agree without proving anything. The counter counts nonzero
      // values, equal ones included.
      EXPECT_GT(distinct_nonzero, 100);
    }
    // The existence of the 8-bit weights tells whether the calibration went on after the
    // transform, which must happen only for a positive mode.
    const bool quantised = std::filesystem::exists(dir + "/net.int8jmodel");
    EXPECT_EQ(quantised, row.mode > 0);
    if (!quantised) continue;
    EXPECT_TRUE(std::filesystem::exists(dir + "/net_int8.prototxt"));
    // Checked after the file tests, so the row with the kept normalisation still proves that its
    // 8-bit model is written.
    if (!row.compiles) continue;
    // Measured against the original float model, not the folded one, so errors of folding and of
    // quantisation are both covered.
    qynetu_test::expect_follows_float(dir + "/net.prototxt", dir + "/net.fp32jmodel",
                                      dir + "/net_int8.prototxt", dir + "/net.int8jmodel");
    qynetu_test::start_core_trace(dir, true);
    EXPECT_EXIT(
        qynetu_test::compile_qy7104x_and_exit(
            dir, dir + "/net_int8.prototxt", dir + "/net.int8jmodel", "[1,3,16,16]", dir + "/u", 3),
        ExitedWithCode(0), "");
  }
}

TEST(QynetuCalibration, BadDistributionFileEndsWithOneLine) {
  const std::string dir = qynetu_test::scratch_dir("calibration_dist");
  // The weights keep the name the helper gives them. No renaming is needed, because each call is
  // refused before it writes its results.
  ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", kFloatNet));
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"data 1.5\nconv1\n", "dist.txt:2: not a \"name max\" line"},
      {"data 1.5\nnope 2\n", "dist.txt:2: no tensor 'nope' in the model"},
      {"data nan\n", "dist.txt:1: threshold 'nan' is not a finite non-negative number"},
      {"data 1 2\n", "dist.txt:1: not a \"name max\" line"},
      {"\"data\" 1\n", "dist.txt:1: not a '\"name\" min max' line"},
      {"\"data 1 2\n", "dist.txt:1: not a '\"name\" min max' line"},
      {"\"da\\qta\" 1 2\n", "dist.txt:1: not a '\"name\" min max' line"},
      {"\"data\" 2 1\n", "dist.txt:1: range '2 1' is not two finite numbers, the smallest first"},
      {"\"data\" -inf 1\n",
       "dist.txt:1: range '-inf 1' is not two finite numbers, the smallest first"},
      {"\"data \" -1 1\n", "dist.txt:1: no tensor 'data ' in the model"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.first);
    // Overwrites the file for each row; the calibration gets it as the range file to read.
    qynetu_test::write_file(dir + "/dist.txt", row.first);
    EXPECT_EXIT(
        jfw::calibration_int8(dir + "/net.prototxt", dir + "/net.int8jmodel", dir + "/dist.txt", "",
                              0, jfw::QuantParam(), jfw::TransformerParam()),
        ExitedWithCode(255), row.second);
  }
  // Checked once after all rows: the children share this directory, so a result written by any of
  // them would still be there.
  EXPECT_FALSE(std::filesystem::exists(dir + "/net_int8.prototxt"));
}

}  // namespace

namespace {

// 3-D pooling: a layer with a depth stride pools through pool3d in float and
// in both 8-bit generations (the framework computes only 2-D pooling, so the
// layer is made directly).
TEST(QynetuLayers, ThreeDimensionalPooling) {
  // The converter is handed a layer and two blobs made here, without a net, so everything a net
  // would normally set up has to be done by hand.
  const std::string dir = qynetu_test::scratch_dir("pool3d");
  struct Row {
    int version, deploy;
    const char* pool;
    std::vector<std::string> entries;
  };
  // Version 12 averages need a second operation for the requantisation, while version 10 gets by
  // with the pooling alone. The float row uses the other 3-D entry.
  const std::vector<Row> rows = {
      {0, 8, "MAX", {"add_pooling3d_layer_fix8b_v2"}},
      {10, 8, "AVE", {"add_pooling3d_layer_fix8b_v2"}},
      {12, 8, "AVE", {"add_pooling3d_layer_fix8b_v2", "add_fp32_requant_layer"}},
      {0, 32, "AVE", {"add_pooling3d_layer_v2"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.version) + " " + row.pool + " " + std::to_string(row.deploy));
    jfw::LayerParameter p;
    // The depth fields kernel_t and stride_t are what distinguish this layer from 2-D pooling.
    // req_scale is present in all rows, but only the version 12 row is expected to use it.
    const std::string text =
        std::string("name: 'p' type: 'Pooling' bottom: 'b' top: 't' version: VERSION_") +
        std::to_string(row.version) + " pooling_param { pool: " + row.pool +
        " kernel_t: 2 kernel_h: 2 kernel_w: 2 stride_t: 2 stride_h: 2 stride_w: 2"
        " req_scale: 0.5 } ";
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &p));
    auto layer = std::make_shared<jfw::PoolingLayer<float>>(p);
    // The top's shape is given, not inferred, so it must agree with the parameters: a side of 4
    // with kernel 2 and stride 2 gives (4 - 2) / 2 + 1 = 2 in depth, height and width.
    jfw::Blob<float> bottom({1, 2, 4, 4, 4}), top({1, 2, 2, 2, 2});
    // The blobs get the names the layer text uses for its bottom and top, which the net would
    // otherwise assign.
    bottom.set_blob_name("b");
    top.set_blob_name("t");
    bottom.set_blob_dtype(jfw::DTYPE_INT8);
    top.set_blob_dtype(jfw::DTYPE_INT8);
    const std::string trace = qynetu_test::start_core_trace(dir, false);
    static int dummy = 0;
    qylang::set_qycompiler(&dummy);
    qylang::set_mode(qylang::COMPUTE_CPU);
    qylang::set_mode(qylang::COMPILE_TPU);
    auto op = qynetu::create_op(layer);
    ASSERT_NE(op, nullptr);
    qynetu_test::LogCapture log;
    // The 8-bit and float roads are the only ones in these rows, so any deploy value other than 8
    // goes to fp32.
    EXPECT_EQ(row.deploy == 8 ? op->add_layer_fix8b(&dummy, {&bottom}, {&top})
                              : op->add_layer_fp32(&dummy, {&bottom}, {&top}),
              0);
    EXPECT_EQ(qynetu_test::traced_entries(trace), row.entries);
    for (const auto& line : log.with("Check failed")) ADD_FAILURE() << line;
  }
}

}  // namespace

namespace {

// An 8-bit convolution, ReLU and global average pooling compiled with the
// result check: the pooled tensor, one value a channel, leaves its layer
// group as one row a batch item (a C/W transposed store in the profile) and
// the chip's result is libjfw's; a pooling that keeps a plane (3x3) keeps
// the stride move.
TEST(QynetuLayers, PooledChannelsLeaveTheirGroupAsOneRow) {
  // The first two cases differ in channels and batch size, so the one-row store is also seen with
  // more than one item. The third is the counter-example in which it must not appear.
  const struct {
    const char* name;
    int n, c;
    const char* pool;
    bool one_row;
  } cases[] = {{"70 channels", 1, 70, "global_pooling: true", true},
               {"130 channels, two items", 2, 130, "global_pooling: true", true},
               {"a 3x3 plane", 1, 70, "kernel_size: 2 stride: 2", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = qynetu_test::scratch_dir(std::string("pooled_") + c.name);
    const std::string C = std::to_string(c.c);
    // Unlike most nets in this file this one is float and is calibrated first. Its weight count
    // follows the channels: 70 outputs need 70*3*3*3 = 70*27 = 1890 values.
    const std::string text =
        "name: \"net\"\nlayer { name: \"data\" type: \"Input\" top: \"data\" input_param { "
        "shape { dim: " +
        std::to_string(c.n) +
        " dim: 3 dim: 7 dim: 7 } } }\n"
        "layer { name: \"c1\" type: \"Convolution\" bottom: \"data\" top: \"c1\" "
        "convolution_param { num_output: " +
        C + " kernel_size: 3 pad: 1 bias_term: true }" +
        qynetu_test::coeff_blob("dim: " + C + " dim: 3 dim: 3 dim: 3", c.c * 27, "FP32", 71, -8,
                                8) +
        qynetu_test::coeff_blob("dim: " + C, c.c, "FP32", 72, -2, 2) +
        " }\n"
        "layer { name: \"r1\" type: \"ReLU\" bottom: \"c1\" top: \"r1\" }\n"
        "layer { name: \"p1\" type: \"Pooling\" bottom: \"r1\" top: \"p1\" pooling_param { "
        "pool: AVE " +
        c.pool +
        " } }\n"
        "layer { name: \"out\" type: \"Output\" bottom: \"p1\" }\n";
    ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", text));
    ASSERT_EQ(qynetu_test::calibrate_net_by_max(dir, 4, ""), 0);
    // The batch size goes into the shape as well; it must agree with the input layer, which uses
    // the same number.
    const std::string shape = "[" + std::to_string(c.n) + ",3,7,7]";
    // Runs the command line tool as its own process, from inside the directory, so the file names
    // and the output folder can be relative. The path is quoted because the case names contain
    // spaces. The profile option is needed for the file read below.
    const qytest::CommandResult r = qytest::run_command(
        "cd '" + dir + "' && " + QYNETU_TOOL +
        " --model=net_int8.prototxt --weight=net.int8jmodel" + " --shapes=" + shape +
        " --target=QY7104X --cmp=true --enable_profile=true --outdir=out");
    // Keeps the last 3000 characters for the failure messages. The size test avoids an unsigned
    // wrap: for 1200 characters the start is 0, not 1200 - 3000.
    const std::string tail = r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
    ASSERT_EQ(r.status, 0) << tail;
    ASSERT_TRUE(std::filesystem::exists(dir + "/out/compilation.qymodel")) << tail;
    std::ifstream in(dir + "/out/compiler_profile_0.txt");
    // Set once a single profile line has all three marks: the transposing move, the one-row
    // marking and a store. Marks spread over several lines do not count, so a transposed load
    // cannot be taken for the store.
    bool transposed_store = false;
    for (std::string line; std::getline(in, line);)
      transposed_store |= line.find("|GDMA_CW_TRANS|") != std::string::npos &&
                          line.find("|dr:1|") != std::string::npos &&
                          line.find(" ST_") != std::string::npos;
    // An equality, so the test fails both when the one-row store is missing and when it appears
    // for a pooling that keeps a plane.
    EXPECT_EQ(c.one_row, transposed_store) << tail;
  }
}

}  // namespace
