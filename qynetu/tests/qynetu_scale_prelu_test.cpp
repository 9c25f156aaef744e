// The Scale and PReLU converters: their 8-bit roads evaluated on the graph
// language's host reference and the framework's fixed-point forward, both
// against an int64 numpy model; their float roads against torch; refusals,
// test layers, and small networks compiled for the QY7104X with the check.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "interface/qycompiler_if.h"
#include "ir_builder.h"
#include "jfw/io.hpp"
#include "jfw/net.hpp"
#include "qynetu/base_op.h"
#include "layer_rows.h"
#include "qynetu_test_util.h"
#include "session.h"

namespace {

using ::testing::ExitedWithCode;
using qynetu_test::json_list;
using qynetu_test::read_numbers;
using qynetu_test::blob_values;
using qynetu_test::deploy_row_layer;
using qynetu_test::fill_seeded;
using qynetu_test::load_row_net;
using qynetu_test::RowNet;

// Seeded values in [lo, hi] as `field` entries.
std::string seeded(uint32_t seed, int count, int lo, int hi, const char* field = "int32_data") {
  // Both bounds can occur and each entry starts with a space, so the text can follow a type
  // directly. How the distribution maps draws to values is left to the standard library, so tests
  // should read the values back from the net instead of hard-coding them.
  std::ostringstream out;
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> value(lo, hi);
  for (int i = 0; i < count; ++i) out << " " << field << ": " << value(rng);
  return out.str();
}

// Per-channel shift bytes as an escaped proto string.
std::string shift_bytes(const std::vector<int>& shifts) {
  std::ostringstream out;
  for (int s : shifts) {
    char octal[8];
    // A negative shift is stored as its two's complement byte: -2 becomes 254 and is written \376,
    // while 3 is written \003. The three digits are fixed so that a following digit cannot be read
    // as part of the escape. The text takes four characters and a terminator, which fits the
    // buffer.
    snprintf(octal, sizeof(octal), "\\%03o", static_cast<unsigned>(static_cast<uint8_t>(s)));
    out << octal;
  }
  return out.str();
}

// The shape is fixed at batch 1 and 5 x 6 positions; only the channel count varies. It has to
// equal the count given to the scale_layer or prelu_layer that follows.
std::string input_layer(const std::string& name, int c, const char* dtype, int zero_point) {
  std::ostringstream out;
  out << "layer { name: \"" << name << "\" type: \"Input\" top: \"" << name
      << "\" zero_point: " << zero_point << " input_param { shape { dim: 1 dim: " << c
      << " dim: 5 dim: 6 } dtype: " << dtype << " } }\n";
  return out.str();
}

// A Scale layer of `bottoms` (one or two), channel count c, seeded blobs.
std::string scale_layer(const std::string& name, const std::string& bottoms, int c,
                        const std::string& extra, const char* scale_type, const char* bias_type,
                        const std::vector<int>& shifts, uint32_t seed, int scale_max = 127) {
  std::ostringstream out;
  // bias_term follows from whether a bias type is given, so the flag and the number of blobs
  // agree. Tests that need them to disagree write the layer text out by hand.
  out << "layer { name: \"" << name << "\" type: \"Scale\" " << bottoms << " top: \"" << name
      << "\" " << extra << "\n  scale_param { bias_term: " << (bias_type ? "true" : "false")
      << " rshift_per_layer: \"" << shift_bytes(shifts) << "\" }\n";
  // Blob 0 is written even for a layer with two bottoms, where the factors come from bottom 1. It
  // holds the place so that the bias stays blob 1, which is where the converter looks for it.
  if (scale_type != nullptr) {
    // With scale_max 127 the factors span -128 to 127, or 0 to 255 when unsigned. With 1 they span
    // -2 to 1, which suits layers without a right shift: 128 x 2 plus a bias of 24 stays at 280,
    // so not nearly all results are clipped to 8 bits.
    const bool s8 = std::string(scale_type) == "INT8";
    out << "  blobs { shape { dim: " << c << " } dtype: " << scale_type
        << seeded(seed, c, s8 ? -scale_max - 1 : 0, s8 ? scale_max : 2 * scale_max + 1) << " }\n";
  }
  if (bias_type != nullptr) {
    // The bias grows with the factors so that it matters in the sum without swamping it: up to 24
    // x 127 = 3048 for full factors and 24 for scale_max 1. The seed is moved by one so the bias
    // does not repeat the draws of the scale.
    const bool s16 = std::string(bias_type) == "INT16";
    out << "  blobs { shape { dim: " << c << " } dtype: " << bias_type
        << seeded(seed + 1, c, s16 ? -24 * scale_max : 0, 24 * scale_max) << " }\n";
  }
  out << "}\n";
  return out.str();
}

std::string prelu_layer(const std::string& name, const std::string& bottom, int c, bool shared,
                        const std::string& extra, const char* slope_type, int shift,
                        uint32_t seed) {
  // A signed slope covers -128 to 127 and an unsigned one 0 to 255. The shift divides it, so the
  // byte -128 with shift 4 stands for a slope of -8.
  const bool s8 = std::string(slope_type) == "INT8";
  std::ostringstream out;
  // A shared slope is a single value; otherwise there is one per channel, and c must be the size
  // of axis 1 of the bottom. The shift is stored with the blob, not in prelu_param.
  out << "layer { name: \"" << name << "\" type: \"PReLU\" bottom: \"" << bottom << "\" top: \""
      << name << "\" " << extra << " prelu_param { channel_shared: " << (shared ? "true" : "false")
      << " }\n  blobs { shape { dim: " << (shared ? 1 : c) << " } dtype: " << slope_type
      << " right_shift_num: " << shift
      << seeded(seed, shared ? 1 : c, s8 ? -128 : 0, s8 ? 127 : 255) << " } }\n";
  return out.str();
}

struct NetCase {
  const char* name;
  std::string text;
  // The text after the colon includes the layer name, so these lines also prove which road a layer
  // took: add_layer_fix8b or add_layer_fp32.
  std::vector<const char*> entries;  // converter log lines that must appear
};

// Compiled for the QY7104X with every compared tensor checked on the C model.
TEST(QynetuScalePrelu, SmallNetworksCompileWithTheResultCheck) {
  // Neighbouring layers must agree on the tensor between them. In the float net the scale's output
  // multiplier 0.04 is also the PReLU's input multiplier. In the nets with a second bottom, "mult"
  // has shape (4), one factor per channel of the data.
  const std::vector<NetCase> cases = {
      {"int8_symmetric",
       "name: \"a\"\n" + input_layer("data", 4, "INT8", 0) +
           scale_layer("scale1", "bottom: \"data\"", 4, "", "INT8", "INT16", {0, 0, 0, 0}, 11, 1) +
           prelu_layer("prelu1", "scale1", 4, false, "", "INT8", 4, 13) +
           "layer { name: \"out\" type: \"Output\" bottom: \"prelu1\" }\n",
       {"qynetu: Scale::add_layer_fix8b(): layer-name=scale1",
        "qynetu: PReLU::add_layer_fix8b(): layer-name=prelu1"}},
      // The scale's top carries the layer's zero point -5 into the PReLU.
      {"int8_version10_zero_point",
       "name: \"b\"\n" + input_layer("data", 4, "INT8", 3) +
           scale_layer("scale1", "bottom: \"data\"", 4, "version: VERSION_10 zero_point: -5",
                       "INT8", "INT16", {3, -1, 2, 0}, 17) +
           prelu_layer("prelu1", "scale1", 4, true, "", "INT8", 3, 19) +
           "layer { name: \"out\" type: \"Output\" bottom: \"prelu1\" }\n",
       {"qynetu: Scale::add_layer_fix8b(): layer-name=scale1", "version:10",
        "qynetu: PReLU::add_layer_fix8b(): layer-name=prelu1"}},
      {"float",
       "name: \"c\"\n" + input_layer("data", 4, "INT8", 0) +
           "layer { name: \"scale1\" type: \"Scale\" bottom: \"data\" top: \"scale1\" "
           "forward_with_float: true input_tensor_is_float: false "
           "scaleconvertbacktofloat_input_mul: 0.05 scaleconvertbacktofloat_output_mul: 0.04 "
           "scale_param { bias_term: true }\n  blobs { shape { dim: 4 }" +
           seeded(23, 4, -9, 9, "data") + " }\n  blobs { shape { dim: 4 }" +
           seeded(24, 4, -5, 5, "data") + " } }\n" +
           "layer { name: \"prelu1\" type: \"PReLU\" bottom: \"scale1\" top: \"prelu1\" "
           "forward_with_float: true input_tensor_is_float: false output_is_float: true "
           "scaleconvertbacktofloat_input_mul: 0.04 prelu_param { channel_shared: false }\n"
           "  blobs { shape { dim: 4 }" +
           seeded(25, 4, -3, 3, "data") + " } }\n" +
           "layer { name: \"out\" type: \"Output\" bottom: \"prelu1\" }\n",
       {"qynetu: Scale::add_layer_fp32(): layer-name=scale1",
        "qynetu: PReLU::add_layer_fp32(): layer-name=prelu1"}},
      // A zero scale passes its input through.
      {"zero_scale_identity",
       "name: \"d\"\n" + input_layer("data", 4, "INT8", 0) +
           "layer { name: \"scale1\" type: \"Scale\" bottom: \"data\" top: \"scale1\" "
           "scale_param { rshift_per_layer: \"\\001\\002\\003\\004\" }\n"
           "  blobs { shape { dim: 4 } dtype: INT8 int32_data: 0 int32_data: 0 int32_data: 0 "
           "int32_data: 0 } }\n" +
           prelu_layer("prelu1", "scale1", 4, false, "", "INT8", 2, 29) +
           "layer { name: \"out\" type: \"Output\" bottom: \"prelu1\" }\n",
       {"qynetu: Scale::add_layer_fix8b(): layer-name=scale1",
        "qynetu: PReLU::add_layer_fix8b(): layer-name=prelu1"}},
      {"symmetric_by_bottom_1",
       "name: \"f\"\n" + input_layer("data", 4, "INT8", 0) +
           "layer { name: \"mult\" type: \"Input\" top: \"mult\" input_param { shape { dim: 4 } "
           "dtype: INT8 } }\n" +
           scale_layer("scale1", "bottom: \"data\" bottom: \"mult\"", 4, "", "INT8", "INT16",
                       {0, 0, 0, 0}, 37, 1) +
           prelu_layer("prelu1", "scale1", 4, false, "", "INT8", 5, 39) +
           "layer { name: \"out\" type: \"Output\" bottom: \"prelu1\" }\n",
       {"qynetu: Scale::add_layer_fix8b(): layer-name=scale1", "version:0"}},
      // Five axes: the 8-bit steps on the merged view.
      {"prelu_five_axes",
       "name: \"g\"\n"
       "layer { name: \"data\" type: \"Input\" top: \"data\" input_param { shape { dim: 1 "
       "dim: 4 dim: 3 dim: 5 dim: 6 } dtype: INT8 } }\n" +
           prelu_layer("prelu1", "data", 4, false, "", "INT8", 4, 47) +
           prelu_layer("prelu2", "prelu1", 4, true, "", "INT8", 2, 48) +
           "layer { name: \"out\" type: \"Output\" bottom: \"prelu2\" }\n",
       {"qynetu: PReLU::add_layer_fix8b(): layer-name=prelu1"}},
      // Two and three axes (channels on axis 1), odd batches: the unit-test
      // driver's shapes.
      {"prelu_two_and_three_axes",
       "name: \"h\"\n"
       "layer { name: \"data\" type: \"Input\" top: \"data\" input_param { shape { dim: 7 "
       "dim: 2 } dtype: INT8 } }\n"
       "layer { name: \"more\" type: \"Input\" top: \"more\" input_param { shape { dim: 5 "
       "dim: 3 dim: 9 } dtype: INT8 } }\n" +
           prelu_layer("prelu1", "data", 2, false, "", "INT8", 0, 51) +
           prelu_layer("prelu2", "more", 3, false, "", "INT8", 3, 52) +
           "layer { name: \"out\" type: \"Output\" bottom: \"prelu1\" }\n"
           "layer { name: \"out2\" type: \"Output\" bottom: \"prelu2\" }\n",
       {"qynetu: PReLU::add_layer_fix8b(): layer-name=prelu1",
        "qynetu: PReLU::add_layer_fix8b(): layer-name=prelu2"}},
      // Right shifts rounding half up, the rounding carried by a bias the
      // layer does not have.
      {"symmetric_right_shifts_without_bias",
       "name: \"s\"\n" + input_layer("data", 4, "INT8", 0) +
           scale_layer("L", "bottom: \"data\"", 4, "", "INT8", nullptr, {3, 0, 8, 5}, 71) +
           prelu_layer("prelu1", "L", 4, false, "", "INT8", 2, 72) +
           "layer { name: \"out\" type: \"Output\" bottom: \"prelu1\" }\n",
       {"qynetu: Scale::add_layer_fix8b(): layer-name=L"}},
      {"version10_by_bottom_1",
       "name: \"e\"\n" + input_layer("data", 4, "INT8", 0) +
           "layer { name: \"mult\" type: \"Input\" top: \"mult\" input_param { shape { dim: 4 } "
           "dtype: INT8 } }\n" +
           scale_layer("scale1", "bottom: \"data\" bottom: \"mult\"", 4, "version: VERSION_10",
                       "INT8", "INT16", {4, 5, 3, 6}, 37) +
           prelu_layer("prelu1", "scale1", 4, false, "", "INT8", 5, 39) +
           "layer { name: \"out\" type: \"Output\" bottom: \"prelu1\" }\n",
       {"qynetu: Scale::add_layer_fix8b(): layer-name=scale1", "version:10"}},
  };
  for (const auto& c : cases) {
    // The case name becomes the directory name, so the names must be unique or two nets would
    // share their files.
    const std::string dir = qynetu_test::scratch_dir(std::string("scale_prelu_") + c.name);
    ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", c.text));
    qynetu_test::start_core_trace(dir, true);
    // The compile and the check of the results run in a child that has to end with status 0. The
    // empty pattern accepts any error output, so the exit status alone decides.
    EXPECT_EXIT(qynetu_test::compile_checked_and_exit(dir, c.entries), ExitedWithCode(0), "")
        << c.name;
  }
}

// ---------------------------------------------------------------------------
// Values: the emitted operations on the graph language's host reference and
// the framework's forward, against the oracle script.

struct ValueRow {
  const char* label;
  std::string inputs;  // input layers; the first is "data"
  std::string layer;   // the layer "L" under test
  // oracle_case puts this right after an opening brace and continues with a comma. It must
  // therefore begin with a field and end without a comma.
  std::string oracle;  // the oracle's fields of the case
  bool host = true;    // the emitted operations compute on the host
  // Also decides how the oracle case is written: the 8-bit road sends scale, bias and shifts as
  // stored, while the float road sends the factors under another key and takes the bias from the
  // row's own text.
  int deploy = 8;      // 8: add_layer_fix8b, 32: add_layer_fp32
};

// Despite the name, the type is free and unsigned inputs are built here as well. The dims default
// to 1 x 4 x 5 x 6; a second bottom passes "dim: 4" to get one factor per channel.
std::string int8_input(const std::string& name, const char* dtype, int zero_point,
                       const std::string& dims = "dim: 1 dim: 4 dim: 5 dim: 6") {
  return "layer { name: \"" + name + "\" type: \"Input\" top: \"" + name +
         "\" zero_point: " + std::to_string(zero_point) + " input_param { shape { " + dims +
         " } dtype: " + dtype + " } }\n";
}

std::vector<ValueRow> value_rows() {
  // No type is given, so the input stays at the schema's default, and the batch of 2 lets a mix-up
  // of the batch and channel axes show.
  const std::string float_input =
      "layer { name: \"data\" type: \"Input\" top: \"data\" input_param { shape { dim: 2 "
      "dim: 3 dim: 4 dim: 5 } } }\n";
  // The rows are chosen for their edges. In the unsigned version 10 row a sum can reach 255 x 255
  // + 3048 = 68073, which no longer fits 16 bits. Mixed shift lists such as 3, 0, -2, 5 cover
  // right, none and left in one layer. The symmetric and zero-scale rows switch the host
  // evaluation off and test the framework's forward only.
  return {
      {"scale symmetric, bias, zero shifts (the core's SCALE)", int8_input("data", "INT8", 0),
       scale_layer("L", "bottom: \"data\"", 4, "", "INT8", "INT16", {0, 0, 0, 0}, 31, 1),
       "\"kind\":\"scale\",\"mode\":\"sym\"", false},
      {"scale symmetric shifts in the framework: right 3 and 7, left 2",
       int8_input("data", "INT8", 0),
       scale_layer("L", "bottom: \"data\"", 4, "", "INT8", nullptr, {3, 0, -2, 7}, 32),
       "\"kind\":\"scale\",\"mode\":\"sym\"", false},
      {"scale of zero bytes: an identity", int8_input("data", "UINT8", 0),
       "layer { name: \"L\" type: \"Scale\" bottom: \"data\" top: \"L\" followedbyrelu: true "
       "scale_param { rshift_per_layer: \"\\001\\001\\001\\001\" }\n  blobs { shape { dim: 4 } "
       "dtype: INT8 int32_data: 0 int32_data: 0 int32_data: 0 int32_data: 0 } }\n",
       "\"kind\":\"scale\",\"mode\":\"identity\"", false},
      {"scale version 10, signed, shifts right 3 and 5, left 2", int8_input("data", "INT8", 4),
       scale_layer("L", "bottom: \"data\"", 4, "version: VERSION_10 zero_point: -3", "INT8",
                   "INT16", {3, 0, -2, 5}, 33),
       "\"kind\":\"scale\",\"mode\":\"v10\""},
      {"scale version 10, unsigned input, scale and bias: 32-bit unsigned sums",
       int8_input("data", "UINT8", 0),
       scale_layer("L", "bottom: \"data\"", 4, "version: VERSION_10 followedbyrelu: true", "UINT8",
                   "UINT16", {6, 7, 8, 9}, 34),
       "\"kind\":\"scale\",\"mode\":\"v10\""},
      {"scale version 10 by a second bottom, bias blob 1",
       int8_input("data", "INT8", 0) + int8_input("mult", "INT8", 0, "dim: 4"),
       scale_layer("L", "bottom: \"data\" bottom: \"mult\"", 4, "version: VERSION_10", "INT8",
                   "INT16", {4, 5, 6, 2}, 35),
       "\"kind\":\"scale\",\"mode\":\"v10\""},
      {"prelu unsigned input: a copy", int8_input("data", "UINT8", 0),
       prelu_layer("L", "data", 4, false, "followedbyrelu: true", "INT8", 3, 41),
       "\"kind\":\"prelu\""},
      {"prelu signed, per-channel slopes, shift 5", int8_input("data", "INT8", 0),
       prelu_layer("L", "data", 4, false, "", "INT8", 5, 42), "\"kind\":\"prelu\""},
      {"prelu signed, shared slope, shift 2", int8_input("data", "INT8", 0),
       prelu_layer("L", "data", 4, true, "", "INT8", 2, 43), "\"kind\":\"prelu\""},
      {"prelu around zero point -7, unsigned per-channel slopes", int8_input("data", "INT8", -7),
       prelu_layer("L", "data", 4, false, "", "UINT8", 4, 44), "\"kind\":\"prelu\""},
      {"prelu around zero point 9, shared slope, no shift", int8_input("data", "INT8", 9),
       prelu_layer("L", "data", 4, true, "", "INT8", 0, 45), "\"kind\":\"prelu\""},
      // Beyond four axes the steps run on a view with the trailing axes
      // merged; the slopes stay per channel of axis 1.
      {"prelu of five axes, per-channel slopes, shift 3",
       int8_input("data", "INT8", 0, "dim: 2 dim: 4 dim: 3 dim: 2 dim: 5"),
       prelu_layer("L", "data", 4, false, "", "INT8", 3, 66), "\"kind\":\"prelu\""},
      {"prelu of six axes around zero point -4, shared slope",
       int8_input("data", "INT8", -4, "dim: 1 dim: 3 dim: 2 dim: 2 dim: 3 dim: 2"),
       prelu_layer("L", "data", 3, true, "", "INT8", 1, 46), "\"kind\":\"prelu\""},
      {"scale float, bias", float_input,
       "layer { name: \"L\" type: \"Scale\" bottom: \"data\" top: \"L\" scale_param { "
       "bias_term: true }\n  blobs { shape { dim: 3 } data: 0.5 data: -1.25 data: 3 }\n"
       "  blobs { shape { dim: 3 } data: 0.1 data: 0.2 data: -0.3 } }\n",
       "\"kind\":\"scale_float\",\"b\":[0.1,0.2,-0.3]", true, 32},
      {"scale float by a second bottom of shape [C]",
       float_input +
           "layer { name: \"mult\" type: \"Input\" top: \"mult\" input_param { shape { dim: 3 } "
           "} }\n",
       "layer { name: \"L\" type: \"Scale\" bottom: \"data\" bottom: \"mult\" top: \"L\" }\n",
       "\"kind\":\"scale_float\",\"b\":null", true, 32},
      {"prelu float, per-channel", float_input,
       "layer { name: \"L\" type: \"PReLU\" bottom: \"data\" top: \"L\"\n  blobs { shape { dim: 3 "
       "} data: 0.25 data: -0.5 data: 2 } }\n",
       "\"kind\":\"prelu_float\"", true, 32},
      {"prelu float, shared", float_input,
       "layer { name: \"L\" type: \"PReLU\" bottom: \"data\" top: \"L\" prelu_param { "
       "channel_shared: true }\n  blobs { shape { dim: 1 } data: 0.125 } }\n",
       "\"kind\":\"prelu_float\"", true, 32},
  };
}

// The oracle's view of a row: its input, blobs and ranges, read from the
// loaded net.
std::string oracle_case(const ValueRow& row, const RowNet& r) {
  // r.index is the position of the layer under test. Input layers come before it, and their number
  // varies with the row, so the bottoms and tops have to be looked up with the same index.
  jfw::Layer<float>& l = *r.net->layers()[r.index];
  const jfw::LayerParameter& lp = l.layer_param();
  const jfw::Blob<float>& x = *r.net->bottom_vecs()[r.index][0];
  const jfw::Blob<float>& y = *r.net->top_vecs()[r.index][0];
  std::vector<double> shape(x.shape().begin(), x.shape().end());
  std::string c =
      "{" + row.oracle + ",\"x\":" + json_list(blob_values(x)) + ",\"xshape\":" + json_list(shape);
  // The range the results are clipped to follows the top's type. Anything other than UINT8 is sent
  // with the signed range, and that includes the tops of the float rows.
  const bool u = y.get_blob_dtype() == jfw::DTYPE_UINT8;
  c += u ? ",\"out\":[0,255]" : ",\"out\":[-128,127]";
  if (lp.type() == "Scale") {
    // With two bottoms the factors come from bottom 1 and blob 0 is not sent. This matches the
    // place-holder blob that scale_layer writes.
    const bool two = r.net->bottom_vecs()[r.index].size() == 2;
    const std::string s =
        json_list(blob_values(two ? *r.net->bottom_vecs()[r.index][1] : *l.blobs()[0]));
    // The key tells the script how to read the values: "s" for integer factors that go with
    // shifts, "w" for float factors used as they are.
    c += row.deploy == 8 ? ",\"s\":" + s : ",\"w\":" + s;
    if (row.deploy == 8) {
      // The bias is blob 1 whether the factors come from blob 0 or from a second bottom. A layer
      // without it sends null, which keeps a missing bias apart from a bias of zeros.
      c += ",\"b\":" + (l.blobs().size() >= 2 ? json_list(blob_values(*l.blobs()[1])) : "null");
      std::vector<double> shifts;
      for (char ch : lp.scale_param().rshift_per_layer())
        shifts.push_back(static_cast<signed char>(ch));
      c += ",\"shifts\":" + json_list(shifts);
    }
  } else {
    // The same slopes are sent as "slope" and as "w", so one branch serves both the integer and
    // the float kind.
    const jfw::Blob<float>& slope = *l.blobs()[0];
    // A stored right shift of 255 is passed on as 0, so a blob carrying that value counts as
    // unshifted. The zero point is the bottom's, since the slope applies to values below it, and
    // the unsigned flag marks inputs that are simply copied.
    c += ",\"slope\":" + json_list(blob_values(slope)) + ",\"w\":" + json_list(blob_values(slope)) +
         ",\"r\":" + std::to_string(slope.rshiftNum() == 255 ? 0 : slope.rshiftNum()) +
         ",\"z\":" + std::to_string(x.zeroPoint()) +
         ",\"shared\":" + (lp.prelu_param().channel_shared() ? "true" : "false") +
         ",\"unsigned\":" + (x.get_blob_dtype() == jfw::DTYPE_UINT8 ? "true" : "false");
  }
  return c + "}";
}

TEST(QynetuScalePrelu, RoadsMatchTheOracle) {
  // The callback below refers to this vector by index, so it has to stay alive and in the same
  // order as the table until the comparison is done.
  const std::vector<ValueRow> rows = value_rows();
  std::vector<qynetu_test::OracleRow> table;
  for (const ValueRow& row : rows)
    table.push_back({row.label, row.inputs + row.layer, row.deploy == 32, row.host});
  // Unlike the region test, the callback needs the row index: the kind and mode of a case stand
  // only in the row, not in the net. All rows are handed over together, with 32 in deploy turned
  // into the float flag.
  qynetu_test::expect_rows_match_oracle(
      qynetu_test::scratch_dir("scale_prelu_values"), "scale_prelu_oracle.py", table, fill_seeded,
      [&](size_t k, const RowNet& r) { return oracle_case(rows[k], r); },
      {1e-5, false, qynetu_test::more_distinct_than(8)});
}

// ---------------------------------------------------------------------------
// The operations each road emits, as the graph language's core calls.

struct OpRow {
  const char* label;
  std::string inputs, layer;
  std::vector<std::string> entries;   // core calls, in order
  // Searched for anywhere in the trace, without regard to order. The order of the calls is what
  // entries checks.
  std::vector<std::string> in_trace;  // texts of the trace file
  // Shows that a road leaves something out, such as the slope tensor when an unsigned input is
  // only copied, or the shift when the slope is a float.
  std::vector<std::string> absent;    // texts the trace must not hold
  int deploy = 8;
};

TEST(QynetuScalePrelu, EmittedOperations) {
  const std::string dir = qynetu_test::scratch_dir("scale_prelu_ops");
  const std::string float_input =
      "layer { name: \"data\" type: \"Input\" top: \"data\" input_param { shape { dim: 2 "
      "dim: 3 dim: 4 dim: 5 } } }\n";
  // The core counts left shifts as positive, so the layer's bytes 3, -2, 0, 5 must appear as
  // [-3,2,0,-5]. The coefficient of the float scale is compared as bytes in memory order: 0.5 is
  // 0x3f000000 and is written 0000003f. A signed PReLU takes four calls, and one around a zero
  // point seven, because the parts have to be split and clamped around that point.
  const std::vector<OpRow> rows = {
      {"scale version 10: widened operands, mul, add, per-channel shift of the negated bytes",
       int8_input("data", "INT8", 0),
       scale_layer("L", "bottom: \"data\"", 4, "version: VERSION_10", "INT8", "INT16",
                   {3, -2, 0, 5}, 51),
       {"add_dtype_convert_layer_v2", "add_binary_layer_unified", "add_binary_layer_unified",
        "add_shift_int_layer"},
       {"\"args\":[2,{\"name\":\"tensor", "\"name\":\"L_multiplier\",\"shape\":[1,4,1,1]",
        "\"args\":[0,{\"name\":\"L_mul_out\"", "\"name\":\"L_bias\",\"shape\":[1,4,1,1]",
        "\"L\",1,[-3,2,0,-5]"},
       {}},
      {"prelu signed, per-channel",
       int8_input("data", "INT8", 0),
       prelu_layer("L", "data", 4, false, "", "INT8", 5, 52),
       {"add_active_layer_unified", "add_const_binary_layer_unified",
        "add_binary_shift_layer_unified", "add_binary_layer_unified"},
       {"\"args\":[5,2,0,0,0,", "\"name\":\"L@slope\",\"shape\":[1,4,1,1]"},
       {}},
      {"prelu signed, shared",
       int8_input("data", "INT8", 0),
       prelu_layer("L", "data", 4, true, "", "INT8", 5, 53),
       {"add_active_layer_unified", "add_const_binary_layer_unified",
        "add_binary_shift_layer_unified", "add_binary_layer_unified"},
       {"\"args\":[5,2,1,"},
       {"@slope"}},
      {"prelu around a zero point",
       int8_input("data", "INT8", 6),
       prelu_layer("L", "data", 4, false, "", "INT8", 5, 54),
       {"add_const_binary_layer_unified", "add_const_binary_layer_unified",
        "add_const_binary_layer_unified", "add_binary_shift_layer_unified",
        "add_binary_layer_unified", "add_const_binary_layer_unified",
        "add_const_binary_layer_unified"},
       // max, min and sub with z = 6, the slope, then min 127 and max -128.
       {"\"args\":[0,4,{\"name\":\"data\"", "\"args\":[0,10000,{\"name\":\"data\"",
        "\"args\":[0,1,", "\"06000000\"", "\"7f000000\"", "\"80000000\""},
       {}},
      {"prelu unsigned: one copy",
       int8_input("data", "UINT8", 0),
       prelu_layer("L", "data", 4, false, "followedbyrelu: true", "INT8", 5, 55),
       {"add_split_layer_unified"},
       {},
       {"@slope", "add_active", "binary"}},
      {"scale float, a coefficient scale at [1,C,1,1]",
       float_input,
       "layer { name: \"L\" type: \"Scale\" bottom: \"data\" top: \"L\"\n  blobs { shape { dim: 3 "
       "} "
       "data: 0.5 data: -1.25 data: 3 } }\n",
       {"add_binary_layer_unified"},
       {"\"shape\":[1,3,1,1],\"dim\":4,\"is_coeff\":1,\"data\":\"0000003f0000a0bf00004040\""},
       {},
       32},
      {"scale float by bottom 1 of shape [C]: two expand_dims",
       float_input +
           "layer { name: \"mult\" type: \"Input\" top: \"mult\" input_param { shape { dim: 3 } "
           "} }\n",
       "layer { name: \"L\" type: \"Scale\" bottom: \"data\" bottom: \"mult\" top: \"L\" }\n",
       {"add_binary_layer_unified"},
       {"\"shape\":[1,3,1,1],\"dim\":4,\"is_coeff\":0"},
       {},
       32},
      {"prelu float, per-channel",
       float_input,
       "layer { name: \"L\" type: \"PReLU\" bottom: \"data\" top: \"L\"\n  blobs { shape { dim: 3 "
       "} data: 0.25 data: -0.5 data: 2 } }\n",
       {"add_active_layer_unified", "add_const_binary_layer_unified", "add_binary_layer_unified",
        "add_binary_layer_unified"},
       // The slope multiplies without a shift.
       {"\"args\":[2,{\"name\":\"tensor", "\"name\":\"L@slope\",\"shape\":[1,3,1,1]"},
       {"binary_shift"},
       32},
  };
  for (const OpRow& row : rows) {
    SCOPED_TRACE(row.label);
    // All rows use one directory, so the net's file is replaced in each round and must be loaded
    // before the next round starts.
    ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", "name: \"o\"\n" + row.inputs + row.layer));
    RowNet r = load_row_net(dir, row.deploy == 32, fill_seeded);
    // Only the layer under test is deployed, so the trace holds no calls of other layers. The
    // returned path is read again further down.
    const std::string trace = deploy_row_layer(dir, r, row.deploy == 32, qylang::COMPILE_TPU);
    // The core passes an active call on to its own relu entry, which is traced too. That entry is
    // removed because it is not a call the converter made, and the expected lists leave it out.
    std::vector<std::string> entries = qynetu_test::traced_layer_entries(trace);
    // Without the core's forwarding of active.
    entries.erase(std::remove(entries.begin(), entries.end(), "add_relu_layer_unified"),
                  entries.end());
    // Comparing the whole vectors checks order, number and repeats, so one extra add or one
    // swapped step fails the row.
    EXPECT_EQ(entries, row.entries);
    const std::string traced = qynetu_test::read_file(trace);
    for (const auto& t : row.in_trace) EXPECT_NE(traced.find(t), std::string::npos) << t;
    for (const auto& t : row.absent) EXPECT_EQ(traced.find(t), std::string::npos) << t;
  }
}

