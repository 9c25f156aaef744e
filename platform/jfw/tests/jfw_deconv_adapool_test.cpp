// Transposed convolution and adaptive average pooling of the framework
// library: the float forwards against PyTorch, the 8-bit forwards against
// the int64 numpy model; the float BatchNorm against PyTorch and, bit for
// bit, against the chip's order of its steps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "jfw/net.hpp"
#include "jfw_fixpoint_harness.hpp"
#include "jfw_test_support.hpp"
#include "python_modules.h"

namespace {

using jfw_test::int32_data;
using jfw_test::list;

// One geometry that both tests below share, the float one and the 8-bit one. The rows are filled
// by position, so a new field belongs at the end or in every row. A single dil serves both axes,
// while kernel and stride have a value for each.
struct DeconvRow {
  const char* label;
  int ic, oc, h, w, kh, kw, sh, sw, dil, group;
  std::vector<int> pad;  // t, l, b, r
  bool bias;
};

// The 8-bit test picks rows by index (0, 1 and 2), so a new row goes after these or the indices
// there must follow. Both ic and oc must be divisible by group: the second row splits 4 inputs and
// 6 outputs into two groups of 2 and 3.
const std::vector<DeconvRow>& deconv_rows() {
  static const std::vector<DeconvRow> rows = {
      {"stride 2, pads 1, bias", 3, 4, 5, 5, 3, 3, 2, 2, 1, 1, {1, 1, 1, 1}, true},
      {"groups 2, dilation 2, no bias", 4, 6, 4, 6, 3, 3, 1, 1, 2, 2, {0, 0, 0, 0}, false},
      {"3x2 kernel, strides 3 and 2, uneven pads",
       2,
       3,
       4,
       5,
       3,
       2,
       3,
       2,
       1,
       1,
       {2, 0, 1, 1},
       true},
      {"depthwise 1x1 of 3 groups", 3, 3, 3, 4, 1, 1, 1, 1, 1, 3, {0, 0, 0, 0}, true},
  };
  return rows;
}

// Leaves the brace of convolution_param open on purpose: the 8-bit test appends scale_per_channel
// and shift_per_channel to the same message, and each caller writes the closing " }" itself.
// Closing it here would put those fields outside the message.
std::string deconv_param(const DeconvRow& r) {
  std::ostringstream out;
  out << "convolution_param { num_output: " << r.oc << " kernel_h: " << r.kh
      << " kernel_w: " << r.kw << " stride_h: " << r.sh << " stride_w: " << r.sw
      << " dilation: " << r.dil << " group: " << r.group;
  // pad is a repeated field, so the four entries are told apart by their order alone: top, left,
  // bottom, right, as in the row.
  for (int p : r.pad) out << " pad: " << p;
  out << " bias_term: " << (r.bias ? "true" : "false");
  return out.str();
}

// Nine significant digits are enough for any finite single-precision value to come back unchanged
// when the text is read, so the net works with exactly the weights that the test drew. The longest
// form, such as -1.23456789e-38, fits the buffer easily.
std::string floats(const std::vector<float>& v, const char* field) {
  std::ostringstream out;
  char buf[32];
  for (float x : v) {
    snprintf(buf, sizeof(buf), "%.9g", x);
    out << " " << field << ": " << buf;
  }
  return out.str();
}

// The JSON counterpart of floats, with the same nine digits, so the oracle and the net read
// identical numbers. An empty vector gives "[]", and the comma comes before every element but the
// first.
std::string float_list(const std::vector<float>& v) {
  std::string s = "[";
  char buf[32];
  for (size_t i = 0; i < v.size(); ++i) {
    snprintf(buf, sizeof(buf), "%s%.9g", i ? "," : "", v[i]);
    s += buf;
  }
  return s + "]";
}

// [[a,b,...],...]: one list of numbers per case.
std::vector<std::vector<double>> parse_lists(const std::string& text) {
  // Walks the text once and tracks the bracket depth. The second level opens a list, so
  // "[[1,2],[3]]" gives {1,2} and {3}, and "[[]]" gives one empty list. A number must stand inside
  // a second-level bracket, because it is appended to all.back().
  std::vector<std::vector<double>> all;
  const char* p = text.c_str();
  int depth = 0;
  while (*p) {
    if (*p == '[') {
      if (++depth == 2) all.emplace_back();
      ++p;
    } else if (*p == ']') {
      --depth;
      ++p;
    } else if (*p == ',' || *p == ' ') {
      ++p;
    } else {
      char* end = nullptr;
      const double v = strtod(p, &end);
      // strtod leaves end at p when it finds no number. Without this break the loop would stay on
      // the same character for ever. A newline after the last bracket ends the walk here with the
      // lists complete; an unreadable word inside a list cuts the result short, and the size
      // checks of the callers report it.
      if (end == p) break;
      all.back().push_back(v);
      p = end;
    }
  }
  return all;
}

// layer is the prototxt of exactly one layer that reads "data". json holds the oracle's fields
// without the enclosing braces and without the input x, both of which the runner adds. shape needs
// four entries, N, C, H and W.
struct FloatCase {
  std::string label, layer, json;
  std::vector<int> shape;
};

// Each case's one-layer float net on seeded inputs, against the PyTorch
// model within 1e-5 (relative to the larger of 1 and the value).
void expect_float_cases_match_torch(const std::vector<FloatCase>& all) {
  // The skip returns from this helper only, not from the test that called it, and the same holds
  // for the ASSERT macros below. The caller therefore makes this call its last step.
  if (!qyoracle::python_has_module(QY_TEST_PYTHON, QY_BINARY_DIR, "torch"))
    GTEST_SKIP() << QY_TEST_PYTHON << " lacks torch";
  const std::string dir = jfw_test::scratch_dir("float_forwards");
  // One generator runs through all the cases, so the input of a case depends on the sizes of those
  // before it. Inserting a case in the middle changes the inputs of every later one.
  std::mt19937 rng(31);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::vector<std::vector<float>> got;
  std::string json = "[";
  // The mode is set by a static call, and the fixed-point harness selects INT8 in the same way.
  // Each runner therefore sets its own mode before it builds a net and does not rely on what an
  // earlier test left.
  jfw::Jfw::set_mode(jfw::Jfw::CPU);
  for (size_t k = 0; k < all.size(); ++k) {
    const FloatCase& c = all[k];
    SCOPED_TRACE(c.label);
    std::ostringstream text;
    text << "name: \"f\"\nlayer { name: \"data\" type: \"Input\" top: \"data\" input_param { "
            "shape { dim: "
         << c.shape[0] << " dim: " << c.shape[1] << " dim: " << c.shape[2] << " dim: " << c.shape[3]
         << " } } }\n"
         << c.layer;
    // The text has to be on disk before protoc encodes it, and the net is then given both the text
    // and the encoded file. Every case overwrites the same two files, so after a failed assertion
    // they still hold the case that failed.
    jfw_test::write_file(dir + "/net.prototxt", text.str());
    const std::string binary = jfw_test::protoc("encode", dir + "/net.prototxt");
    // rfind with position 0 can match only at the start, so this asks whether the result begins
    // with "protoc failed". npos means that it does not, and binary then holds the encoded net.
    ASSERT_EQ(binary.rfind("protoc failed", 0), std::string::npos) << binary << text.str();
    jfw_test::write_file(dir + "/net.jmodel", binary);
    jfw::Net<float> net(dir + "/net.prototxt", dir + "/net.jmodel", jfw::TEST, 0, nullptr);
    jfw::Blob<float>* in = net.input_blobs()[0];
    // The input is drawn into x first because it is needed twice: once in the net's blob and once
    // in the JSON for the oracle.
    std::vector<float> x(in->count());
    for (float& v : x) v = uniform(rng);
    for (int64_t i = 0; i < in->count(); ++i) in->mutable_cpu_data<float>()[i] = x[i];
    net.Forward();
    // Layer 0 is the Input layer, so index 1 is the layer under test and [0] its first top. A case
    // whose text held two layers would have only the first of them compared.
    const jfw::Blob<float>* top = net.top_vecs()[1][0];
    // The values are copied out because net, and the blob with it, goes out of scope at the end of
    // the iteration, while the comparison starts only after the oracle has run on all the cases.
    got.emplace_back(top->cpu_data<float>(), top->cpu_data<float>() + top->count());
    json += std::string(k ? "," : "") + "{" + c.json + ",\"x\":" + float_list(x) + "}";
  }
  json += "]";
  jfw_test::write_file(dir + "/cases.json", json);
  const std::string command = std::string(QY_TEST_PYTHON) + " " + QY_TEST_SOURCE_DIR +
                              "/float_forward_oracle.py " + dir + "/cases.json " + dir +
                              "/results.json";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const auto want = parse_lists(jfw_test::read_file(dir + "/results.json"));
  // The loop below indexes all, got and want with the same k, so a missing or extra result has to
  // stop the test here.
  ASSERT_EQ(want.size(), got.size());
  for (size_t k = 0; k < got.size(); ++k) {
    SCOPED_TRACE(all[k].label);
    ASSERT_EQ(got[k].size(), want[k].size());
    for (size_t i = 0; i < got[k].size(); ++i) {
      // An expected value of 40 allows a difference of 4e-4, one of 0.2 allows 1e-5. The floor of
      // 1 keeps results near zero, where terms cancel, from being held to a vanishing tolerance.
      ASSERT_NEAR(got[k][i], want[k][i], 1e-5 * std::max(1.0, std::fabs(want[k][i]))) << i;
    }
  }
}

struct PoolRow {
  int h, w, ph, pw;
};

// Transposed convolutions (groups, strides, uneven pads, dilation) and
// adaptive pooling (divisible sizes, the global average, an uneven split).
TEST(JfwDeconvAdaptivePooling, FloatForwardsEqualTorch) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::vector<FloatCase> all;
  for (const DeconvRow& r : deconv_rows()) {
    // A transposed convolution stores its weights as inputs by outputs per group by kernel, so the
    // grouped row needs 4 * (6 / 2) * 3 * 3 = 108 of them. The bias is drawn even for a row
    // without one, which keeps the random sequence independent of the bias flag.
    std::vector<float> w(r.ic * (r.oc / r.group) * r.kh * r.kw), b(r.oc);
    for (float& v : w) v = uniform(rng);
    for (float& v : b) v = uniform(rng);
    FloatCase c;
    c.label = r.label;
    c.shape = {2, r.ic, r.h, r.w};
    // The first " }" closes the convolution_param that deconv_param left open. The blobs follow
    // inside the layer, weights before bias, and the last brace closes the layer.
    c.layer = "layer { name: \"up\" type: \"Deconvolution\" bottom: \"data\" top: \"up\" " +
              deconv_param(r) + " }\n  blobs { shape { dim: " + std::to_string(r.ic) +
              " dim: " + std::to_string(r.oc / r.group) + " dim: " + std::to_string(r.kh) +
              " dim: " + std::to_string(r.kw) + " }" + floats(w, "data") + " }\n" +
              (r.bias ? "  blobs { shape { dim: " + std::to_string(r.oc) + " }" +
                            floats(b, "data") + " }\n"
                      : std::string()) +
              "}\n";
    c.json = "\"kind\":\"deconv\",\"xshape\":" + list(c.shape) + ",\"w\":" + float_list(w) +
             ",\"wshape\":" + list({r.ic, r.oc / r.group, r.kh, r.kw}) +
             ",\"b\":" + (r.bias ? float_list(b) : "null") + ",\"stride\":" + list({r.sh, r.sw}) +
             ",\"dil\":" + list({r.dil, r.dil}) + ",\"group\":" + std::to_string(r.group) +
             ",\"pad\":" + list(r.pad);
    all.push_back(c);
  }
  // Divisible sizes, the global average, and one uneven split.
  const PoolRow rows[] = {
      {14, 14, 7, 7}, {7, 7, 1, 1}, {64, 64, 2, 2}, {6, 9, 3, 1}, {13, 10, 7, 4}};
  // The uneven 13 to 7 split has overlapping windows. PyTorch starts window i at floor(i * 13 / 7)
  // and ends it before ceil((i + 1) * 13 / 7), so the first covers rows 0 and 1, and the second
  // rows 1 to 3.
  for (const PoolRow& r : rows) {
    FloatCase c;
    c.label = std::to_string(r.h) + "x" + std::to_string(r.w) + " to " + std::to_string(r.ph) +
              "x" + std::to_string(r.pw);
    c.shape = {1, 3, r.h, r.w};
    c.layer =
        "layer { name: \"ap\" type: \"AdaptivePooling\" bottom: \"data\" top: \"ap\" "
        "adaptive_pooling_param { pooled_h: " +
        std::to_string(r.ph) + " pooled_w: " + std::to_string(r.pw) + " } }\n";
    c.json =
        "\"kind\":\"adapool\",\"xshape\":" + list(c.shape) + ",\"pooled\":" + list({r.ph, r.pw});
    all.push_back(c);
  }
  // Average pooling with pads: avg_pooling_mode leaves them out of the
  // divisor as PyTorch's count_include_pad=False does.
  struct AvgRow {
    int h, w, k, stride, pad;
    bool ceil, exclude_pad;
  };
  const AvgRow avgs[] = {{7, 7, 3, 1, 1, false, false},
                         {7, 7, 3, 1, 1, false, true},
                         {8, 7, 3, 2, 1, true, true},
                         {8, 7, 3, 2, 1, true, false}};
  // The ceil rows reach past the padded edge. For height 8, kernel 3, stride 2 and pad 1, ceil((8
  // + 2 - 3) / 2) + 1 gives 5 windows where floor gives 4. The fifth starts at input row 7 and
  // holds one real row and one pad row, so PyTorch divides by 2 rows when it counts pads and by 1
  // when it does not.
  for (const AvgRow& r : avgs) {
    FloatCase c;
    c.label = "average " + std::to_string(r.k) + "x" + std::to_string(r.k) + " stride " +
              std::to_string(r.stride) + (r.ceil ? " ceil" : "") +
              (r.exclude_pad ? " without pads" : " counting pads");
    c.shape = {1, 2, r.h, r.w};
    c.layer =
        "layer { name: \"ap\" type: \"Pooling\" bottom: \"data\" top: \"ap\" "
        "pooling_param { pool: AVE kernel_size: " +
        std::to_string(r.k) + " stride: " + std::to_string(r.stride) +
        " pad: " + std::to_string(r.pad) + " round_mode: " + (r.ceil ? "CEIL" : "FLOOR") +
        " avg_pooling_mode: " + (r.exclude_pad ? "true" : "false") + " } }\n";
    c.json = "\"kind\":\"avgpool\",\"xshape\":" + list(c.shape) + ",\"k\":" + std::to_string(r.k) +
             ",\"stride\":" + std::to_string(r.stride) + ",\"pad\":" + std::to_string(r.pad) +
             ",\"ceil\":" + (r.ceil ? "true" : "false") +
             ",\"exclude_pad\":" + (r.exclude_pad ? "true" : "false");
    all.push_back(c);
  }
  expect_float_cases_match_torch(all);
}

