// The fixed-point forwards of convolution, ReLU, pooling, fully connected,
// softmax, sigmoid and Active layers against an
// int64 numpy model of the operations the chip runs for each layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "jfw/net.hpp"
#include "jfw_fixpoint_harness.hpp"
#include "jfw_test_support.hpp"

namespace {

using jfw::blob_data_type;
using jfw_test::int32_data;
using jfw_test::list;
using jfw_test::Range;
using jfw_test::range_of;
using jfw_test::seeded;
using Case = jfw_test::FixPointCase;

// Kernel, stride and dilation are square, one number for both axes; only the pads differ by side.
// mode selects how the sums are scaled: one shift for the layer, a shift for each output channel,
// or zero points with a multiplier and shift for each channel.
struct ConvRow {
  const char* label;
  int ic, oc, h, w, k, stride, group, dil;
  std::vector<int> pad;  // t, l, b, r
  bool bias;
  const char* mode;  // "layer", "channel" or "asym"
  bool unsigned_in, unsigned_out;
};

// Draws the random values once and writes them into both the prototxt and the oracle's JSON. All
// five vectors are drawn whatever the mode, so changing a row's mode or bias flag does not shift
// the values of later rows.
Case conv_case(const ConvRow& r, std::mt19937* rng) {
  Case c;
  c.label = r.label;
  c.shape = {2, r.ic, r.h, r.w};
  c.in_dtype = r.unsigned_in ? "UINT8" : "INT8";
  const std::string mode = r.mode;
  const bool asym = mode == "asym";
  // Weights are stored as outputs by inputs per group by kernel. With 6 inputs in 3 groups, icg is
  // 2 and the blob has 6 * 2 * 3 * 3 = 108 values.
  const int icg = r.ic / r.group;
  const std::vector<int> w = seeded(rng, r.oc * icg * r.k * r.k, -128, 127);
  const std::vector<int> b = seeded(rng, r.oc, asym ? -20000 : -2000, asym ? 20000 : 2000);
  const std::vector<int> shifts = seeded(rng, r.oc, 3, 9);
  const std::vector<int> shifts_asym = seeded(rng, r.oc, 28, 30);
  const std::vector<int> mul = seeded(rng, r.oc, 1 << 20, 1 << 21);
  // The same 3 and -4 are written as literals into the layer text below, so both places must
  // change together. Outside asym mode they are 0 and the text leaves the fields out.
  const int kzp = asym ? 3 : 0, zp = asym ? -4 : 0;
  if (asym) c.in_zero_point = 5;
  std::ostringstream layer;
  layer << "layer { name: \"conv\" type: \"Convolution\" bottom: \"data\" top: \"conv\" "
        << (r.unsigned_out ? "followedbyrelu: true " : "")
        << (asym ? "version: VERSION_10 zero_point: -4 " : "")
        << "convolution_param { num_output: " << r.oc << " kernel_size: " << r.k
        << " stride: " << r.stride << " group: " << r.group << " dilation: " << r.dil;
  for (int p : r.pad) layer << " pad: " << p;
  layer << " bias_term: " << (r.bias ? "true" : "false");
  if (mode == "channel") {
    layer << " per_channel_en: true rshift_per_layer: \"";
    // rshift_per_layer is written as a string with one byte for each channel, given as an octal
    // escape: a shift of 9 becomes \11. Each escape is followed by a backslash or the closing
    // quote, so a short one cannot swallow a digit of the next. std::dec is needed because
    // std::oct stays in force on the stream.
    for (int s : shifts) layer << "\\" << std::oct << s << std::dec;
    layer << "\"";
  }
  if (asym) {
    for (int m : mul) layer << " scale_per_channel: " << m;
    for (int s : shifts_asym) layer << " shift_per_channel: " << s;
  }
  // The weight blob says right_shift_num 7 in every mode, matching the fixed "shift":7 in the
  // JSON. The " }" at the start closes convolution_param, so the per-channel fields have to be
  // written before it.
  layer << " }\n  blobs { shape { dim: " << r.oc << " dim: " << icg << " dim: " << r.k
        << " dim: " << r.k << " } dtype: INT8 right_shift_num: 7" << (asym ? " zero_point: 3" : "")
        << int32_data(w) << " }\n";
  if (r.bias) {
    layer << "  blobs { shape { dim: " << r.oc << " } dtype: " << (asym ? "INT32" : "INT16")
          << int32_data(b) << " }\n";
  }
  layer << "}\n";
  c.layer = layer.str();
  // The clamp follows the type of the top: followedbyrelu in the layer text goes with the unsigned
  // range here.
  const Range out = r.unsigned_out ? Range{0, 255} : Range{-128, 127};
  std::ostringstream json;
  // "shifts" carries the 28 to 30 set for asym and the 3 to 9 set otherwise. The mode tells the
  // oracle how to read them, and in layer mode the list is present although the layer text has
  // none.
  json << "\"kind\":\"conv\",\"xshape\":" << list(c.shape) << ",\"izp\":" << c.in_zero_point
       << ",\"w\":" << list(w) << ",\"wshape\":" << list({r.oc, icg, r.k, r.k})
       << ",\"kzp\":" << kzp << ",\"b\":" << (r.bias ? list(b) : "null")
       << ",\"pad\":" << list(r.pad) << ",\"stride\":" << list({r.stride, r.stride})
       << ",\"dil\":" << list({r.dil, r.dil}) << ",\"group\":" << r.group << ",\"mode\":\"" << mode
       << "\",\"shift\":7,\"shifts\":" << list(asym ? shifts_asym : shifts)
       << ",\"mul\":" << list(mul) << ",\"offset\":" << zp << ",\"out\":[" << out.lo << ","
       << out.hi << "]";
  c.json = json.str();
  return c;
}

struct ReluRow {
  const char* label;
  const char* in_dtype;
  int zero_point;  // of the input
  int version;
  int m, r;  // negative part; m < 0: none
  bool fold;
  // The value has three cases: -2 leaves relu_param out, -1 writes it with a limit that does not
  // clamp, and 0 or more is a real limit.
  int upper;  // upper_limit_uint8; < -1: no upper_limit
  bool unsigned_out, to_int16;
  int tail_bit;
};

// Translates the layer's options into the plain arithmetic the oracle is asked for, so the choices
// made here state what the forward is expected to do. Nothing random is drawn; the inputs come
// from the harness.
Case relu_case(const ReluRow& r) {
  Case c;
  c.label = r.label;
  c.shape = {1, 3, 5, 7};
  c.in_dtype = r.in_dtype;
  c.in_zero_point = r.zero_point;
  std::ostringstream layer;
  layer << "layer { name: \"relu\" type: \"ReLU\" bottom: \"data\" top: \"relu\" version: VERSION_"
        << r.version << (r.unsigned_out ? " followedbyrelu: true" : "")
        << (r.to_int16 ? " output_to_int16: true" : "") << " tail_bit: " << r.tail_bit
        << (r.fold ? " fold_leaky_relu: true" : "");
  if (r.m >= 0) layer << " mul_branch: " << r.m << " rshift_branch: " << r.r;
  if (r.upper >= -1) layer << " relu_param { upper_limit: 6 upper_limit_uint8: " << r.upper << " }";
  layer << " }\n";
  c.layer = layer.str();
  const Range in = range_of(r.in_dtype);
  const Range out = range_of(r.to_int16 ? (r.unsigned_out ? "UINT16" : "INT16")
                                        : (r.unsigned_out ? "UINT8" : "INT8"));
  // Version 10 alone is not enough: with an input zero point of 0 the case is still described as
  // symmetric.
  const bool asym = r.version != 0 && r.zero_point != 0;
  // An unsigned input has no negative values, so the row with UINT8 input is expected to ignore
  // its multiplier 7 and shift 3.
  const bool leaky = r.m >= 0 && in.lo < 0;
  int u = -1;
  // For a 16-bit top the limit is moved up by tail_bit: 6 with tail_bit 8 becomes 6 << 8 = 1536.
  // An asymmetric case keeps the 8-bit limit, and a limit of -1 is never shifted, so it still
  // means no clamp.
  if (r.upper >= -1) u = (r.to_int16 && !asym && r.upper >= 0) ? r.upper << r.tail_bit : r.upper;
  std::ostringstream json;
  // A folded leaky layer is described with multiplier 1 and shift 0, so its negative values are
  // expected unscaled although the prototxt still carries 13 and 5.
  json << "\"kind\":\"relu\",\"asym\":" << (asym ? "true" : "false")
       << ",\"leaky\":" << (leaky ? "true" : "false") << ",\"z\":" << r.zero_point
       << ",\"m\":" << (r.fold ? 1 : r.m) << ",\"r\":" << (r.fold ? 0 : r.r) << ",\"u\":" << u
       << ",\"in\":[" << in.lo << "," << in.hi << "],\"out\":[" << out.lo << "," << out.hi
       << "],\"scaled\":" << (r.to_int16 ? "[-32768,32767]" : "[-128,127]");
  c.json = json.str();
  return c;
}

// The defaults describe a version 0 maximum pooling, so the plain rows stay short. One kernel
// size, stride and pad serves both axes.
Case pool_case(const char* label, const char* dtype, int h, int w, int k, int stride, int pad,
               const char* round_mode, const char* method = "MAX", int version = 0,
               bool exclude_pad = false) {
  Case c;
  c.label = label;
  c.shape = {1, 4, h, w};
  c.in_dtype = dtype;
  std::ostringstream layer;
  // A UINT8 input also sets followedbyrelu, so the top is unsigned as well, in line with "out" in
  // the JSON. req_scale and req_bias are the same in every pooling layer, and the JSON does not
  // carry them.
  layer
      << "layer { name: \"pool\" type: \"Pooling\" bottom: \"data\" top: \"pool\" version: VERSION_"
      << version << (std::string(dtype) == "UINT8" ? " followedbyrelu: true" : "")
      << " pooling_param { pool: " << method << " kernel_size: " << k << " stride: " << stride
      << " pad: " << pad << " round_mode: " << round_mode
      << " avg_pooling_mode: " << (exclude_pad ? "true" : "false")
      << " req_scale: 0.3 req_bias: -2.5 } }\n";
  c.layer = layer.str();
  std::ostringstream json;
  // ceil is true only for the exact text "CEIL"; the same round_mode string goes unchanged into
  // the prototxt.
  json << "\"kind\":\"pool\",\"xshape\":" << list(c.shape) << ",\"kernel\":[" << k << "," << k
       << "],\"stride\":[" << stride << "," << stride << "],\"pad\":[" << pad << "," << pad
       << "],\"method\":\"" << method << "\",\"version\":" << version
       << ",\"ceil\":" << (std::string(round_mode) == "CEIL" ? "true" : "false")
       << ",\"exclude_pad\":" << (exclude_pad ? "true" : "false")
       << ",\"out\":" << (std::string(dtype) == "UINT8" ? "[0,255]" : "[-128,127]");
  c.json = json.str();
  return c;
}

struct FcRow {
  const char* label;
  std::vector<int> shape;  // input N, C, H, W
  int n;                   // num_output
  bool bias, transpose, unsigned_in, unsigned_w, asym;
  int shift;  // weight shift (symmetric) or shift_per_layer (version 10)
  int mul;    // scale_per_layer (version 10)
  bool unsigned_bias = false;  // symmetric: a UINT16 bias blob
};

Case fc_case(const FcRow& r, std::mt19937* rng) {
  Case c;
  c.label = r.label;
  c.shape = r.shape;
  c.in_dtype = r.unsigned_in ? "UINT8" : "INT8";
  // All axes after N are flattened into one input vector: 3 * 4 * 4 = 48 terms for the first row
  // and 9 * 16 * 16 = 2304 for the row meant to exceed 1024.
  const int k = r.shape[1] * r.shape[2] * r.shape[3];
  const Range wr = r.unsigned_w ? Range{0, 255} : Range{-128, 127};
  // k * n values fill the blob in either layout; transpose changes only the order of the two
  // dimensions written below and how the same list is read.
  const std::vector<int> w = seeded(rng, k * r.n, wr.lo, wr.hi);
  // An unsigned 16-bit bias reaches past the signed range.
  const std::vector<int> b =
      r.unsigned_bias ? seeded(rng, r.n, 30000, 65535)
                      : seeded(rng, r.n, r.asym ? -40000 : -3000, r.asym ? 40000 : 3000);
  // The kernel's zero point follows the type of the weights: 130 lies inside the unsigned range,
  // -3 close to the middle of the signed one.
  const int mul = r.mul, kzp = r.asym ? (r.unsigned_w ? 130 : -3) : 0;
  // The layer text repeats this 200 as a literal. It lies outside the signed 8-bit range, so the
  // version 10 layers also set followedbyrelu and the JSON gives them the output range 0 to 255.
  const int zp = r.asym ? 200 : 0;
  if (r.asym) c.in_zero_point = r.unsigned_in ? 120 : 4;
  std::ostringstream layer;
  layer << "layer { name: \"fc\" type: \"InnerProduct\" bottom: \"data\" top: \"fc\" "
        << (r.asym ? "version: VERSION_10 zero_point: 200 followedbyrelu: true " : "")
        << "inner_product_param { num_output: " << r.n
        << " bias_term: " << (r.bias ? "true" : "false")
        << " transpose: " << (r.transpose ? "true" : "false");
  if (r.asym) layer << " scale_per_layer: " << mul << " shift_per_layer: " << r.shift;
  // The one shift of the row goes to one of two places: version 10 has it in shift_per_layer and a
  // right_shift_num of 0, a symmetric layer has it in the weight blob. Writing it to both would
  // describe two scalings.
  layer << " }\n  blobs { shape { dim: " << (r.transpose ? k : r.n)
        << " dim: " << (r.transpose ? r.n : k) << " } dtype: " << (r.unsigned_w ? "UINT8" : "INT8")
        << " right_shift_num: " << (r.asym ? 0 : r.shift)
        << (r.asym ? " zero_point: " + std::to_string(kzp) : "") << int32_data(w) << " }\n";
  // A symmetric bias of 30000 to 65535 is written as UINT16, and "b_unsigned" tells the oracle the
  // same. Read as signed, 65535 would turn into -1.
  if (r.bias) {
    layer << "  blobs { shape { dim: " << r.n << " } dtype: "
          << (r.asym ? "INT32" : r.unsigned_bias ? "UINT16" : "INT16")
          << int32_data(b) << " }\n";
  }
  layer << "}\n";
  c.layer = layer.str();
  std::ostringstream json;
  json << "\"kind\":\"fc\",\"m\":" << r.shape[0] << ",\"k\":" << k << ",\"n\":" << r.n
       << ",\"izp\":" << c.in_zero_point << ",\"w\":" << list(w)
       << ",\"transpose\":" << (r.transpose ? "true" : "false") << ",\"kzp\":" << kzp
       << ",\"b\":" << (r.bias ? list(b) : "null") << ",\"asym\":" << (r.asym ? "true" : "false")
       << ",\"b_unsigned\":" << (r.unsigned_bias ? "true" : "false")
       << ",\"shift\":" << r.shift << ",\"mul\":" << mul << ",\"offset\":" << zp
       << ",\"out\":" << (r.asym ? "[0,255]" : "[-128,127]");
  c.json = json.str();
  return c;
}

struct SoftmaxRow {
  const char* label;
  std::vector<int> shape;
  const char* in_dtype;
  int axis;
  bool log, float_top;
  float in_scale, out_scale;
};

// The scales are streamed with the same default precision into the prototxt and the JSON, so both
// sides parse the same decimal text.
Case softmax_case(const SoftmaxRow& r) {
  Case c;
  c.label = r.label;
  c.shape = r.shape;
  c.in_dtype = r.in_dtype;
  std::ostringstream layer;
  layer << "layer { name: \"prob\" type: \"Softmax\" bottom: \"data\" top: \"prob\" "
        << "scaleconvertbacktofloat_input_mul: " << r.in_scale
        << " scaleconvertbacktofloat_output_mul: " << r.out_scale
        << (r.float_top ? " output_is_float: true" : "") << " softmax_param { axis: " << r.axis
        << " log: " << (r.log ? "true" : "false") << " } }\n";
  c.layer = layer.str();
  // The layer receives the axis as the row gives it, while the oracle receives a non-negative one:
  // -1 becomes 3. The 4 is the rank of every input in the table.
  const int axis = r.axis < 0 ? r.axis + 4 : r.axis;
  std::ostringstream json;
  json << "\"kind\":\"softmax\",\"xshape\":" << list(c.shape) << ",\"axis\":" << axis
       << ",\"log\":" << (r.log ? "true" : "false")
       << ",\"float_top\":" << (r.float_top ? "true" : "false") << ",\"s\":" << r.in_scale
       << ",\"out_scale\":" << r.out_scale;
  c.json = json.str();
  return c;
}

// Only the convolution and fully connected rows draw from this generator, in that order, so an
// added convolution row changes the weights of all the fully connected ones. The harness draws the
// inputs in the order of this list, so a new case also changes the inputs of those after it.
std::vector<Case> cases() {
  std::mt19937 rng(1218);
  std::vector<Case> all;
  // The second row has a different pad total on each axis. By the usual floor rule its 9x9 input
  // gives (9 + 3 - 3) / 2 + 1 = 5 rows and (9 + 1 - 3) / 2 + 1 = 4 columns, so swapped pads would
  // show in the shape.
  const ConvRow convs[] = {
      {"conv per-layer shift, bias, pads",
       3,
       4,
       7,
       6,
       3,
       1,
       1,
       1,
       {1, 1, 1, 1},
       true,
       "layer",
       false,
       false},
      {"conv no bias, stride 2, unsigned in and out",
       4,
       6,
       9,
       9,
       3,
       2,
       1,
       1,
       {1, 0, 2, 1},
       false,
       "layer",
       true,
       true},
      {"conv groups 2, dilation 2",
       4,
       4,
       8,
       8,
       3,
       1,
       2,
       2,
       {2, 2, 2, 2},
       true,
       "layer",
       false,
       false},
      {"conv per-channel shifts",
       3,
       5,
       6,
       6,
       3,
       1,
       1,
       1,
       {1, 1, 1, 1},
       true,
       "channel",
       false,
       false},
      {"conv per-channel shifts, groups 3, stride 2",
       6,
       6,
       7,
       7,
       3,
       2,
       3,
       1,
       {0, 0, 0, 0},
       false,
       "channel",
       false,
       false},
      {"conv asymmetric, per-channel multipliers",
       3,
       4,
       6,
       5,
       3,
       1,
       1,
       1,
       {1, 1, 1, 1},
       true,
       "asym",
       false,
       false},
  };
  for (const auto& r : convs) all.push_back(conv_case(r, &rng));
  const ReluRow relus[] = {
      {"relu plain", "INT8", 0, 0, -1, 0, false, -2, true, false, 0},
      {"relu leaky", "INT8", 0, 0, 13, 5, false, -2, false, false, 0},
      {"relu folded leaky with an upper clamp", "INT8", 0, 0, 13, 5, true, 40, false, false, 0},
      {"relu upper clamp into 16 bits", "INT8", 0, 0, 7, 3, false, 6, false, true, 8},
      {"relu negative upper limit: no clamp", "INT8", 0, 0, 7, 3, false, -1, false, false, 0},
      {"relu unsigned input keeps its value", "UINT8", 0, 0, 7, 3, false, -2, true, false, 0},
      {"relu asymmetric", "INT8", -6, 10, -1, 0, false, 50, false, false, 0},
      {"relu asymmetric leaky", "INT8", 9, 10, 11, 4, false, -2, false, false, 0},
  };
  for (const auto& r : relus) all.push_back(relu_case(r));
  all.push_back(pool_case("pool 2x2", "INT8", 6, 6, 2, 2, 0, "CEIL"));
  // The width makes the round mode matter: (8 + 2 - 3) / 2 is 3.5, so CEIL gives 5 columns where
  // FLOOR would give 4. The height divides evenly, (7 + 2 - 3) / 2 = 3, and gives 4 rows either
  // way.
  all.push_back(pool_case("pool 3x3 stride 2 pad 1, ceil", "UINT8", 7, 8, 3, 2, 1, "CEIL"));
  all.push_back(pool_case("pool 3x3 stride 2, floor", "INT8", 8, 8, 3, 2, 0, "FLOOR"));
  all.push_back(
      pool_case("average generation 0, pads, ceil", "INT8", 7, 8, 3, 2, 1, "CEIL", "AVE"));
  all.push_back(
      pool_case("average generation 0, unsigned, floor", "UINT8", 9, 9, 2, 2, 0, "FLOOR", "AVE"));
  // A 15x15 window fits a 16x16 input at 2 * 2 positions. With four channels that is 16 outputs,
  // above the harness's need for more than eight distinct values.
  all.push_back(
      pool_case("average generation 0, 15x15 window", "INT8", 16, 16, 15, 1, 0, "FLOOR", "AVE"));
  all.push_back(pool_case("average version 10", "INT8", 7, 8, 3, 2, 1, "CEIL", "AVE", 10));
  // Padded positions count in the divisor unless avg_pooling_mode is set.
  all.push_back(pool_case("average version 10, 3x3 pad 1 counting pads", "INT8", 7, 7, 3, 1, 1,
                          "FLOOR", "AVE", 10));
  all.push_back(pool_case("average version 10, 3x3 pad 1 without pads", "UINT8", 7, 7, 3, 1, 1,
                          "FLOOR", "AVE", 10, true));
  all.push_back(pool_case("average version 10, ceil, without pads", "INT8", 7, 8, 3, 2, 1, "CEIL",
                          "AVE", 10, true));
  all.push_back(
      pool_case("average version 12: sums requantised", "INT8", 7, 7, 3, 2, 0, "FLOOR", "AVE", 12));
  // The 2304-term row is two full slices of 1024 and a rest of 256. The 1280-term row also passes
  // 1024, yet its products add up to at most 1280 * 128 * 128 = 20971520, far below the 32-bit
  // limit. The shift 31 row pairs its shift with 1 << 21, a factor of 1/1024.
  const FcRow fcs[] = {
      {"fc symmetric, bias, rank-4 input flattened",
       {2, 3, 4, 4},
       10,
       true,
       false,
       false,
       false,
       false,
       9,
       0},
      {"fc symmetric transposed, unsigned input and weights",
       {3, 20, 1, 1},
       12,
       false,
       true,
       true,
       true,
       false,
       12,
       0},
      {"fc symmetric, K above one 1024-term slice",
       {2, 9, 16, 16},
       9,
       true,
       false,
       false,
       false,
       false,
       12,
       0},
      {"fc symmetric, K 1280 in one 32-bit sum",
       {2, 1280, 1, 1},
       7,
       true,
       false,
       false,
       false,
       false,
       11,
       0},
      {"fc version 10, zero points, bias",
       {2, 4, 3, 3},
       11,
       true,
       false,
       false,
       false,
       true,
       20,
       1500},
      {"fc version 10 transposed, unsigned, no bias",
       {2, 30, 1, 1},
       10,
       false,
       true,
       true,
       true,
       true,
       20,
       1500},
      {"fc version 10, shift 31", {2, 8, 2, 2}, 16, true, false, false, false, true, 31, 1 << 21},
      {"fc symmetric, unsigned 16-bit bias above 32767",
       {2, 6, 1, 1},
       12,
       true,
       false,
       true,
       false,
       false,
       11,
       0,
       true},
  };
  for (const auto& r : fcs) all.push_back(fc_case(r, &rng));
  // The rows vary the axis, the logarithm, and a float or an 8-bit top. The scale 0.0078125 is
  // 1/128, so a probability of 0.5 corresponds to 64, and 1.0 to 128, one step past the int8
  // maximum.
  const SoftmaxRow softmaxes[] = {
      {"softmax table along axis 3 to int8",
       {1, 3, 4, 12},
       "INT8",
       3,
       false,
       false,
       0.05f,
       0.0078125f},
      {"softmax table along axis 2, log, float top",
       {2, 2, 20, 3},
       "INT8",
       2,
       true,
       true,
       0.03f,
       1.0f},
      {"softmax table along axis -1, unsigned, log to int8",
       {1, 2, 3, 40},
       "UINT8",
       -1,
       true,
       false,
       0.02f,
       0.05f},
      {"softmax dequantised along axis 1, float top",
       {2, 10, 2, 2},
       "INT8",
       1,
       false,
       true,
       0.04f,
       1.0f},
      {"softmax dequantised along axis 1, log, float top",
       {1, 12, 1, 3},
       "INT8",
       1,
       true,
       true,
       0.04f,
       1.0f},
  };
  for (const auto& r : softmaxes) all.push_back(softmax_case(r));
  // The sigmoid ignores the input's zero point.
  for (const char* dtype : {"INT8", "UINT8"}) {
    Case c;
    c.label = std::string("sigmoid of ") + dtype;
    c.shape = {1, 3, 4, 5};
    c.in_dtype = dtype;
    c.in_zero_point = 9;
    c.layer =
        "layer { name: \"sig\" type: \"Sigmoid\" bottom: \"data\" top: \"sig\" "
        "output_is_float: true scaleconvertbacktofloat_input_mul: 0.0375 }\n";
    // The zero point 9 is set on the case but is not among these fields, so the oracle works from
    // the raw input and the scale alone. The forward matches only if it leaves the zero point out
    // too. The top is float and is compared by its bits.
    c.json = "\"kind\":\"sigmoid\",\"s\":0.0375";
    all.push_back(c);
  }
  // Active: one lookup in the table of the layer's kind, scales and zero
  // points; input values by the bottom's sign type, results by the top's.
  struct ActiveRow {
    // kind is the number that the oracle receives and param the text that the layer receives, so
    // both must name the same function. p repeats the numbers inside param and always needs three
    // entries, with zeros for those not used.
    const char* label;
    const char* in_dtype;
    int z_in, kind;
    const char* param;  // active_param
    float s_in, s_out;
    int z_out;
    bool unsigned_out;
    std::vector<float> p;
  };
  const ActiveRow actives[] = {
      {"active TANH", "INT8", 9, 0, "type: TANH", 0.03f, 0.008f, 3, false, {0, 0, 0}},
      {"active SQRT, unsigned", "UINT8", 30, 5, "type: SQRT", 0.05f, 0.02f, 5, true, {0, 0, 0}},
      {"active HSWISH, signed in, unsigned out",
       "INT8",
       -3,
       18,
       "type: HSWISH hswish_param { offset: 2.5 scale: 5 threshold: 4 }",
       0.05f,
       0.03f,
       10,
       true,
       {2.5f, 5, 4}},
      {"active ELU, unsigned in, signed out",
       "UINT8",
       128,
       4,
       "type: ELU elu_param { alpha: 0.8 }",
       0.04f,
       0.04f,
       -20,
       false,
       {0.8f, 0, 0}},
  };
  for (const auto& r : actives) {
    Case c;
    c.label = r.label;
    c.shape = {1, 3, 4, 5};
    c.in_dtype = r.in_dtype;
    c.in_zero_point = r.z_in;
    std::ostringstream layer, json;
    layer << "layer { name: \"act\" type: \"Active\" bottom: \"data\" top: \"act\" zero_point: "
          << r.z_out << (r.unsigned_out ? " followedbyrelu: true" : "")
          << " scaleconvertbacktofloat_input_mul: " << r.s_in
          << " scaleconvertbacktofloat_output_mul: " << r.s_out << " active_param { " << r.param
          << " } }\n";
    // The sign flags are taken from the input type and from unsigned_out, the same field that adds
    // followedbyrelu to the layer, so the two descriptions of the top cannot drift apart.
    json << "\"kind\":\"active\",\"k\":" << r.kind
         << ",\"in_signed\":" << (std::string(r.in_dtype) == "INT8" ? 1 : 0)
         << ",\"out_signed\":" << (r.unsigned_out ? 0 : 1) << ",\"s_in\":" << r.s_in
         << ",\"z_in\":" << r.z_in << ",\"s_out\":" << r.s_out << ",\"z_out\":" << r.z_out
         << ",\"p\":[" << r.p[0] << "," << r.p[1] << "," << r.p[2] << "]";
    c.layer = layer.str();
    c.json = json.str();
    all.push_back(c);
  }
  return all;
}

TEST(JfwFixPoint, EightBitForwardsMatchAnInt64Model) {
  // 77 seeds the inputs only; the weights, biases and multipliers come from the generator inside
  // cases().
  jfw_test::expect_fixpoint_cases_match_oracle("fixpoint", cases(), 77);
}

}  // namespace