// ---------------------------------------------------------------------------
// Layers the converters refuse, each with one line naming the layer.

TEST(QynetuScalePrelu, RefusedLayersEndWithOneLine) {
  const std::string dir = qynetu_test::scratch_dir("scale_prelu_refusals");
  struct Refusal {
    const char* label;
    // The line is a regular expression, hence the escaped parentheses around the layer type.
    std::string inputs, layer, line;
    int deploy = 8;
  };
  // Each row breaks one rule just enough to show it: 9 is one past the largest right shift of 8,
  // two shift bytes stand against four channels, and the version 10 row has a single blob, so its
  // bias would have to be blob 1. The messages print types by number; in these rows 2 is INT8 and
  // 0 is float.
  const std::vector<Refusal> rows = {
      {"scale symmetric with a right shift past 8", int8_input("data", "INT8", 0),
       scale_layer("L", "bottom: \"data\"", 4, "", "INT8", "INT16", {0, 9, 0, 0}, 61),
       "layer 'L' \\(Scale\\): right shift 9 of element 1: the chip's 8-bit scale keeps the "
       "layer's half-up rounding up to 8"},
      {"scale symmetric into an unsigned top", int8_input("data", "INT8", 0),
       scale_layer("L", "bottom: \"data\"", 4, "followedbyrelu: true", "INT8", "INT16",
                   {0, 0, 0, 0}, 69),
       "layer 'L' \\(Scale\\): an unsigned top: the chip's 8-bit scale writes signed values"},
      {"scale with too few shift bytes", int8_input("data", "INT8", 0),
       scale_layer("L", "bottom: \"data\"", 4, "version: VERSION_10", "INT8", "INT16", {1, 2}, 62),
       "layer 'L' \\(Scale\\): 2 shift bytes where 4 are needed"},
      {"scale version 10 by bottom 1: bias_term without blob 1",
       int8_input("data", "INT8", 0) + int8_input("mult", "INT8", 0, "dim: 4"),
       "layer { name: \"L\" type: \"Scale\" bottom: \"data\" bottom: \"mult\" top: \"L\" "
       "version: VERSION_10 scale_param { bias_term: true rshift_per_layer: "
       "\"\\001\\001\\001\\001\" "
       "}\n  blobs { shape { dim: 4 } dtype: INT16" +
           seeded(63, 4, -9, 9) + " } }\n",
       "layer 'L' \\(Scale\\): bias_term without its bias blob \\(blob 1\\)"},
      {"scale float with an 8-bit scale blob", int8_input("data", "INT8", 0),
       scale_layer("L", "bottom: \"data\"", 4, "", "INT8", nullptr, {0, 0, 0, 0}, 64),
       "layer 'L' \\(Scale\\): scale of 4 values of type 2 where 4 of type 0 are needed", 32},
      {"prelu unsigned input around a zero point", int8_input("data", "UINT8", 5),
       prelu_layer("L", "data", 4, false, "", "INT8", 3, 65),
       "layer 'L' \\(PReLU\\): an unsigned input around zero point 5 has no 8-bit form"},
      {"prelu slope shift beyond 31", int8_input("data", "INT8", 0),
       prelu_layer("L", "data", 4, true, "", "INT8", 40, 67),
       "layer 'L' \\(PReLU\\): slope right shift 40 outside 0..31"},
      {"prelu float with an 8-bit slope", int8_input("data", "INT8", 0),
       prelu_layer("L", "data", 4, true, "", "INT8", 3, 68),
       "layer 'L' \\(PReLU\\): slope blob of type 2 on the float road", 32},
  };
  for (const Refusal& row : rows) {
    SCOPED_TRACE(row.label);
    ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", "name: \"r\"\n" + row.inputs + row.layer));
    // The net is loaded inside the child, and with the float flag off for every row. Only the
    // converter call takes the float road, which is how an 8-bit blob reaches it. If nothing
    // refuses the layer, exit(0) makes the row fail.
    EXPECT_EXIT(
        {
          RowNet r = load_row_net(dir, false, fill_seeded);
          deploy_row_layer(dir, r, row.deploy == 32, qylang::COMPILE_TPU);
          exit(0);
        },
        ExitedWithCode(255), qynetu_test::own_line(row.line));
  }
  // A PReLU layer without its slope blob (the framework's own set-up would
  // stop first, so the layer is made directly), and a wrong layer class.
  jfw::LayerParameter p;
  p.set_name("bare");
  p.set_type("PReLU");
  // Constructing the layer directly skips the set-up, so the converter is the first to notice that
  // blob 0 is missing. The name "bare" has to appear in its message.
  auto bare = std::make_shared<jfw::PReLULayer<float>>(p);
  // A PReLU keeps the shape of its input, so bottom and top agree, and both are typed as 8-bit.
  // The missing slope is then the one thing left to refuse.
  jfw::Blob<float> bottom({1, 4, 2, 2}), top({1, 4, 2, 2});
  bottom.set_blob_name("b");
  top.set_blob_name("t");
  bottom.set_blob_dtype(jfw::DTYPE_INT8);
  top.set_blob_dtype(jfw::DTYPE_INT8);
  // Both roads have to make the check themselves. The handle is null, so the refusal must come
  // before any call into the core.
  for (int deploy : {8, 32}) {
    EXPECT_EXIT(
        {
          auto op = qynetu::create_op(bare);
          if (deploy == 8) op->add_layer_fix8b(nullptr, {&bottom}, {&top});
          if (deploy == 32) op->add_layer_fp32(nullptr, {&bottom}, {&top});
          exit(0);
        },
        ExitedWithCode(255), "layer 'bare' \\(PReLU\\): no slope blob \\(blob 0\\)");
  }
  // A converter made by name alone has no layer behind it, so the cast to its layer class fails
  // first. The blobs are the valid ones from above, which rules them out as the cause.
  for (const char* type : {"Scale", "PReLU"}) {
    EXPECT_EXIT(qynetu::create_op_by_name(type)->add_layer_fix8b(nullptr, {&bottom}, {&top}),
                ExitedWithCode(255), "Check failed: p dynamic_cast fail");
  }
}