// The 8-bit forwards: symmetric and version-10 deconvolutions, and adaptive
// pooling on the 8-bit data and through float.
TEST(JfwDeconvAdaptivePooling, EightBitForwardsMatchAnInt64Model) {
  // This generator supplies weights, biases, multipliers and shifts. The inputs come from a second
  // one, which the harness seeds with the 405 passed at the end, so a change to one set leaves the
  // random sequence of the other alone.
  std::mt19937 rng(404);
  std::vector<jfw_test::FixPointCase> all;
  // Adds the quantisation to a shared geometry. shift becomes the weight blob's right_shift_num
  // and is non-zero only in the symmetric rows; the version 10 rows scale through the per-channel
  // multipliers and shifts instead.
  struct Row {
    DeconvRow g;
    bool asym, unsigned_in;
    int shift;
    const char* bias_type = nullptr;  // INT32 (version 10) or INT16 when null
  };
  const Row rows[] = {
      {deconv_rows()[0], false, false, 6},
      {deconv_rows()[1], false, true, 5},
      {deconv_rows()[2], true, false, 0},
      {deconv_rows()[1], true, true, 0},
      // The unit-test layers give version 10 a 16-bit bias.
      {deconv_rows()[2], true, false, 0, "INT16"},
  };
  for (const Row& r : rows) {
    const DeconvRow& g = r.g;
    const int ocg = g.oc / g.group;
    jfw_test::FixPointCase c;
    c.label = std::string(r.asym ? "version 10: " : "symmetric: ") + g.label +
              (r.bias_type ? std::string(", ") + r.bias_type + " bias" : "");
    c.shape = {2, g.ic, g.h, g.w};
    c.in_dtype = r.unsigned_in ? "UINT8" : "INT8";
    c.in_zero_point = r.asym ? (r.unsigned_in ? 120 : -3) : 0;
    const std::vector<int> w = jfw_test::seeded(&rng, g.ic * ocg * g.kh * g.kw, -128, 127);
    // The wider range of version 10 still stays within 16 bits, because the last row writes these
    // same values into an INT16 blob.
    const std::vector<int> b =
        jfw_test::seeded(&rng, g.oc, r.asym ? -30000 : -2000, r.asym ? 30000 : 2000);
    // Multipliers and shifts are drawn for the symmetric rows too, where only the JSON carries
    // them. mul / 2^shift lies between 2^20 / 2^30 = 1/1024 and 2^21 / 2^28 = 1/128, which brings
    // sums of many 8-bit products down towards the output range.
    const std::vector<int> mul = jfw_test::seeded(&rng, g.oc, 1 << 20, 1 << 21);
    const std::vector<int> shifts = jfw_test::seeded(&rng, g.oc, 28, 30);
    const int kzp = r.asym ? 4 : 0;
    std::ostringstream layer;
    // The zero point -6 appears again as "offset" in the JSON below, and the two must change
    // together. In a symmetric row the layer has no zero point and the JSON tells the oracle so
    // through its mode "sym".
    layer << "layer { name: \"up\" type: \"Deconvolution\" bottom: \"data\" top: \"up\" "
          << (r.asym ? "version: VERSION_10 zero_point: -6 " : "") << deconv_param(g);
    // These fields land inside convolution_param, which is still open at this point. There is one
    // multiplier and one shift for each output channel, in channel order.
    if (r.asym) {
      for (int m : mul) layer << " scale_per_channel: " << m;
      for (int s : shifts) layer << " shift_per_channel: " << s;
    }
    layer << " }\n  blobs { shape { dim: " << g.ic << " dim: " << ocg << " dim: " << g.kh
          << " dim: " << g.kw << " } dtype: INT8 right_shift_num: " << r.shift
          << " zero_point: " << kzp << int32_data(w) << " }\n";
    if (g.bias) {
      layer << "  blobs { shape { dim: " << g.oc << " } dtype: "
            << (r.bias_type ? r.bias_type
                : r.asym    ? "INT32"
                            : "INT16")
            << int32_data(b) << " }\n";
    }
    layer << "}\n";
    c.layer = layer.str();
    c.json = "\"kind\":\"deconv\",\"xshape\":" + list(c.shape) +
             ",\"izp\":" + std::to_string(c.in_zero_point) + ",\"w\":" + list(w) +
             ",\"wshape\":" + list({g.ic, ocg, g.kh, g.kw}) + ",\"kzp\":" + std::to_string(kzp) +
             ",\"b\":" + (g.bias ? list(b) : "null") + ",\"pad\":" + list(g.pad) +
             ",\"stride\":" + list({g.sh, g.sw}) + ",\"dil\":" + list({g.dil, g.dil}) +
             ",\"group\":" + std::to_string(g.group) + ",\"mode\":\"" + (r.asym ? "asym" : "sym") +
             "\",\"shift\":" + std::to_string(r.shift) + ",\"shifts\":" + list(shifts) +
             ",\"mul\":" + list(mul) + ",\"offset\":-6,\"out\":[-128,127]";
    all.push_back(c);
  }
  // 8-bit windows (2x2, the 7x7 global one, 3x5), then float ones (32x32,
  // the 64x64 global one).
  const PoolRow pools[] = {
      {14, 14, 7, 7}, {7, 7, 1, 1}, {9, 15, 3, 3}, {64, 64, 2, 2}, {64, 64, 1, 1}};
  for (const PoolRow& r : pools) {
    jfw_test::FixPointCase c;
    c.label = "adaptive pooling " + std::to_string(r.h) + "x" + std::to_string(r.w) + " to " +
              std::to_string(r.ph) + "x" + std::to_string(r.pw);
    // Two batches of 8 channels give 16 values when the output is 1x1. The harness demands more
    // than eight distinct values from each case, so a smaller shape would fail on the global
    // windows.
    c.shape = {2, 8, r.h, r.w};
    c.in_dtype = "INT8";
    // The input step is 0.0625 / 0.002 = 31.25 times the output step. Averages of many random
    // values lie close to zero, and this ratio spreads them over enough output steps to differ.
    // Both scales are repeated in the JSON.
    c.layer =
        "layer { name: \"ap\" type: \"AdaptivePooling\" bottom: \"data\" top: \"ap\" "
        "scaleconvertbacktofloat_input_mul: 0.0625 scaleconvertbacktofloat_output_mul: 0.002 "
        "adaptive_pooling_param { pooled_h: " +
        std::to_string(r.ph) + " pooled_w: " + std::to_string(r.pw) + " } }\n";
    c.json = "\"kind\":\"adapool\",\"xshape\":" + list(c.shape) +
             ",\"pooled\":" + list({r.ph, r.pw}) +
             ",\"s_in\":0.0625,\"s_out\":0.002,\"out\":[-128,127]";
    all.push_back(c);
  }
  jfw_test::expect_fixpoint_cases_match_oracle("deconv_adapool_fixpoint", all, 405);
}


