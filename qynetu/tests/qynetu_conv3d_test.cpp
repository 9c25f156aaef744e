// 3-D convolutions and transposed convolutions of the unified front end:
// the framework's forwards (float, symmetric 8-bit, version 10) against
// PyTorch's conv3d and conv_transpose3d over per-axis pads, strides,
// dilations and groups, and small networks compiled for the QY7104X with
// every compared tensor checked on the C model.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "layer_rows.h"
#include "qynetu_test_util.h"

namespace {

using qynetu_test::blob_values;
using qynetu_test::json_list;
using qynetu_test::RowNet;

// Writes 3-D convolution and transposed convolution layers as prototxt text from compact parameter
// rows, then checks them along two paths. The value test loads one layer per row, runs the
// framework's forward and passes the loaded input, weights and attributes as JSON to a PyTorch
// script. The compile test wraps two further layers in small nets. The mode string steers the
// input text, the layer text and the JSON alike, so the zero points and shifts written in those
// three places have to agree.
struct Conv3d {
  bool transposed;
  int ic, oc, group;
  std::vector<int> kernel, stride, dilation, pad;  // pad: front, top, left, back, bottom, right
  bool bias;
  const char* mode;  // "float", "layer" (symmetric, weight shift 6) or "v10"
};

// Repeats the field name before each value, the text form of a repeated protobuf field: {1, 2}
// with "pad" gives " pad: 1 pad: 2". An empty vector gives an empty string. The same helper writes
// blob dimensions.
std::string ints(const std::vector<int>& v, const char* field) {
  std::string s;
  for (int x : v) s += std::string(" ") + field + ": " + std::to_string(x);
  return s;
}

// Seeded weights and bias of `c` in its mode's types.
std::string conv3d_layer(const std::string& name, const std::string& bottom, const Conv3d& c,
                         uint32_t seed) {
  // Copied into a std::string so that the comparisons below look at the characters and not at the
  // pointers.
  const std::string mode = c.mode;
  std::ostringstream out;
  out << "layer { name: \"" << name << "\" type: \""
      << (c.transposed ? "Deconvolution" : "Convolution") << "\" bottom: \"" << bottom
      << "\" top: \"" << name << "\" " << (mode == "v10" ? "version: VERSION_10 zero_point: 3 " : "")
      << "\n  convolution_param { num_output: " << c.oc << ints(c.kernel, "kernel_size")
      << ints(c.stride, "stride") << ints(c.dilation, "dilation") << ints(c.pad, "pad")
      << " group: " << c.group << " bias_term: " << (c.bias ? "true" : "false");
  if (mode == "v10") {
    // Addition binds tighter than the stream operator, so the sum is what gets printed: channel 3
    // has multiplier 1048576 + 123000 = 1171576. The shifts run 26, 27, 28, 26 over four channels,
    // so mixing up channels changes the result.
    for (int o = 0; o < c.oc; ++o) out << " scale_per_channel: " << (1 << 20) + 41000 * o;
    for (int o = 0; o < c.oc; ++o) out << " shift_per_channel: " << 26 + o % 3;
  }
  out << " }\n";
  // A convolution stores its weights outputs first, a transposed one inputs first, and the second
  // axis is the other count divided by the groups. The transposed row with 4 inputs, 6 outputs and
  // 2 groups gets [4, 3, 2, 3, 2], which is 144 values.
  const std::vector<int> wshape = {c.transposed ? c.ic : c.oc,
                                   c.transposed ? c.oc / c.group : c.ic / c.group, c.kernel[0],
                                   c.kernel[1], c.kernel[2]};
  int64_t count = 1;
  for (int d : wshape) count *= d;
  std::mt19937 rng(seed);
  out << "  blobs { shape {" << ints(wshape, "dim") << " }";
  if (mode == "float") {
    std::uniform_real_distribution<float> w(-0.5f, 0.5f);
    for (int64_t i = 0; i < count; ++i) out << " data: " << w(rng);
  } else {
    // The weight shift of 6 is the "shift" oracle_case writes, and the weight zero point of -2 is
    // its "kzp". Version 10 writes a shift of 0 here because its shifts are per channel.
    out << " dtype: INT8 right_shift_num: " << (mode == "layer" ? 6 : 0)
        << (mode == "v10" ? " zero_point: -2" : "")
        << qynetu_test::values(seed, static_cast<int>(count), -128, 127);
  }
  out << " }\n";
  if (c.bias) {
    out << "  blobs { shape { dim: " << c.oc << " }";
    // Float bias values go on from the generator that drew the weights, so they depend on the
    // weight count as well as on the seed.
    if (mode == "float") {
      std::uniform_real_distribution<float> b(-1.0f, 1.0f);
      for (int o = 0; o < c.oc; ++o) out << " data: " << b(rng);
    } else {
      // Values within 3000 of zero fit both bias types. The offset on the seed starts the bias
      // from a different seed than the weights.
      out << " dtype: " << (mode == "layer" ? "INT16" : "INT32")
          << qynetu_test::values(seed + 7, c.oc, -3000, 3000);
    }
    out << " }\n";
  }
  return out.str() + "}\n";
}

// Five axes with a batch of 2, so the step from one batch item to the next is exercised too. The
// version-10 zero point of -4 is repeated as "izp" in oracle_case.
std::string input5(int c, int d, int h, int w, const char* mode) {
  const std::string m = mode;
  return "layer { name: \"data\" type: \"Input\" top: \"data\" " +
         std::string(m == "v10" ? "zero_point: -4 " : "") +
         "input_param { shape { dim: 2 dim: " + std::to_string(c) + " dim: " +
         std::to_string(d) + " dim: " + std::to_string(h) + " dim: " + std::to_string(w) + " }" +
         (m == "float" ? "" : " dtype: INT8") + " } }\n";
}

// One layer with the depth, height and width of its input; batch and channels come from input5 and
// the layer itself.
struct Row {
  const char* label;
  Conv3d conv;
  std::vector<int> dhw;
};

// Built once and shared: the value test fills its table in this order and later finds the row
// again by index. In the first row the depth gives (4 + 1 - 2) / 1 + 1 = 4, the height (6 + 1 - 3)
// / 2 + 1 = 3, and the width, with a dilated extent of 3, gives 7.
const std::vector<Row>& rows() {
  static const std::vector<Row> r = {
      {"conv float, uneven pads, strides and dilations",
       {false, 3, 4, 1, {2, 3, 2}, {1, 2, 1}, {1, 1, 2}, {1, 0, 1, 0, 1, 1}, true, "float"},
       {4, 6, 7}},
      {"conv float, two groups, no bias",
       {false, 4, 6, 2, {3, 1, 2}, {2, 1, 1}, {2, 1, 1}, {2, 0, 0, 1, 0, 1}, false, "float"},
       {6, 3, 5}},
      {"deconv float, two groups, stride 2 in depth",
       {true, 4, 6, 2, {2, 3, 2}, {2, 1, 2}, {1, 2, 1}, {0, 1, 1, 1, 0, 0}, true, "float"},
       {3, 4, 3}},
      {"conv 8 bits, weight shift 6, 16-bit bias",
       {false, 3, 5, 1, {2, 2, 3}, {1, 1, 2}, {1, 2, 1}, {1, 1, 0, 0, 1, 1}, true, "layer"},
       {3, 5, 6}},
      {"deconv version 10, per-channel requantisation",
       {true, 3, 4, 1, {2, 2, 2}, {2, 1, 2}, {1, 1, 1}, {1, 0, 0, 0, 1, 1}, true, "v10"},
       {3, 3, 4}},
  };
  return r;
}

// Float inputs in [-2, 2], 8-bit ones over their range.
void fill(jfw::Blob<float>* b, int k) { qynetu_test::fill_seeded(b, k + 40); }

// Takes the input and weights from the loaded net, so the script gets the values the framework
// holds after parsing, not a second reading of the text.
std::string oracle_case(const Row& row, const RowNet& r) {
  const Conv3d& c = row.conv;
  const jfw::Blob<float>& x = *r.bottoms()[0];
  const jfw::Blob<float>& w = *r.layer().blobs()[0];
  std::vector<double> xshape(x.shape().begin(), x.shape().end());
  std::vector<double> wshape(w.shape().begin(), w.shape().end());
  // The six pads are split into leading and trailing halves: {1, 0, 1, 0, 1, 1} becomes lead [1,
  // 0, 1] and trail [0, 1, 1].
  const std::vector<double> lead = {double(c.pad[0]), double(c.pad[1]), double(c.pad[2])};
  const std::vector<double> trail = {double(c.pad[3]), double(c.pad[4]), double(c.pad[5])};
  const std::string mode = c.mode;
  std::string j = std::string("{\"kind\":\"") + (c.transposed ? "deconv" : "conv") +
                  "\",\"mode\":\"" + mode + "\",\"x\":" + json_list(blob_values(x)) +
                  ",\"xshape\":" + json_list(xshape) + ",\"w\":" + json_list(blob_values(w)) +
                  ",\"wshape\":" + json_list(wshape) + ",\"lead\":" + json_list(lead) +
                  ",\"trail\":" + json_list(trail) + ",\"stride\":" +
                  json_list({double(c.stride[0]), double(c.stride[1]), double(c.stride[2])}) +
                  ",\"dil\":" +
                  json_list({double(c.dilation[0]), double(c.dilation[1]), double(c.dilation[2])}) +
                  ",\"group\":" + std::to_string(c.group) + ",\"b\":" +
                  (c.bias ? json_list(blob_values(*r.layer().blobs()[1])) : "null") +
                  ",\"out\":[-128,127],\"shift\":6";
  if (mode == "v10") {
    // Multipliers and shifts are read back from the parsed layer, while the three zero points
    // below are literals that must change together with input5 and conv3d_layer.
    const auto& p = r.layer().layer_param().convolution_param();
    std::vector<double> mul, shifts;
    for (int o = 0; o < c.oc; ++o) {
      mul.push_back(p.scale_per_channel(o));
      shifts.push_back(p.shift_per_channel(o));
    }
    j += ",\"izp\":-4,\"kzp\":-2,\"offset\":3,\"mul\":" + json_list(mul) +
         ",\"shifts\":" + json_list(shifts);
  }
  return j + "}";
}

// The framework's forwards against PyTorch (the roads compile for the chip
// only, so their operations have no host values here; the nets below check
// them on the C model).
TEST(QynetuConv3d, FrameworkForwardsMatchTorch) {
  std::vector<qynetu_test::OracleRow> table;
  for (const Row& r : rows()) {
    // The third field marks the float rows, which have no 8-bit types in their text.
    table.push_back({r.label,
                     input5(r.conv.ic, r.dhw[0], r.dhw[1], r.dhw[2], r.conv.mode) +
                         conv3d_layer("L", "data", r.conv, 17),
                     std::string(r.conv.mode) == "float", false});
  }
  qynetu_test::expect_rows_match_oracle(
      qynetu_test::scratch_dir("conv3d_values"), "conv3d_oracle.py", table, fill,
      [](size_t k, const RowNet& r) { return oracle_case(rows()[k], r); },
      {1e-4, true, qynetu_test::more_distinct_than(8)});
}

// 3-D layers compiled for the QY7104X with every compared tensor checked on
// the C model against the framework's values.
TEST(QynetuConv3d, SmallNetworksCompileWithTheResultCheck) {
  // These pads keep the size: depth 4 + 1 - 2 + 1 = 4, height and width 6 + 2 - 3 + 1 = 6.
  const Conv3d sym = {false, 3, 4, 1, {2, 3, 3}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1, 0, 1, 1},
                      true, "layer"};
  // Kernel and stride are both 2 without pads, so each spatial axis doubles: 3 x 4 x 4 becomes 6 x
  // 8 x 8.
  const Conv3d up = {true, 4, 3, 1, {2, 2, 2}, {2, 2, 2}, {1, 1, 1}, {0, 0, 0, 0, 0, 0},
                     true, "v10"};
  // The ReLU of the version-10 net repeats zero point 3, the one conv3d_layer writes for the layer
  // it reads.
  const std::vector<qynetu_test::NetCase> cases = {
      {"conv3d_int8_relu",
       "name: \"c3\"\n" + input5(3, 4, 6, 6, "layer") + conv3d_layer("conv1", "data", sym, 5) +
           "layer { name: \"relu1\" type: \"ReLU\" bottom: \"conv1\" top: \"relu1\" }\n"
           "layer { name: \"out\" type: \"Output\" bottom: \"relu1\" }\n",
       {"qynetu: Convolution::add_layer_quant_symmetric"}},
      {"deconv3d_v10",
       "name: \"d3\"\n" + input5(4, 3, 4, 4, "v10") + conv3d_layer("up", "data", up, 9) +
           "layer { name: \"relu1\" type: \"ReLU\" bottom: \"up\" top: \"relu1\" version: "
           "VERSION_10 zero_point: 3 }\n"
           "layer { name: \"out\" type: \"Output\" bottom: \"relu1\" }\n",
       {"qynetu: Deconvolutionadd_layer_quant_asymmetric"}},
  };
  for (const auto& c : cases) qynetu_test::compile_checked(c);
}

}  // namespace