// ---------------------------------------------------------------------------
// The generated test layers and their one-line descriptions.

TEST(QynetuScalePrelu, TestLayersAndBriefTexts) {
  auto scale = qynetu::create_op_by_name("Scale");
  auto prelu = qynetu::create_op_by_name("PReLU");
  ASSERT_NE(scale, nullptr);
  ASSERT_NE(prelu, nullptr);
  using qynetu_test::Generated;
  // A fixed seed for the C library's generator makes the twelve rounds repeatable, which the check
  // at the end for both values of each flag relies on.
  srand(11);
  int counter = 0;  // the Scale generator's names count on from the first
  std::set<bool> biases, shares;
  for (int round = 0; round < 12; ++round) {
    // The generators fill the lists they are given, so each round starts from empty ones. A reused
    // object would count as given shapes and types, which are checked instead of drawn.
    Generated g;
    // The null pointers leave the names to the generator. The PReLU call below shows their order:
    // the layer name comes first and the tops come last.
    scale->gen_test_layer_param(g.p, g.shapes, g.dtypes, g.types, g.data, nullptr, nullptr, nullptr,
                                true);
    SCOPED_TRACE(g.p.DebugString());
    if (round == 0) {
      // The running number depends on how many layers were generated before in this process, so
      // the first one is read and not assumed. The prefix "Scale_input_" has 12 characters, which
      // is where the number starts.
      const std::string first = g.p.bottom(0);
      ASSERT_EQ(first.rfind("Scale_input_", 0), 0u);
      counter = std::stoi(first.substr(12));
    }
    // Each round uses up two numbers, one for the bottom and one for the top. If the first bottom
    // is 4, its top is 5, and the next round has 6 and 7.
    EXPECT_EQ(g.p.bottom(0), "Scale_input_" + std::to_string(counter + 2 * round));
    EXPECT_EQ(g.p.top(0), "Scale_output_" + std::to_string(counter + 2 * round + 1));
    EXPECT_EQ(g.p.name(), g.p.top(0));
    ASSERT_EQ(g.shapes.size(), 1u);
    ASSERT_EQ(g.shapes[0].size(), 4u);
    // Small axes keep the generated layers cheap to compile and to check.
    for (int d : g.shapes[0]) EXPECT_LE(d, 8);
    const int c = g.shapes[0][1];
    const bool bias = g.p.scale_param().bias_term();
    biases.insert(bias);
    // The bias is blob 1 and exists only with bias_term, the same layout the converter expects.
    ASSERT_EQ(g.p.blobs_size(), bias ? 2 : 1);
    EXPECT_EQ(g.p.blobs(0).dtype(), jfw::BlobProto::INT8);
    EXPECT_EQ(g.p.blobs(0).shape().dim(0), c);
    if (bias) {
      EXPECT_EQ(g.p.blobs(1).dtype(), jfw::BlobProto::INT16);
    }
    const std::string& shifts = g.p.scale_param().rshift_per_layer();
    // One shift byte per channel; fewer would be refused by the converter, as the table of
    // refusals shows.
    ASSERT_EQ(static_cast<int>(shifts.size()), c);
    for (char b : shifts) {
      // The cast matters where plain char is unsigned: a left shift by 8 is stored as the byte 248
      // and would otherwise fail the upper bound.
      EXPECT_GE(static_cast<signed char>(b), -8);
      EXPECT_LE(static_cast<signed char>(b), 7);
    }
    EXPECT_TRUE(g.dtypes[0] == jfw::DTYPE_INT8 || g.dtypes[0] == jfw::DTYPE_UINT8);
    EXPECT_EQ(g.types, std::vector<jfw::blob_type>{jfw::BLOB_NEURON});
    EXPECT_EQ(g.data.size(), 1u);
    const std::vector<int>& s = g.shapes[0];
    // The text must match exactly, including the short type names and the flag printed as 1 or 0.
    EXPECT_EQ(scale->layer_param_brief_info(g.p, g.shapes, g.dtypes, g.types),
              "bottom[0]: shape=[" + std::to_string(s[0]) + "," + std::to_string(s[1]) + "," +
                  std::to_string(s[2]) + "," + std::to_string(s[3]) + "]," +
                  (g.dtypes[0] == jfw::DTYPE_INT8 ? "i8" : "u8") +
                  ", bottom_size=1, bias_term=" + (bias ? "1" : "0"));

    Generated h;
    const std::string name = "p7";
    const std::vector<std::string> tops = {"y"};
    // Odd rounds pass a layer name and a top name, even rounds pass null, so both ways of naming
    // are covered six times each.
    const bool named = round % 2 == 1;
    prelu->gen_test_layer_param(h.p, h.shapes, h.dtypes, h.types, h.data, named ? &name : nullptr,
                                nullptr, named ? &tops : nullptr, true);
    // The bottom's name is never passed, so it stays at the default in every round. Unlike the
    // Scale generator, this one adds no running number.
    EXPECT_EQ(h.p.bottom(0), "PReLU_input");
    EXPECT_EQ(h.p.top(0), named ? "y" : "PReLU_output");
    // Without a given name the layer is called after its top.
    EXPECT_EQ(h.p.name(), named ? "p7" : "PReLU_output");
    ASSERT_EQ(h.shapes.size(), 1u);
    // Two axes is the least that still has a channel axis. Five axes reach the case where the
    // converter works on a view with merged trailing axes.
    EXPECT_GE(h.shapes[0].size(), 2u);
    EXPECT_LE(h.shapes[0].size(), 5u);
    EXPECT_EQ(h.dtypes, std::vector<jfw::blob_data_type>{jfw::DTYPE_INT8});
    const bool shared = h.p.prelu_param().channel_shared();
    shares.insert(shared);
    ASSERT_EQ(h.p.blobs_size(), 1);
    // A shared slope is one value; otherwise the count follows axis 1 whatever the number of axes,
    // so (7, 2) would need two slopes.
    EXPECT_EQ(h.p.blobs(0).shape().dim(0), shared ? 1 : h.shapes[0][1]);
    std::string dims;
    for (size_t i = 0; i < h.shapes[0].size(); ++i)
      dims += (i ? "," : "") + std::to_string(h.shapes[0][i]);
    EXPECT_EQ(prelu->layer_param_brief_info(h.p, h.shapes, h.dtypes, h.types),
              "input_shape=[" + dims + "], channel_shared=" + (shared ? "1" : "0"));
  }
  // Both values of each flag must have come up in the twelve rounds. Otherwise the branches on
  // bias and shared above would have tested one side only.
  EXPECT_EQ(biases.size(), 2u);
  EXPECT_EQ(shares.size(), 2u);

  // Given shapes and types are checked.
  const auto scale_with = [&scale](std::vector<std::vector<int>> shapes,
                                   std::vector<jfw::blob_data_type> dtypes) {
    jfw::LayerParameter p;
    std::vector<jfw::blob_type> types;
    std::vector<std::shared_ptr<float>> data;
    scale->gen_test_layer_param(p, shapes, dtypes, types, data, nullptr, nullptr, nullptr, true);
  };
  // The second bottom must match the channel axis of the first: 5 against 4 fails, and the types
  // are valid, so only the shape can be at fault.
  EXPECT_EXIT(scale_with({{1, 4, 2, 2}, {5}}, {jfw::DTYPE_INT8, jfw::DTYPE_INT8}),
              ExitedWithCode(255),
              "Check failed: bottom_shapes\\[1\\]\\[0\\] == bottom_shapes\\[0\\]\\[axis\\] ");
  EXPECT_EXIT(
      scale_with({{1, 4, 2, 2}}, {jfw::DTYPE_INT16}), ExitedWithCode(255),
      "Check failed: bottom_dtypes\\[0\\] == jfw::DTYPE_INT8 \\|\\| bottom_dtypes\\[0\\] == "
      "jfw::DTYPE_UINT8 ");
  // The shape (4) is right this time, so the refusal comes from the type: the first bottom may be
  // signed or unsigned, the second only signed.
  EXPECT_EXIT(scale_with({{1, 4, 2, 2}, {4}}, {jfw::DTYPE_INT8, jfw::DTYPE_UINT8}),
              ExitedWithCode(255), "Check failed: bottom_dtypes\\[1\\] == jfw::DTYPE_INT8 ");
  {
    jfw::LayerParameter p;
    std::vector<std::vector<int>> shapes;
    std::vector<jfw::blob_data_type> dtypes;
    // The shapes are empty but a type is given. The list of types must be empty on entry, since
    // the generator fills it itself.
    std::vector<jfw::blob_type> types = {jfw::BLOB_NEURON};
    std::vector<std::shared_ptr<float>> data;
    EXPECT_EXIT(prelu->gen_test_layer_param(p, shapes, dtypes, types, data, nullptr, nullptr,
                                            nullptr, true),
                ExitedWithCode(255), "Check failed: bottom_types.empty\\(\\) ");
  }
}