// The float BatchNorm of stored statistics (mean, variance, scale factor s)
// computes what the compiled layer computes: with k = 1/s (0 when s is 0),
// (x - k*mean) times the reciprocal 1/sqrt(k*var + eps), each step in single
// precision. A division by the root instead rounds some values to the other
// neighbour (densenet121 gave 56.5 where the chip's 56.4999 follows), so the
// result must equal numpy's float32 steps bit for bit and PyTorch closely.
TEST(JfwFloatBatchNorm, FollowsTheChipsStepsBitForBit) {
  if (!qyoracle::python_has_module(QY_TEST_PYTHON, QY_BINARY_DIR, "torch"))
    GTEST_SKIP() << QY_TEST_PYTHON << " lacks torch";
  const std::string dir = jfw_test::scratch_dir("float_batchnorm");
  std::mt19937 rng(43);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  // The three factors give k = 1, k = 0.4 and the special case k = 0. In the last one mean and
  // variance drop out, and each x is multiplied by 1 / sqrt(1e-5), about 316.2.
  const float factors[] = {1.0f, 2.5f, 0.0f};
  // Used for the JSON only. The prototxt below and the size of x spell out the same 2, 5, 6 and 7,
  // so a new shape has to be entered in all three places.
  const std::vector<int> shape = {2, 5, 6, 7};
  std::vector<std::vector<float>> got;
  std::string json = "[";
  jfw::Jfw::set_mode(jfw::Jfw::CPU);
  for (float s : factors) {
    SCOPED_TRACE("scale factor " + std::to_string(s));
    std::vector<float> mean(5), var(5), x(2 * 5 * 6 * 7);
    for (float& v : mean) v = 40.0f * uniform(rng);
    // Keeps the variances between 1 and 5, so the root is taken of a positive number for every
    // factor.
    for (float& v : var) v = 3.0f + 2.0f * uniform(rng);
    for (float& v : x) v = 60.0f * uniform(rng);
    std::ostringstream text;
    text << "name: \"b\"\nlayer { name: \"data\" type: \"Input\" top: \"data\" input_param { "
            "shape { dim: 2 dim: 5 dim: 6 dim: 7 } } }\n"
         << "layer { name: \"bn\" type: \"BatchNorm\" bottom: \"data\" top: \"bn\" "
            "batch_norm_param { use_global_stats: true eps: 1e-5 }\n"
         << "  blobs { shape { dim: 5 }" << floats(mean, "data") << " }\n"
         << "  blobs { shape { dim: 5 }" << floats(var, "data") << " }\n"
         << "  blobs { shape { dim: 1 }" << floats({s}, "data") << " }\n}\n";
    jfw_test::write_file(dir + "/net.prototxt", text.str());
    const std::string binary = jfw_test::protoc("encode", dir + "/net.prototxt");
    ASSERT_EQ(binary.rfind("protoc failed", 0), std::string::npos) << binary;
    jfw_test::write_file(dir + "/net.jmodel", binary);
    jfw::Net<float> net(dir + "/net.prototxt", dir + "/net.jmodel", jfw::TEST, 0, nullptr);
    std::copy(x.begin(), x.end(), net.input_blobs()[0]->mutable_cpu_data<float>());
    net.Forward();
    const jfw::Blob<float>* top = net.top_vecs()[1][0];
    got.emplace_back(top->cpu_data<float>(), top->cpu_data<float>() + top->count());
    // float_list({s}) gives a one-element list such as "[2.5]", and substr(1, size - 2) strips the
    // brackets, because the oracle's "factor" is a plain number.
    const std::string c = "\"xshape\":" + list(shape) + ",\"x\":" + float_list(x) +
                          ",\"mean\":" + float_list(mean) + ",\"var\":" + float_list(var) +
                          ",\"factor\":" + float_list({s}).substr(1, float_list({s}).size() - 2) +
                          ",\"eps\":1e-5";
    // Every factor is sent twice, first for the numpy steps and then for PyTorch, so the results
    // of factor k are found at 2 * k and 2 * k + 1. got already contains the current output here,
    // which is why the comma depends on a size above 1 and not above 0.
    json += std::string(got.size() > 1 ? "," : "") + "{\"kind\":\"batchnorm\"," + c + "}" +
            ",{\"kind\":\"batchnorm_torch\"," + c + "}";
  }
  jfw_test::write_file(dir + "/cases.json", json + "]");
  const std::string command = std::string(QY_TEST_PYTHON) + " " + QY_TEST_SOURCE_DIR +
                              "/float_forward_oracle.py " + dir + "/cases.json " + dir +
                              "/results.json";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const auto want = parse_lists(jfw_test::read_file(dir + "/results.json"));
  ASSERT_EQ(want.size(), 2 * got.size());
  for (size_t k = 0; k < got.size(); ++k) {
    SCOPED_TRACE("scale factor " + std::to_string(factors[k]));
    ASSERT_EQ(want[2 * k].size(), got[k].size());
    int differ = 0;
    // Stops after five differing elements, so one wrong step does not print all 420. The PyTorch
    // comparison shares the loop and ends with it.
    for (size_t i = 0; i < got[k].size() && differ < 5; ++i) {
      // Widening a float to double is exact, so this comparison has no tolerance: a result one
      // rounding step away counts as different.
      if (static_cast<double>(got[k][i]) != want[2 * k][i]) {
        ++differ;
        ADD_FAILURE() << "element " << i << ": " << got[k][i] << " where the chip's steps give "
                      << static_cast<float>(want[2 * k][i]);
      }
      // PyTorch may order or round its steps differently, so it gets a relative margin: 4e-6 up to
      // a magnitude of 1, and 4e-4 at 100.
      EXPECT_NEAR(got[k][i], want[2 * k + 1][i], 4e-6 * std::max(1.0, std::fabs(want[2 * k + 1][i])))
          << "PyTorch, element " << i;
    }
  }
}

}  // namespace