// A float model's PReLU layers (per channel and shared) calibrate to 8 bits:
// 8-bit slopes with their right shift, the top at the bottom's scale; the
// model follows the float one and compiles with the check on the C model.
TEST(QynetuScalePrelu, CalibratedPReLUIsEightBit) {
  const std::string dir = qynetu_test::scratch_dir("prelu_calibration");
  const auto conv = [](const std::string& name, const std::string& bottom, int ic, uint32_t seed) {
    // Pad 1 with a 3 x 3 kernel keeps the maps at 8 x 8. There are 4 x ic x 9 weights, and ic must
    // equal the channels of the bottom: 3 for the data and 4 after the first PReLU.
    return "layer { name: \"" + name + "\" type: \"Convolution\" bottom: \"" + bottom +
           "\" top: \"" + name + "\" convolution_param { num_output: 4 kernel_size: 3 pad: 1 "
           "bias_term: true }" +
           qynetu_test::coeff_blob("dim: 4 dim: " + std::to_string(ic) + " dim: 3 dim: 3",
                                   4 * ic * 9, "FP32", seed, -8, 8) +
           qynetu_test::coeff_blob("dim: 4", 4, "FP32", seed + 1, -2, 2) + " }\n";
  };
  // The layers stand in the order data, conv1, p1, conv2, p2, out. The checks below find the two
  // PReLU layers by position, 2 and 4, so a layer added here shifts those numbers.
  const std::string net =
      "name: \"net\"\nlayer { name: \"data\" type: \"Input\" top: \"data\" input_param { "
      "shape { dim: 1 dim: 3 dim: 8 dim: 8 } } }\n" +
      conv("conv1", "data", 3, 11) +
      "layer { name: \"p1\" type: \"PReLU\" bottom: \"conv1\" top: \"p1\" "
      "prelu_param { channel_shared: false }\n  blobs { shape { dim: 4 } data: 0.25 data: -0.5 "
      "data: 0.0625 data: 1.5 } }\n" +
      conv("conv2", "p1", 4, 13) +
      "layer { name: \"p2\" type: \"PReLU\" bottom: \"conv2\" top: \"p2\" "
      "prelu_param { channel_shared: true }\n  blobs { shape { dim: 1 } data: 0.2 } }\n"
      "layer { name: \"out\" type: \"Output\" bottom: \"p2\" }\n";
  ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", net));
  ASSERT_EQ(qynetu_test::calibrate_net_by_max(dir, 4), 0);
  // Two files are read because the calibration splits its result: the text form carries the
  // layers' parameters and the binary one the blobs with the integer slopes.
  jfw::NetParameter text, binary;
  ASSERT_TRUE(jfw::ReadProtoFromTextFile(dir + "/net_int8.prototxt", &text));
  ASSERT_TRUE(jfw::ReadProtoFromBinaryFile(dir + "/net.int8jmodel", &binary));
  // Guards the fixed positions used below: if the calibration added or merged a layer, indexes 2
  // and 4 would point at the wrong ones.
  ASSERT_EQ(text.layer_size(), 6);
  // Slopes 0.25, -0.5, 0.0625, 1.5: shift 6 holds 1.5 * 64 = 96 (shift 7
  // would need 192); the shared 0.2 takes shift 9 (round(102.4) = 102).
  const struct {
    // The index is valid for both the text and the binary net, which list the layers in the same
    // order.
    int layer;
    int shift;
    // Each slope is the float value times 2^shift, rounded. With shift 6, -0.5 gives -32 and
    // 0.0625 gives 4. The shift is shared by the whole blob, so the largest slope sets it; for the
    // shared 0.2 a shift of 10 would give 205, past 127.
    std::vector<int> slopes;
  } prelus[] = {{2, 6, {16, -32, 4, 96}}, {4, 9, {102}}};
  for (const auto& p : prelus) {
    SCOPED_TRACE(p.layer);
    const jfw::LayerParameter& l = text.layer(p.layer);
    ASSERT_EQ(l.type(), "PReLU");
    EXPECT_FALSE(l.forward_with_float());
    ASSERT_EQ(l.scaleconvertbacktofloat_input_mul_size(), 1);
    ASSERT_EQ(l.scaleconvertbacktofloat_output_mul_size(), 1);
    // A PReLU passes positive values through unchanged, and its 8-bit form copies them without
    // rescaling. That is only right if the top uses the same scale as the bottom.
    EXPECT_FLOAT_EQ(l.scaleconvertbacktofloat_output_mul(0), l.scaleconvertbacktofloat_input_mul(0));
    ASSERT_EQ(binary.layer(p.layer).blobs_size(), 1);
    const jfw::BlobProto& b = binary.layer(p.layer).blobs(0);
    EXPECT_EQ(b.dtype(), jfw::BlobProto::INT8);
    EXPECT_EQ(b.right_shift_num(), p.shift);
    // The size is asserted first, since the loop below reads one stored value for each expected
    // slope.
    ASSERT_EQ(b.int32_data_size(), static_cast<int>(p.slopes.size()));
    for (size_t i = 0; i < p.slopes.size(); ++i) EXPECT_EQ(b.int32_data(i), p.slopes[i]) << i;
  }
  // The checks so far cover the stored numbers. This one runs the float and the 8-bit model
  // against each other, so a wrong scale elsewhere in the net shows up too.
  qynetu_test::expect_follows_float(dir + "/net.prototxt", dir + "/net.fp32jmodel",
                                    dir + "/net_int8.prototxt", dir + "/net.int8jmodel");
  qynetu_test::start_core_trace(dir, true);
  // The calibrated files are compiled, not the float ones, with the input shape of the net spelled
  // out. Status 0 means that both the compile and the check on the C model went through.
  EXPECT_EXIT(
      qynetu_test::compile_qy7104x_and_exit(dir, dir + "/net_int8.prototxt",
                                            dir + "/net.int8jmodel", "[1,3,8,8]", dir + "/u", 4),
      ExitedWithCode(0), "");
}

}  // namespace
