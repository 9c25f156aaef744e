// The 8-bit forms the calibration gives activations, sigmoids, softmaxes,
// scales and constant products: their fields against an independent model
// of the thresholds the calibration measured, the 8-bit forward against the
// float one, and the calibrated nets compiled for the QY7104X with the check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "jfw/io.hpp"
#include "jfw/net.hpp"
#include "qynetu_test_util.h"

namespace {

using ::testing::ExitedWithCode;

// Callers rely on four output channels: the Scale blobs below hold four values each, and the last
// test reshapes the result of a 16 by 16 input to 4 * 16 * 16 = 1024 elements.
std::string conv(const std::string& name, const std::string& bottom, int ic, uint32_t seed) {
  return qynetu_test::conv3x3_layer(name, bottom, ic, seed);
}

// Writes a layer with one bottom and one top, the top carrying the layer's own name so that the
// next layer can refer to it by that name. The text in `rest` goes in unchanged and may hold
// parameters, blobs or both. Layers with two bottoms or two tops are spelled out by hand in the
// nets.
std::string layer(const std::string& name, const std::string& type, const std::string& bottom,
                  const std::string& rest) {
  return "layer { name: \"" + name + "\" type: \"" + type + "\" bottom: \"" + bottom +
         "\" top: \"" + name + "\" " + rest + " }\n";
}

// The 1x3x8x8 shape has to agree with the "[1,3,8,8]" handed to the compile step and with the 64
// positions per channel that the later tests index.
const char kInput[] =
    "name: \"net\"\nlayer { name: \"data\" type: \"Input\" top: \"data\" input_param { "
    "shape { dim: 1 dim: 3 dim: 8 dim: 8 } } }\n";
// Four factors, then four biases, one of each per channel of the convolution before it. The same
// numbers are repeated by hand in the scale_expect call for the first net, so a change here needs
// the same change there.
const char kScaleBlobs[] =
    "blobs { shape { dim: 4 } data: 0.5 data: -1.25 data: 2 data: 0.125 } "
    "blobs { shape { dim: 4 } data: 0.25 data: -0.5 data: 0.75 data: 0 }";

// A calibrated net as read back from disk. The text and binary forms are walked with one shared
// index, so layer i of one must be layer i of the other; the float model is searched by name
// instead. The expectations keep references to this object, so it must stay in place until the
// oracle has run.
struct Calibrated {
  jfw::NetParameter text, binary, float_binary;
  std::map<std::string, double> th;  // the thresholds the calibration measured
  // A missing name records a failure and then yields layer 0, because a reference has to be
  // returned; the test goes on but is already marked as failed. The net must therefore have at
  // least one layer.
  const jfw::LayerParameter& layer(const std::string& name) const {
    for (const auto& l : text.layer()) {
      if (l.name() == name) return l;
    }
    ADD_FAILURE() << "no layer " << name;
    return text.layer(0);
  }
  // Gives -1 for an unknown name. The expectation builders look the same name up through layer()
  // as well, which is what reports the failure.
  int index(const std::string& name) const {
    for (int i = 0; i < text.layer_size(); ++i) {
      if (text.layer(i).name() == name) return i;
    }
    return -1;
  }
};

// Writes the float net into `dir`, calibrates it by MAX thresholds (also
// dumped), asymmetric when `asym`, and reads the 8-bit model back.
void calibrate(const std::string& dir, const std::string& net, Calibrated* c, bool asym = false) {
  // The ASSERT macros can only be used in a function returning void, which is why the result
  // travels through the pointer. They leave this function only, not the test that called it.
  ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", net));
  if (asym) {
    // The float weights were written under the name the 8-bit model is about to take. Moving them
    // away frees that name for the calibration's output and keeps the float model for reading back
    // below.
    std::rename((dir + "/net.int8jmodel").c_str(), (dir + "/net.fp32jmodel").c_str());
    jfw::QuantParam quant;
    quant.iterations = 4;
    quant.th_method = "MAX";
    quant.asym_threshold = true;
    ASSERT_EQ(jfw::calibration_int8(dir + "/net.prototxt", dir + "/net.fp32jmodel", "", "", 0,
                                    quant, jfw::TransformerParam()),
              0);
  } else {
    // Only this branch names th.txt as the place to dump the thresholds, and only the expectations
    // for symmetric nets look thresholds up.
    ASSERT_EQ(qynetu_test::calibrate_net_by_max(dir, 4, dir + "/th.txt"), 0);
  }
  ASSERT_TRUE(jfw::ReadProtoFromTextFile(dir + "/net_int8.prototxt", &c->text));
  ASSERT_TRUE(jfw::ReadProtoFromBinaryFile(dir + "/net.int8jmodel", &c->binary));
  ASSERT_TRUE(jfw::ReadProtoFromBinaryFile(dir + "/net.fp32jmodel", &c->float_binary));
  // A symmetric threshold is the larger magnitude of the two ends of the measured range: a range
  // of -3 to 2 gives 3.
  for (const auto& e : qynetu_test::read_dist_ranges(dir + "/th.txt"))
    c->th[e.first] = std::max(std::fabs(e.second.first), std::fabs(e.second.second));
}

// Seventeen significant digits bring a double, and so a float widened to double, back unchanged.
// With the stream's default of six, the oracle would compute from a slightly different scale and
// could end on another multiplier.
std::string num(double v) {
  std::ostringstream out;
  out.precision(17);
  out << v;
  return out.str();
}

// One expected field set of a calibrated layer, answered by the oracle.
struct Expect {
  // Shown as the trace when a check fails, since one oracle run answers for many layers.
  std::string label;
  // A complete JSON object with the oracle's inputs, read from the calibrated layer when the
  // expectation is built.
  std::string json;
  // Receives the numbers of the oracle's answer line; each builder below fixes its own layout of
  // that line.
  std::function<void(const std::vector<double>&)> check;
};

// Puts all cases to the Python model in one process. Answers are matched to cases by position
// alone: line k of the results belongs to expects[k], so the script must write exactly one line
// per case and in the same order.
void run_oracle(const std::string& dir, const std::vector<Expect>& expects) {
  std::string cases = "[";
  // The comma goes before every case but the first, so three cases give "[a,b,c" and the bracket
  // added on writing closes the list.
  for (size_t k = 0; k < expects.size(); ++k) cases += (k ? "," : "") + expects[k].json;
  qynetu_test::write_file(dir + "/cases.json", cases + "]");
  const std::string command = std::string(QY_TEST_PYTHON) + " " + QY_TEST_SOURCE_DIR +
                              "/calibration_forms_oracle.py " + dir + "/cases.json " + dir +
                              "/results.txt";
  // A nonzero exit status stops here, before a missing or partial results file could be taken for
  // answers.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::istringstream results(qynetu_test::read_file(dir + "/results.txt"));
  for (const Expect& e : expects) {
    SCOPED_TRACE(e.label);
    std::string line;
    // Too few answer lines end the whole run, as no later case could be matched any more. A fatal
    // failure inside a check leaves only that lambda, so the cases after it are still compared.
    ASSERT_TRUE(static_cast<bool>(std::getline(results, line)));
    e.check(qynetu_test::read_numbers(line));
  }
}

// Fields of the 8-bit Active `name`: its top's scale and sign.
Expect active_expect(const Calibrated& c, const std::string& name, const std::string& kind,
                     const std::string& params = "[0, 0, 0]") {
  const jfw::LayerParameter& l = c.layer(name);
  // The layer listed directly before is taken as the maker of the bottom. That holds for the nets
  // here, which list each activation right after the layer it reads; another order would report
  // the sign of the wrong tensor.
  const jfw::LayerParameter& from = c.text.layer(c.index(name) - 1);
  // The sign of the input matters to the model because the same byte means another value: 0xFF is
  // 255 when the maker's top is unsigned and -1 when it is signed.
  const std::string json = "{\"kind\":\"active\",\"type\":\"" + kind +
                           "\",\"s_in\":" + num(l.scaleconvertbacktofloat_input_mul(0)) +
                           ",\"unsigned_in\":" + (from.followedbyrelu() ? "true" : "false") +
                           ",\"p\":" + params + "}";
  // The lambda runs after this function has returned, so it holds the calibrated net by reference,
  // the name by copy, and looks the layer up again.
  return {name, json, [&c, name](const std::vector<double>& want) {
            const jfw::LayerParameter& l = c.layer(name);
            ASSERT_EQ(want.size(), 2u);
            // The tolerance is relative, one part in a million. The stored scale is a float, good
            // to about 6e-8 of its value, while the oracle answers in decimal text, so exact
            // equality would be too strict.
            EXPECT_NEAR(l.scaleconvertbacktofloat_output_mul(0), want[0], want[0] * 1e-6);
            EXPECT_EQ(l.followedbyrelu(), want[1] == 1);
          }};
}

// Fields of the asymmetric 8-bit Active `name`: its top's scale and zero
// point from its bottom's.
Expect asym_active_expect(const Calibrated& c, const std::string& name, const std::string& kind) {
  const jfw::LayerParameter& l = c.layer(name);
  // As in the symmetric builder, the previous layer must be the one that makes the bottom, since
  // its zero point is sent as the input's.
  const jfw::LayerParameter& from = c.text.layer(c.index(name) - 1);
  // The input is always declared signed here: in this form the zero point, not an unsigned code,
  // shifts the range.
  const std::string json = "{\"kind\":\"active\",\"asym\":true,\"type\":\"" + kind +
                           "\",\"s_in\":" + num(l.scaleconvertbacktofloat_input_mul(0)) +
                           ",\"z_in\":" + std::to_string(from.zero_point()) +
                           ",\"unsigned_in\":false}";
  return {name, json, [&c, name](const std::vector<double>& want) {
            const jfw::LayerParameter& l = c.layer(name);
            ASSERT_EQ(want.size(), 2u);
            // The version tells an 8-bit layer from one left in float, which the fallback test
            // expects to carry VERSION_0. The symmetric Scale is held to VERSION_10 too, so the
            // version alone does not mean asymmetric.
            EXPECT_EQ(l.version(), jfw::LayerParameter::VERSION_10);
            EXPECT_NEAR(l.scaleconvertbacktofloat_output_mul(0), want[0], want[0] * 1e-6);
            EXPECT_EQ(l.zero_point(), want[1]);
          }};
}

// Fields of the 8-bit Scale `name`: multipliers, biases and shifts per
// channel, from the float factors `g` and biases `b`.
Expect scale_expect(const Calibrated& c, const std::string& name, const std::vector<double>& g,
                    const std::vector<double>& b, bool relu_follows) {
  // The factors and biases come from the caller, not from the float model, so they are a second
  // copy of the values written in the net. The threshold is looked up with at(), which throws if
  // the calibration measured no such tensor.
  const jfw::LayerParameter& l = c.layer(name);
  const std::string json = "{\"kind\":\"scale\",\"s_in\":" +
                           num(l.scaleconvertbacktofloat_input_mul(0)) +
                           ",\"th\":" + num(c.th.at(l.top(0))) + ",\"relu_follows\":" +
                           (relu_follows ? "true" : "false") + ",\"g\":" +
                           qynetu_test::json_list(g) + ",\"b\":" + qynetu_test::json_list(b) + "}";
  // The oracle answers with biases whether or not the layer has any, so the length of its line
  // does not depend on this flag; it only decides whether the second blob is compared.
  const bool has_bias = l.scale_param().bias_term();
  return {name, json, [&c, name, has_bias](const std::vector<double>& want) {
            const int i = c.index(name);
            const jfw::LayerParameter& l = c.text.layer(i);
            const jfw::LayerParameter& lb = c.binary.layer(i);
            // The answer is three runs of equal length: multipliers, biases, shifts. For four
            // channels that is 12 numbers, with the biases at 4 to 7 and the shifts at 8 to 11.
            const size_t n = want.size() / 3;
            EXPECT_EQ(l.version(), jfw::LayerParameter::VERSION_10);
            ASSERT_EQ(lb.blobs_size(), has_bias ? 2 : 1);
            ASSERT_EQ(lb.blobs(0).dtype(), jfw::BlobProto::INT8);
            ASSERT_EQ(lb.blobs(0).int32_data_size(), static_cast<int>(n));
            ASSERT_EQ(l.scale_param().rshift_per_layer().size(), n);
            for (size_t k = 0; k < n; ++k) {
              EXPECT_EQ(lb.blobs(0).int32_data(k), want[k]) << "multiplier " << k;
              if (has_bias) {
                EXPECT_EQ(lb.blobs(1).dtype(), jfw::BlobProto::INT16);
                EXPECT_EQ(lb.blobs(1).int32_data(k), want[n + k]) << "bias " << k;
              }
              // Each shift is held in one byte. The cast gives it a sign whatever the platform
              // makes of plain char, so 0xFF compares as -1 and not as 255.
              EXPECT_EQ(static_cast<signed char>(l.scale_param().rshift_per_layer()[k]),
                        want[2 * n + k])
                  << "shift " << k;
            }
          }};
}

// Fields of the 8-bit ConstBinary product `name` of B = `b`.
Expect mul_expect(const Calibrated& c, const std::string& name, double b) {
  // The product has one multiplier and one shift for the whole tensor, unlike the Scale, which has
  // them per channel.
  const jfw::LayerParameter& l = c.layer(name);
  const std::string json = "{\"kind\":\"mul\",\"s_in\":" +
                           num(l.scaleconvertbacktofloat_input_mul(0)) + ",\"th\":" +
                           num(c.th.at(l.top(0))) + ",\"unsigned_top\":" +
                           (l.followedbyrelu() ? "true" : "false") + ",\"b\":" + num(b) + "}";
  return {name, json, [&c, name](const std::vector<double>& want) {
            const jfw::LayerParameter& l = c.layer(name);
            ASSERT_EQ(want.size(), 2u);
            ASSERT_EQ(l.mul_branch_size(), 1);
            ASSERT_EQ(l.rshift_branch_size(), 1);
            // The cast makes the comparison a signed one, so a negative factor such as -1.5 is
            // matched by a negative multiplier even if the field holds its unsigned pattern:
            // 4294967295 compares as -1.
            EXPECT_EQ(static_cast<int32_t>(l.mul_branch(0)), want[0]);
            EXPECT_EQ(l.rshift_branch(0), want[1]);
            // The fixed-point constant is 1 for -1.5 and for 0.3 alike: the whole factor is
            // carried by the multiplier and the shift checked above.
            EXPECT_EQ(l.const_binary_param().b_value_fix8b(), 1);
          }};
}

// Fields of the 8-bit binary layer `name` with a coefficient blob.
Expect coeff_expect(const Calibrated& c, const std::string& name, bool product) {
  const jfw::LayerParameter& l = c.layer(name);
  std::vector<double> w;
  // The coefficients come from the float model, found by name, so the oracle quantises the
  // original values and not codes the calibration already rounded.
  for (const auto& f : c.float_binary.layer()) {
    if (f.name() == name) w.assign(f.blobs(0).data().begin(), f.blobs(0).data().end());
  }
  // The model tells only products from the rest; maximum, minimum and subtraction share the
  // "other" rule.
  const std::string json = std::string("{\"kind\":\"coeff\",\"op\":\"") +
                           (product ? "mul" : "other") + "\",\"s_in\":" +
                           num(l.scaleconvertbacktofloat_input_mul(0)) + ",\"th\":" +
                           num(c.th.at(l.top(0))) + ",\"unsigned_top\":" +
                           (l.followedbyrelu() ? "true" : "false") +
                           ",\"w\":" + qynetu_test::json_list(w) + "}";
  return {name, json, [&c, name](const std::vector<double>& want) {
            const int i = c.index(name);
            const jfw::LayerParameter& l = c.text.layer(i);
            // The layout is multiplier, shift, then the coefficients, of which there must be at
            // least one.
            ASSERT_GE(want.size(), 3u);
            ASSERT_EQ(l.mul_branch_size(), 1);
            ASSERT_EQ(l.rshift_branch_size(), 1);
            EXPECT_EQ(l.mul_branch(0), want[0]);
            EXPECT_EQ(l.rshift_branch(0), want[1]);
            const jfw::BlobProto& b = c.binary.layer(i).blobs(0);
            EXPECT_EQ(b.dtype(), jfw::BlobProto::INT16);
            // Two numbers precede the coefficients: four of them need an answer of 6 numbers, the
            // 256 of the maximum one of 258.
            ASSERT_EQ(b.int32_data_size() + 2, static_cast<int>(want.size()));
            for (int k = 0; k < b.int32_data_size(); ++k)
              EXPECT_EQ(b.int32_data(k), want[k + 2]) << "coefficient " << k;
          }};
}

// Fields of the 8-bit BatchMatmul `name`: requantisation, stored operand
// (when `stored`) and bias (the last float blob).
Expect bmm_expect(const Calibrated& c, const std::string& name, bool stored) {
  const jfw::LayerParameter& l = c.layer(name);
  const jfw::LayerParameter* f = nullptr;
  // The float layer supplies the unrounded bias and, when there is one, the stored operand. The
  // pointer is used without a further test, so the name must exist in the float model.
  for (const auto& g : c.float_binary.layer()) {
    if (g.name() == name) f = &g;
  }
  const auto floats = [](const jfw::BlobProto& b) {
    return qynetu_test::json_list(std::vector<double>(b.data().begin(), b.data().end()));
  };
  // The object is left open here because the second operand, added below, differs between the two
  // forms. The bias is blob 1 in both: the net with two bottoms carries a one-element blob 0 to
  // keep that position.
  std::string json = "{\"kind\":\"bmm\",\"s_a\":" + num(l.scaleconvertbacktofloat_input_mul(0)) +
                     ",\"th\":" + num(c.th.at(l.top(0))) + ",\"unsigned_top\":" +
                     (l.followedbyrelu() ? "true" : "false") +
                     ",\"bias\":" + floats(f->blobs(1));
  // A stored operand is sent as its float values, for the oracle to choose the scale; a second
  // bottom already has a scale, so only that is sent.
  json += stored ? ",\"w\":" + floats(f->blobs(0))
                 : ",\"s_b\":" + num(l.scaleconvertbacktofloat_input_mul(1));
  return {name, json + "}", [&c, name, stored](const std::vector<double>& want) {
            const int i = c.index(name);
            const jfw::LayerParameter& l = c.text.layer(i);
            const jfw::LayerParameter& lb = c.binary.layer(i);
            ASSERT_EQ(l.mul_branch_size(), 1);
            ASSERT_EQ(l.rshift_branch_size(), 1);
            EXPECT_EQ(l.mul_branch(0), want[0]);
            EXPECT_EQ(l.rshift_branch(0), want[1]);
            ASSERT_EQ(lb.blobs_size(), 2);
            // The stored codes and the bias are joined in the order of the answer. The stored
            // operand of 4 * 8 * 6 = 192 values and 6 biases make 198, matched by an answer of
            // 200; with two bottoms it is 6 against 8.
            std::vector<double> got;
            if (stored) {
              EXPECT_EQ(lb.blobs(0).dtype(), jfw::BlobProto::INT8);
              got.assign(lb.blobs(0).int32_data().begin(), lb.blobs(0).int32_data().end());
            }
            EXPECT_EQ(lb.blobs(1).dtype(), jfw::BlobProto::INT32);
            got.insert(got.end(), lb.blobs(1).int32_data().begin(), lb.blobs(1).int32_data().end());
            ASSERT_EQ(got.size() + 2, want.size());
            for (size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k], want[k + 2]) << k;
          }};
}

// Fields of the 8-bit Select `name` whose constant branches are `consts`.
Expect select_expect(const Calibrated& c, const std::string& name,
                     const std::vector<double>& consts) {
  const jfw::LayerParameter& l = c.layer(name);
  // The first input scale belongs to the condition, which picks a branch and is never requantised,
  // so it is skipped. What remains is one scale per branch that is a tensor: one for a select with
  // a constant, two for a select between tensors.
  std::vector<double> s(l.scaleconvertbacktofloat_input_mul().begin() + 1,
                        l.scaleconvertbacktofloat_input_mul().end());
  const std::string json = "{\"kind\":\"select\",\"th\":" + num(c.th.at(l.top(0))) +
                           ",\"s_branches\":" + qynetu_test::json_list(s) +
                           ",\"consts\":" + qynetu_test::json_list(consts) + "}";
  const size_t n = s.size();
  // The answer holds n multipliers, n shifts, then the constants' codes. With one tensor and one
  // constant that is 3 numbers; with two tensors it is 4 and no constant.
  return {name, json, [&c, name, n](const std::vector<double>& want) {
            const jfw::LayerParameter& l = c.layer(name);
            EXPECT_FALSE(l.followedbyrelu());
            ASSERT_EQ(l.mul_branch_size(), static_cast<int>(n));
            ASSERT_EQ(l.rshift_branch_size(), static_cast<int>(n));
            for (size_t k = 0; k < n; ++k) {
              EXPECT_EQ(l.mul_branch(k), want[k]) << "multiplier " << k;
              EXPECT_EQ(l.rshift_branch(k), want[n + k]) << "shift " << k;
            }
            std::vector<double> got;
            const jfw::SelectParameter& p = l.select_param();
            // The constants are gathered with branch 0 before branch 1, and the caller's list has
            // to follow the same order.
            if (p.s0_is_const()) got.push_back(p.s0_value_fix8b());
            if (p.s1_is_const()) got.push_back(p.s1_value_fix8b());
            ASSERT_EQ(got.size() + 2 * n, want.size());
            for (size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k], want[2 * n + k]) << k;
          }};
}

// Every layer but those of `in_float` computes in 8 bits, each bottom's
// scale is its maker's, and the layers of `float_tops` write a float top.
void expect_eight_bit_chain(const Calibrated& c, const std::vector<std::string>& float_tops,
                            const std::vector<std::string>& in_float) {
  const auto has = [](const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
  };
  // Maps each tensor to the scale its maker wrote. Looking up a tensor not made yet yields 0, so
  // the check counts on every layer being listed after the makers of its bottoms.
  std::map<std::string, float> made;
  for (const auto& l : c.text.layer()) {
    SCOPED_TRACE(l.name());
    // Checked in both directions: a listed layer that turns out 8-bit fails just as an unlisted
    // one left in float does.
    EXPECT_EQ(l.forward_with_float(), has(in_float, l.name()));
    for (int b = 0; b < l.bottom_size(); ++b) {
      ASSERT_GT(l.scaleconvertbacktofloat_input_mul_size(), b);
      // Exact equality is meant: both ends of a connection must hold the very same float, or codes
      // written under one scale would be read under another.
      EXPECT_EQ(l.scaleconvertbacktofloat_input_mul(b), made[l.bottom(b)]);
    }
    // Tops are recorded only after the bottoms were compared, so a layer is never measured against
    // its own output.
    for (int t = 0; t < l.top_size(); ++t) made[l.top(t)] = l.scaleconvertbacktofloat_output_mul(t);
    EXPECT_EQ(l.output_is_float(), has(float_tops, l.name()));
  }
}

// Works in three stages: every net is calibrated and compared with its float original, the field
// expectations of all nets then go to the oracle together, and last the nets are compiled. A field
// mismatch is therefore reported apart from a compile failure.
TEST(QynetuCalibrationForms, CalibratedNetsAreEightBitFollowTheFloatOnesAndCompile) {
  const std::string root = qynetu_test::scratch_dir("calibration_forms");
  struct NetRow {
    const char* name;
    std::string net;
    std::vector<std::string> float_tops;
    bool compile;  // on the QY7104X with the check (each ~1 s)
    // Both trailing members have defaults, so most rows stop after the compile flag.
    std::vector<std::string> in_float = {};  // layers without an 8-bit form
    bool asym = false;                       // the asymmetric form
  };
  // The position of a row matters: the expectations below name done[0] to done[4] directly, so a
  // new net belongs at the end. Shapes have to fit as well: the batch matmul multiplies 8x8 maps
  // by a stored 8x6 operand, giving 8x6 and hence six biases, and its result is again a fitting
  // second operand for the next one.
  const std::vector<NetRow> nets = {
      {"scale, tanh, product, exp, softmax along the channels",
       kInput + conv("c1", "data", 3, 11) +
           layer("sc", "Scale", "c1", std::string("scale_param { bias_term: true } ") + kScaleBlobs) +
           layer("tanh", "Active", "sc", "active_param { type: TANH }") +
           layer("mulc", "ConstBinary", "tanh",
                 "const_binary_param { operation: BINARY_MUL b_value: -1.5 }") +
           layer("ex", "Active", "mulc", "active_param { type: EXP }") + conv("c2", "ex", 4, 13) +
           layer("sm", "Softmax", "c2", "softmax_param { axis: 1 }") +
           "layer { name: \"out\" type: \"Output\" bottom: \"sm\" }\n",
       {"sm"},
       true},
      {"soft plus, scale into a ReLU, products by a constant and by a coefficient, maximum, "
       "subtraction from and minimum with a coefficient, sigmoid",
       kInput + conv("c1", "data", 3, 17) +
           layer("sp", "Active", "c1", "active_param { type: SOFT_PLUS }") +
           layer("sc", "Scale", "sp",
                 "scale_param { bias_term: false } blobs { shape { dim: 4 } data: 1.5 data: "
                 "-0.75 data: 0.25 data: 3 }") +
           layer("relu", "ReLU", "sc", "") +
           layer("mulc", "ConstBinary", "relu",
                 "const_binary_param { operation: BINARY_MUL b_value: 0.3 }") +
           layer("bm", "BroadcastBinary", "mulc",
                 "broadcast_binary_param { operation: BINARY_MUL is_coeff: 0 is_coeff: 1 } "
                 "blobs { shape { dim: 1 dim: 4 dim: 1 dim: 1 } data: 0.5 data: -2 data: 1.5 "
                 "data: 0.25 }") +
           layer("mx", "EltwiseBinary", "bm",
                 "eltwise_binary_param { operation: BINARY_MAX is_coeff: 0 is_coeff: 1 }" +
                     qynetu_test::coeff_blob("dim: 1 dim: 4 dim: 8 dim: 8", 256, "FP32", 37, -16,
                                             16)) +
           layer("sb", "BroadcastBinary", "mx",
                 "broadcast_binary_param { operation: BINARY_SUB is_coeff: 1 is_coeff: 0 } "
                 "blobs { shape { dim: 4 dim: 1 dim: 1 } data: 1 data: -0.5 data: 0.25 data: 2 }") +
           layer("mn", "BroadcastBinary", "sb",
                 "broadcast_binary_param { operation: BINARY_MIN is_coeff: 0 is_coeff: 1 } "
                 "blobs { shape { dim: 1 dim: 4 dim: 1 dim: 1 } data: 0.5 data: 3 data: -1 "
                 "data: 0 }") +
           layer("sig", "Sigmoid", "mn", "") +
           "layer { name: \"out\" type: \"Output\" bottom: \"sig\" }\n",
       {"sig"},
       true},
      {"batch matmuls by a stored operand and of two bottoms, arg max of positions and values",
       kInput + conv("c1", "data", 3, 41) +
           layer("mm1", "BatchMatmul", "c1",
                 "input_is_blob: false input_is_blob: true" +
                     qynetu_test::coeff_blob("dim: 1 dim: 4 dim: 8 dim: 6", 192, "FP32", 43, -8,
                                             8) +
                     qynetu_test::coeff_blob("dim: 6", 6, "FP32", 47, -4, 4)) +
           "layer { name: \"mm2\" type: \"BatchMatmul\" bottom: \"c1\" bottom: \"mm1\" "
           "top: \"mm2\" blobs { shape { dim: 1 } data: 0 }" +
           qynetu_test::coeff_blob("dim: 6", 6, "FP32", 53, -4, 4) + " }\n" +
           "layer { name: \"arg\" type: \"Arg\" bottom: \"mm2\" top: \"pos\" top: \"val\" "
           "arg_param { axis: 1 out_val: true } }\n"
           "layer { name: \"out1\" type: \"Output\" bottom: \"pos\" }\n"
           "layer { name: \"out2\" type: \"Output\" bottom: \"val\" }\n",
       {},
       true},
      {"selects by a comparison computed in float: with a constant, of two bottoms",
       kInput + conv("c1", "data", 3, 67) +
           layer("gt", "ConstBinary", "c1",
                 "const_binary_param { operation: BINARY_GT b_value: 0.25 }") +
           "layer { name: \"sel1\" type: \"Select\" bottom: \"gt\" bottom: \"c1\" top: "
           "\"sel1\" select_param { s1_is_const: true s1_value: -0.5 } }\n"
           "layer { name: \"sel2\" type: \"Select\" bottom: \"gt\" bottom: \"sel1\" "
           "bottom: \"c1\" top: \"sel2\" }\n"
           "layer { name: \"out\" type: \"Output\" bottom: \"sel2\" }\n",
       {},
       true,
       {"gt"}},
      {"asymmetric: tanh, exp",
       kInput + conv("c1", "data", 3, 71) +
           layer("tanh", "Active", "c1", "active_param { type: TANH }") +
           layer("ex", "Active", "tanh", "active_param { type: EXP }") +
           "layer { name: \"out\" type: \"Output\" bottom: \"ex\" }\n",
       {},
       true,
       {},
       true},
      {"products, a maximum and a minimum of two bottoms, a square among them",
       kInput + conv("c1", "data", 3, 79) + conv("c2", "data", 3, 83) +
           "layer { name: \"p1\" type: \"BroadcastBinary\" bottom: \"c1\" bottom: \"c2\" "
           "top: \"p1\" broadcast_binary_param { operation: BINARY_MUL is_coeff: 0 is_coeff: 0 "
           "} }\n"
           "layer { name: \"p2\" type: \"EltwiseBinary\" bottom: \"p1\" bottom: \"c1\" "
           "top: \"p2\" eltwise_binary_param { operation: BINARY_MUL is_coeff: 0 is_coeff: 0 "
           "} }\n"
           "layer { name: \"p3\" type: \"BroadcastBinary\" bottom: \"c2\" bottom: \"c2\" "
           "top: \"p3\" broadcast_binary_param { operation: BINARY_MUL is_coeff: 0 is_coeff: 0 "
           "} }\n"
           "layer { name: \"mx\" type: \"EltwiseBinary\" bottom: \"c1\" bottom: \"c2\" "
           "top: \"mx\" eltwise_binary_param { operation: BINARY_MAX is_coeff: 0 is_coeff: 0 "
           "} }\n"
           "layer { name: \"mn\" type: \"BroadcastBinary\" bottom: \"p1\" bottom: \"c2\" "
           "top: \"mn\" broadcast_binary_param { operation: BINARY_MIN is_coeff: 0 is_coeff: 0 "
           "} }\n"
           "layer { name: \"out\" type: \"Output\" bottom: \"p2\" }\n"
           "layer { name: \"out2\" type: \"Output\" bottom: \"p3\" }\n"
           "layer { name: \"out3\" type: \"Output\" bottom: \"mx\" }\n"
           "layer { name: \"out4\" type: \"Output\" bottom: \"mn\" }\n",
       {},
       true},
      {"softmaxes by table along the height and along the width",
       kInput + conv("c1", "data", 3, 73) +
           layer("smh", "Softmax", "c1", "softmax_param { axis: 2 }") +
           layer("smw", "Softmax", "c1", "softmax_param { axis: -1 }") +
           "layer { name: \"out1\" type: \"Output\" bottom: \"smh\" }\n"
           "layer { name: \"out2\" type: \"Output\" bottom: \"smw\" }\n",
       {"smh", "smw"},
       true},
  };
  // Sized once, before any expectation is built. The lambdas keep references to the elements, and
  // growing the vector later would leave them dangling.
  std::vector<Calibrated> done(nets.size());
  std::vector<Expect> expects;
  for (size_t k = 0; k < nets.size(); ++k) {
    SCOPED_TRACE(nets[k].name);
    const std::string dir = root + "/" + std::to_string(k);
    std::filesystem::create_directories(dir);
    calibrate(dir, nets[k].net, &done[k], nets[k].asym);
    // The structure is checked before any numbers: a layer that silently fell back to float would
    // follow the float net perfectly and hide the missing 8-bit form.
    expect_eight_bit_chain(done[k], nets[k].float_tops, nets[k].in_float);
    qynetu_test::expect_follows_float(dir + "/net.prototxt", dir + "/net.fp32jmodel",
                                      dir + "/net_int8.prototxt", dir + "/net.int8jmodel");
  }
  // The float factors and biases of the two Scale layers, as written above.
  expects.push_back(active_expect(done[0], "tanh", "TANH"));
  expects.push_back(active_expect(done[0], "ex", "EXP"));
  expects.push_back(active_expect(done[1], "sp", "SOFT_PLUS", "[1, 20, 0]"));
  expects.push_back(
      scale_expect(done[0], "sc", {0.5, -1.25, 2, 0.125}, {0.25, -0.5, 0.75, 0}, false));
  // This Scale has no bias, so four zeros fill the oracle's list. The last argument says that a
  // ReLU reads it, which makes its top unsigned.
  expects.push_back(scale_expect(done[1], "sc", {1.5, -0.75, 0.25, 3}, {0, 0, 0, 0}, true));
  expects.push_back(mul_expect(done[0], "mulc", -1.5));
  expects.push_back(mul_expect(done[1], "mulc", 0.3));
  expects.push_back(coeff_expect(done[1], "bm", true));
  // These three all take the non-product rule although they differ in operation, in the shape of
  // the coefficient and, for the subtraction, in which side is the coefficient.
  for (const char* name : {"mx", "sb", "mn"}) expects.push_back(coeff_expect(done[1], name, false));
  expects.push_back(bmm_expect(done[2], "mm1", true));
  expects.push_back(bmm_expect(done[2], "mm2", false));
  // The constant repeats the s1_value in the net's text; the second select has tensors on both
  // branches and so passes none.
  expects.push_back(select_expect(done[3], "sel1", {-0.5}));
  expects.push_back(select_expect(done[3], "sel2", {}));
  expects.push_back(asym_active_expect(done[4], "tanh", "TANH"));
  expects.push_back(asym_active_expect(done[4], "ex", "EXP"));
  run_oracle(root, expects);
  // Positions carry no scale; values keep the bottom's.
  const jfw::LayerParameter& arg = done[2].layer("arg");
  // The layer has two tops, and the scales are listed in the order of the tops: positions first,
  // then values.
  ASSERT_EQ(arg.scaleconvertbacktofloat_output_mul_size(), 2);
  EXPECT_EQ(arg.scaleconvertbacktofloat_output_mul(0), 1.0f);
  EXPECT_EQ(arg.scaleconvertbacktofloat_output_mul(1), arg.scaleconvertbacktofloat_input_mul(0));
  // The table of exp over a product of tanh is unsigned.
  EXPECT_TRUE(done[0].layer("ex").followedbyrelu());
  // The hyperbolic tangent goes below zero, so its table has to stay signed; an unsigned top would
  // lose the negative half.
  EXPECT_FALSE(done[0].layer("tanh").followedbyrelu());
  EXPECT_TRUE(done[1].layer("sc").followedbyrelu());
  for (size_t k = 0; k < nets.size(); ++k) {
    if (!nets[k].compile) continue;
    SCOPED_TRACE(nets[k].name);
    const std::string dir = root + "/" + std::to_string(k);
    qynetu_test::start_core_trace(dir, true);
    // The statement runs in a child process that must end with status 0, so a crash or an abort in
    // the compiler fails this net alone and the loop goes on. The empty pattern accepts whatever
    // is printed to stderr.
    EXPECT_EXIT(qynetu_test::compile_qy7104x_and_exit(dir, dir + "/net_int8.prototxt",
                                                      dir + "/net.int8jmodel", "[1,3,8,8]",
                                                      dir + "/u", 2),
                ExitedWithCode(0), "");
  }
}

// Where a kind's 8-bit form does not hold, the layer is computed in float.
TEST(QynetuCalibrationForms, LayersWithoutAnEightBitFormStayInFloat) {
  // Each row puts one layer named "L" behind the same 8-bit convolution, so the neighbour's form
  // is known and only the fallback of "L" is in question.
  const std::string root = qynetu_test::scratch_dir("calibration_forms_float");
  const struct {
    const char* label;
    std::string layers;  // after "data" and "c1"; the layer "L" must stay in float
  } rows[] = {
      {"a sigmoid read by an 8-bit convolution (its 8-bit top is float)",
       layer("L", "Sigmoid", "c1", "") + conv("c2", "L", 4, 23) +
           "layer { name: \"out\" type: \"Output\" bottom: \"c2\" }\n"},
      {"a softmax read by an 8-bit convolution",
       layer("L", "Softmax", "c1", "softmax_param { axis: 1 }") + conv("c2", "L", 4, 23) +
           "layer { name: \"out\" type: \"Output\" bottom: \"c2\" }\n"},
      {"a scale of zero factors (its 8-bit form passes the bottom through)",
       layer("L", "Scale", "c1",
             "scale_param { bias_term: true } blobs { shape { dim: 4 } data: 0 data: 0 data: 0 "
             "data: 0 } blobs { shape { dim: 4 } data: 1 data: 2 data: 3 data: 4 }") +
           "layer { name: \"out\" type: \"Output\" bottom: \"L\" }\n"},
      {"a scale along axis 2",
       layer("L", "Scale", "c1",
             "scale_param { axis: 2 } blobs { shape { dim: 8 } data: 1 data: 2 data: 3 data: 4 "
             "data: 1 data: 2 data: 3 data: 4 }") +
           "layer { name: \"out\" type: \"Output\" bottom: \"L\" }\n"},
      {"a division by a coefficient",
       layer("L", "BroadcastBinary", "c1",
             "broadcast_binary_param { operation: BINARY_DIV is_coeff: 0 is_coeff: 1 } blobs { "
             "shape { dim: 1 dim: 4 dim: 1 dim: 1 } data: 1 data: 2 data: 3 data: 4 }") +
           "layer { name: \"out\" type: \"Output\" bottom: \"L\" }\n"},
      {"an arg whose positions an 8-bit convolution reads",
       "layer { name: \"L\" type: \"Arg\" bottom: \"c1\" top: \"pos\" arg_param { axis: 1 } }\n" +
           conv("c2", "pos", 1, 61) + "layer { name: \"out\" type: \"Output\" bottom: \"c2\" }\n"},
      {"a batch normalisation outside a fold (the chip's 8-bit scale has no right shift)",
       layer("L", "BatchNorm", "c1",
             "batch_norm_param { use_global_stats: true eps: 0.001 } blobs { shape { dim: 4 } "
             "data: 0.5 data: -1 data: 0 data: 2 } blobs { shape { dim: 4 } data: 1 data: 4 "
             "data: 0.25 data: 2 } blobs { shape { dim: 1 } data: 1 }") +
           "layer { name: \"out\" type: \"Output\" bottom: \"L\" }\n"},
      {"a product by zero",
       layer("L", "ConstBinary", "c1", "const_binary_param { operation: BINARY_MUL b_value: 0 }") +
           "layer { name: \"out\" type: \"Output\" bottom: \"L\" }\n"},
  };
  // The rows are a plain array of an unnamed struct, so the count comes from the sizes and follows
  // when a row is added.
  for (size_t k = 0; k < sizeof(rows) / sizeof(rows[0]); ++k) {
    SCOPED_TRACE(rows[k].label);
    const std::string dir = root + "/" + std::to_string(k);
    std::filesystem::create_directories(dir);
    Calibrated c;
    calibrate(dir, kInput + conv("c1", "data", 3, 29) + rows[k].layers, &c);
    // The convolution must still be 8-bit, otherwise a calibration that left the whole net in
    // float would pass this test.
    EXPECT_FALSE(c.layer("c1").forward_with_float());
    EXPECT_TRUE(c.layer("L").forward_with_float());
    // The version has to agree with the float flag: the 8-bit forms checked above carry VERSION_10
    // instead.
    EXPECT_EQ(c.layer("L").version(), jfw::LayerParameter::VERSION_0);
  }
}

}  // namespace

// The asymmetric 8-bit inner product read by a ReLU (plain and clipped at 6),
// as the classifiers of vgg11 and alexnet end: libjfw's 8-bit forward
// against an int64 model of the rule (sum of (x - izp)(w - kzp) plus the
// 32-bit bias, times the layer multiplier, shifted right rounding halves up,
// plus the zero point, saturated; the ReLU keeps the larger of the value
// and the zero point, the clipped one also the smaller of that and the
// limit's code), then the checked compile for the QY7104X.
TEST(QynetuCalibrationForms, AsymmetricInnerProductIntoReLUFollowsItsRuleAndCompiles) {
  // The weights, zero points, multiplier and shift are read from the calibrated model, so what is
  // tested is the arithmetic done with them and not how the calibration chose them.
  const std::string root = qynetu_test::scratch_dir("calibration_forms_asym_fc_relu");
  const struct {
    const char* label;
    const char* relu;  // the ReLU's fields
    int n;             // outputs of the inner product
  } rows[] = {
      {"plain ReLU", "", 16},
      {"ReLU clipped at 6", "relu_param { upper_limit: 6 }", 24},
  };
  for (size_t r = 0; r < sizeof(rows) / sizeof(rows[0]); ++r) {
    SCOPED_TRACE(rows[r].label);
    const std::string dir = root + "/" + std::to_string(r);
    std::filesystem::create_directories(dir);
    // 48 is the flattened 3 * 4 * 4 input. It is fixed by the input shape in the net's text, and
    // the weight blob is sized from it.
    const int k = 48, n = rows[r].n;
    const std::string net =
        "name: \"net\"\nlayer { name: \"data\" type: \"Input\" top: \"data\" input_param { "
        "shape { dim: 1 dim: 3 dim: 4 dim: 4 } } }\n"
        "layer { name: \"fc\" type: \"InnerProduct\" bottom: \"data\" top: \"fc\" "
        "inner_product_param { num_output: " +
        std::to_string(n) + " bias_term: true }" +
        qynetu_test::coeff_blob("dim: " + std::to_string(n) + " dim: " + std::to_string(k), n * k,
                                "FP32", 83 + r, -3, 3) +
        qynetu_test::coeff_blob("dim: " + std::to_string(n), n, "FP32", 89 + r, -4, 4) + " }\n" +
        layer("relu", "ReLU", "fc", rows[r].relu) +
        // The inner product's result is an output too, so that its range
        // keeps the negative codes the ReLU rectifies (a tensor only ReLUs
        // read starts at 0).
        "layer { name: \"out\" type: \"Output\" bottom: \"relu\" }\n"
        "layer { name: \"out_fc\" type: \"Output\" bottom: \"fc\" }\n";
    Calibrated c;
    calibrate(dir, net, &c, true);
    // Both layers must be in 8-bit form, or the comparison of codes below would have no meaning.
    ASSERT_EQ(c.layer("fc").version(), jfw::LayerParameter::VERSION_10);
    ASSERT_EQ(c.layer("relu").version(), jfw::LayerParameter::VERSION_10);

    const jfw::JfwModeScope mode(jfw::Jfw::INT8);
    jfw::Net<float> model(dir + "/net_int8.prototxt", dir + "/net.int8jmodel", jfw::TEST, 0,
                          nullptr);
    const jfw::InnerProductParameter& ip = c.layer("fc").inner_product_param();
    const auto& fc_layer = model.layer_by_name("fc");
    ASSERT_TRUE(fc_layer);
    const jfw::Blob<float>& w = *fc_layer->blobs()[0];
    const std::vector<double> wv = qynetu_test::blob_values(w),
                              bv = qynetu_test::blob_values(*fc_layer->blobs()[1]);
    // The loops below index the weights by n and k without further checks, so their count is
    // settled first.
    ASSERT_EQ(wv.size(), size_t(n) * k);
    const int64_t kzp = w.zeroPoint(), mul = ip.scale_per_layer();
    // The field counts right shifts as positive, and the negation through one byte turns that into
    // a signed shift where negative means right: 10 becomes 246, read as -10. A stored 250 would
    // become 6, a left shift, which the assertion refuses because the rounding below needs a right
    // one.
    const int shift = static_cast<int8_t>(static_cast<uint8_t>(-ip.shift_per_layer()));
    ASSERT_LT(shift, 0) << "a right shift is expected";
    const int64_t zp = c.layer("fc").zero_point();
    // Without a limit the top code 127 stands in, which changes nothing since the value is already
    // saturated there.
    const int64_t limit = c.layer("relu").relu_param().has_upper_limit()
                              ? c.layer("relu").relu_param().upper_limit_uint8()
                              : 127;
    jfw::Blob<float>* in = model.input_blobs()[0];
    // The input's zero point is taken from the loaded net, where the forward finds it too.
    const int64_t izp = in->zeroPoint();
    std::mt19937 rng(97 + r);
    std::uniform_int_distribution<int> code(-128, 127);
    int clipped = 0, rectified = 0;
    for (int round = 0; round < 4; ++round) {
      std::vector<int64_t> x(static_cast<size_t>(in->count()));
      for (size_t i = 0; i < x.size(); ++i) {
        // The code is kept as a wide integer for the model and written as a signed byte for the
        // library, so both start from the same input.
        x[i] = code(rng);
        in->mutable_cpu_int8_data()[i] = static_cast<signed char>(x[i]);
      }
      model.Forward();
      const std::vector<double> got_fc = qynetu_test::blob_values(*model.blob_by_name("fc")),
                                got_relu = qynetu_test::blob_values(*model.blob_by_name("relu"));
      ASSERT_EQ(got_fc.size(), size_t(n));
      for (int o = 0; o < n; ++o) {
        // The weights are [N][K] unless the inner product is transposed.
        int64_t acc = static_cast<int64_t>(bv[o]);
        for (int i = 0; i < k; ++i) {
          // The two layouts put the same weight in different places: with n = 16 and k = 48,
          // output 2 and input 3 meet at 3 * 16 + 2 = 50 when transposed and at 2 * 48 + 3 = 99
          // otherwise.
          const double wo = ip.transpose() ? wv[size_t(i) * n + o] : wv[size_t(o) * k + i];
          // Both zero points come off before the product. Leaving either in would add a term that
          // grows with the sum of the other operand's codes.
          acc += (x[i] - izp) * (static_cast<int64_t>(wo) - kzp);
        }
        // Taken in 64 bits, because a 32-bit accumulator times the multiplier does not fit in 32.
        const int64_t prod = acc * mul;
        // Adding half the divisor before the shift rounds halves up for either sign. With a right
        // shift of 4, 24 stands for 1.5 and gives (24 + 8) >> 4 = 2, while -24 stands for -1.5 and
        // gives -16 >> 4 = -1. The zero point joins only after the rounding.
        int64_t y = ((prod + (int64_t(1) << (-shift - 1))) >> -shift) + zp;
        y = std::min<int64_t>(127, std::max<int64_t>(-128, y));
        EXPECT_EQ(got_fc[o], y) << "inner product output " << o;
        // The zero point is the code of real zero, so rectifying means not falling below it,
        // rather than not falling below code 0.
        int64_t z = std::max(y, zp);
        rectified += y < zp;
        // Counted before the limit is applied, since afterwards no value could exceed it.
        clipped += z > limit;
        z = std::min(z, limit);
        EXPECT_EQ(got_relu[o], z) << "ReLU output " << o;
      }
    }
    // Guards the test itself: if no output had fallen below the zero point, the ReLU would have
    // passed everything through and its rule would be unproven. The limit gets the same guard
    // where there is one.
    EXPECT_GT(rectified, 0) << "no value below the zero point";
    if (limit < 127) EXPECT_GT(clipped, 0) << "no value above the limit " << limit;
    qynetu_test::start_core_trace(dir, true);
    EXPECT_EXIT(qynetu_test::compile_qy7104x_and_exit(dir, dir + "/net_int8.prototxt",
                                                      dir + "/net.int8jmodel", "[1,3,4,4]",
                                                      dir + "/u", 2),
                ExitedWithCode(0), "");
  }
}

// A layer computed in float hands an 8-bit top with a zero point on: the
// value times 1 / output scale is rounded to the nearest integer (halves
// away from zero), then the zero point is added and the sum saturated, as
// libjfw's forward requantises. Adding the zero point to the float product
// first rounds it in single precision: 0.49999997 + 14 is 14.5 (15 where 14
// is due), -0.5 + 14 is 13.5 (14 where 13 is due), as densenet121's
// asymmetric batch norm and ReLU met. Every input code of each channel is
// run; an int64 model of the rule over the layer's float values is the
// oracle of libjfw's tops, then the checked compile for the QY7104X.
TEST(QynetuCalibrationForms, FloatLayerRequantisesRoundingBeforeTheZeroPoint) {
  // This net is not calibrated: scales, zero point and the float flag are written straight into
  // its text, so that the values landing near a half are known in advance.
  const std::string dir = qynetu_test::scratch_dir("calibration_forms_float_top_zero_point");
  // 1/128 is the 0.0078125 spelled out in the net's text, and the output scale and zero point
  // appear there too, so these have to change together. Being a power of two, it turns every input
  // code into an exact float.
  const float in_scale = 1.0f / 128, out_scale = 1.0f;
  const int zero_point = 14;
  // The values sit just inside a half, just beyond it, and exactly on it with either sign, so an
  // input of zero already lands on each critical case.
  const std::vector<float> bias = {0.49999997f, -0.50000003f, 0.5f, -0.5f};
  std::ostringstream b;
  // Nine significant digits are enough to bring a float back unchanged. With six, 0.49999997 would
  // be written as 0.5 and the case lost.
  b.precision(9);
  for (float v : bias) b << " data: " << v;
  const std::string net =
      "name: \"net\"\n" +
      qynetu_test::input_layer(4, 16, 16, "scaleconvertbacktofloat_output_mul: 0.0078125") +
      "layer { name: \"sc\" type: \"Scale\" bottom: \"data\" top: \"sc\" forward_with_float: "
      "true input_tensor_is_float: false scaleconvertbacktofloat_input_mul: 0.0078125 "
      "scaleconvertbacktofloat_output_mul: 1 zero_point: " +
      std::to_string(zero_point) +
      " scale_param { axis: 1 num_axes: 1 bias_term: true }"
      " blobs { shape { dim: 4 } data: 1 data: 1 data: 1 data: 1 }"
      " blobs { shape { dim: 4 }" +
      b.str() +
      " } }\n"
      "layer { name: \"relu\" type: \"ReLU\" bottom: \"sc\" top: \"relu\" version: VERSION_10 "
      "scaleconvertbacktofloat_input_mul: 1 scaleconvertbacktofloat_output_mul: 1 zero_point: " +
      std::to_string(zero_point) +
      " }\n"
      "layer { name: \"out\" type: \"Output\" bottom: \"relu\" }\n";
  // The model written here is loaded as it is, as the 8-bit one.
  ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", net));
  {
    const jfw::JfwModeScope mode(jfw::Jfw::INT8);
    jfw::Net<float> model(dir + "/net.prototxt", dir + "/net.int8jmodel", jfw::TEST, 0, nullptr);
    jfw::Blob<float>* in = model.input_blobs()[0];
    // A channel is 16 * 16 = 256 elements, exactly one for each 8-bit code.
    ASSERT_EQ(in->count(), 4 * 256);
    // Channel c, element k holds code k - 128.
    for (int c = 0; c < 4; ++c)
      for (int k = 0; k < 256; ++k)
        in->mutable_cpu_int8_data()[c * 256 + k] = static_cast<signed char>(k - 128);
    model.Forward();
    const std::vector<double> sc = qynetu_test::blob_values(*model.blob_by_name("sc"));
    ASSERT_EQ(sc.size(), 4u * 256);
    int near_half = 0;
    for (int c = 0; c < 4; ++c) {
      for (int k = 0; k < 256; ++k) {
        const float x = static_cast<float>(k - 128) * in_scale;
        // Computed in single precision on purpose, to arrive at the layer's own float value; only
        // the rounding after it is done more exactly.
        const float v = (x * 1.0f + bias[c]) * (1.0f / out_scale);
        // Rounds the magnitude and puts the sign back, so halves go away from zero: -0.5 gives -1
        // and, with the zero point, 13. The step to double matters: 0.49999997 + 0.5 stays below 1
        // and gives 0, whereas in single precision the sum would round up to 1.
        const int64_t r = v < 0 ? -static_cast<int64_t>(std::floor(-double(v) + 0.5))
                                : static_cast<int64_t>(std::floor(double(v) + 0.5));
        // The float values stay between about -1.5 and 1.5, so the results run from 12 to 15 and
        // the saturation is not reached in this test.
        const int64_t want = std::min<int64_t>(127, std::max<int64_t>(-128, r + zero_point));
        near_half += std::fabs(std::fabs(double(v) - std::trunc(double(v))) - 0.5) < 1e-6;
        EXPECT_EQ(sc[c * 256 + k], want) << "channel " << c << " code " << k - 128;
      }
    }
    // Only the inputs -1 and 0 bring a channel next to a half, that is codes -128 and 0, so four
    // channels give exactly 8. Fewer would mean that the biases lost their digits on the way.
    EXPECT_GE(near_half, 8) << "too few values near a half";
  }
  qynetu_test::start_core_trace(dir, true);
  EXPECT_EXIT(qynetu_test::compile_qy7104x_and_exit(dir, dir + "/net.prototxt",
                                                    dir + "/net.int8jmodel", "[1,4,16,16]",
                                                    dir + "/u", 2),
              ExitedWithCode(0), "");
}

// A symmetric mean over channels that nearly cancel (as a layer norm's mean
// over normalised channels): its calibrated range lies far below its
// input's, so that one code of the input is thousands of the mean's. The
// 8-bit mean sums the codes in integers: its dequantised value is the mean
// of the dequantised input codes (float64) within half an output step, or
// saturated on that side; the checked compile for the QY7104X passes.
TEST(QynetuCalibrationForms, MeanFarBelowItsInputsScaleSumsCodesExactly) {
  const std::string dir = qynetu_test::scratch_dir("calibration_forms_small_mean");
  // Output channels 4..7 are channels 0..3 negated, give or take 1e-6.
  std::mt19937 rng(131);
  std::uniform_int_distribution<int> v(-8, 8);
  // The weights are laid out with room for four input channels per output, 36 values, though the
  // input has three; the stride of 36 has to be used wherever they are read.
  std::vector<double> w(8 * 4 * 9), b(8);
  for (int o = 0; o < 4; ++o) {
    for (int i = 0; i < 36; ++i) {
      w[o * 36 + i] = v(rng) / 8.0;
      // The negated twin is off by a few millionths, so a pair does not cancel fully: 0.5 and
      // -0.5000005 leave -0.0000005. Exact cancellation would give the mean an all-zero range and
      // nothing to calibrate.
      w[(o + 4) * 36 + i] = -w[o * 36 + i] * (1 + 1e-6 * (o + 1));
    }
    b[o] = v(rng) / 16.0;
    // The biases cancel exactly, so the small difference in the weights alone makes the mean.
    b[o + 4] = -b[o];
  }
  const std::string net =
      std::string(kInput) +
      "layer { name: \"c1\" type: \"Convolution\" bottom: \"data\" top: \"c1\" "
      "convolution_param { num_output: 8 kernel_size: 3 pad: 1 bias_term: true } "
      "blobs { shape { dim: 8 dim: 3 dim: 3 dim: 3 } " +
      [&] {
        std::ostringstream o;
        // The pairs differ only around the seventh digit, which the stream's default precision
        // would blur.
        o.precision(17);
        // 3 input channels: the first 27 of each output's 36 values.
        for (int oc = 0; oc < 8; ++oc)
          for (int i = 0; i < 27; ++i) o << " data: " << w[oc * 36 + i];
        // Closes the weight blob and opens the bias blob, which the text after this lambda closes
        // in turn.
        o << " } blobs { shape { dim: 8 }";
        for (double x : b) o << " data: " << x;
        return o.str();
      }() +
      " } }\n" +
      layer("mean", "ReduceFull", "c1",
            "reduce_full_param { operation: REDUCE_MEAN axis: 1 need_keep_dims: true }") +
      "layer { name: \"sub\" type: \"BroadcastBinary\" bottom: \"c1\" bottom: \"mean\" top: "
      "\"sub\" broadcast_binary_param { operation: BINARY_SUB is_coeff: 0 is_coeff: 0 } }\n"
      "layer { name: \"out\" type: \"Output\" bottom: \"sub\" }\n";
  Calibrated c;
  calibrate(dir, net, &c);
  const double s_in = c.layer("mean").scaleconvertbacktofloat_input_mul(0),
               s_out = c.layer("mean").scaleconvertbacktofloat_output_mul(0);
  // Makes sure that calibration reached the case the test is about. At this ratio a single code
  // left over in the sum of eight channels is already more than 1000 / 8 = 125 codes of the mean.
  ASSERT_GT(s_in / s_out, 1000) << "the mean's range is not far below its input's";
  {
    const jfw::JfwModeScope mode(jfw::Jfw::INT8);
    jfw::Net<float> model(dir + "/net_int8.prototxt", dir + "/net.int8jmodel", jfw::TEST, 0,
                          nullptr);
    jfw::Blob<float>* in = model.input_blobs()[0];
    std::uniform_int_distribution<int> code(-128, 127);
    int inside = 0;
    for (int round = 0; round < 4; ++round) {
      for (int64_t i = 0; i < in->count(); ++i)
        in->mutable_cpu_int8_data()[i] = static_cast<signed char>(code(rng));
      model.Forward();
      const std::vector<double> x = qynetu_test::blob_values(*model.blob_by_name("c1")),
                                y = qynetu_test::blob_values(*model.blob_by_name("mean"));
      ASSERT_EQ(x.size(), 8u * 64);
      ASSERT_EQ(y.size(), 64u);
      for (int p = 0; p < 64; ++p) {
        double sum = 0;
        // The codes are whole numbers, so their sum is exact in double and the scales enter only
        // once, after it.
        for (int ch = 0; ch < 8; ++ch) sum += x[ch * 64 + p];
        const double want = sum / 8 * s_in / s_out;  // in output codes
        // From 127.5 on, rounding would give at least 128, which does not fit, so only the
        // saturated code is right. The lower end mirrors this at -128.5.
        if (want >= 127.5) {
          EXPECT_EQ(y[p], 127) << "position " << p;
        } else if (want <= -128.5) {
          EXPECT_EQ(y[p], -128) << "position " << p;
        } else {
          // Half a step is the most that correct rounding can be off, and it leaves open which way
          // an exact half goes. The tiny addition covers the error of computing the wanted value
          // in double.
          EXPECT_LE(std::fabs(y[p] - want), 0.5 + 1e-9) << "position " << p;
          ++inside;
        }
      }
    }
    // With such a ratio nearly every position saturates, and those that do not are the ones whose
    // codes sum to about zero. Without at least one of them the exactness of the sum would go
    // untested.
    EXPECT_GT(inside, 0) << "every mean saturated";
  }
  qynetu_test::start_core_trace(dir, true);
  EXPECT_EXIT(qynetu_test::compile_qy7104x_and_exit(dir, dir + "/net_int8.prototxt",
                                                    dir + "/net.int8jmodel", "[1,3,8,8]",
                                                    dir + "/u", 2),
              ExitedWithCode(0), "");
}

// An asymmetric convolution with a channel whose weights are tiny beside
// its bias (a nearly dead channel of a trained net, as in resnet50's
// layer1): its bias at the accumulator's scale must fit 32 bits with room
// for the products. The channel computes its bias: its dequantised output
// is 0.5 within one output step everywhere, and the checked compile for
// the QY7104X passes.
TEST(QynetuCalibrationForms, AsymmetricChannelOfTinyWeightsKeepsItsBias) {
  // Channel 2 is the one under test; the other three have ordinary weights and give the layer a
  // normal output range.
  const std::string dir = qynetu_test::scratch_dir("calibration_forms_tiny_weights");
  std::mt19937 rng(151);
  std::uniform_real_distribution<double> v(-1, 1);
  std::ostringstream w;
  w.precision(17);
  // With weights of at most 1e-9, the 27 products of channel 2 add next to nothing, so its output
  // should be its bias of 0.5 whatever the input.
  for (int oc = 0; oc < 4; ++oc)
    for (int i = 0; i < 27; ++i) w << " data: " << v(rng) * (oc == 2 ? 1e-9 : 1.0);
  const std::string net =
      std::string(kInput) +
      "layer { name: \"c1\" type: \"Convolution\" bottom: \"data\" top: \"c1\" "
      "convolution_param { num_output: 4 kernel_size: 3 pad: 1 bias_term: true } "
      "blobs { shape { dim: 4 dim: 3 dim: 3 dim: 3 }" +
      w.str() +
      " } blobs { shape { dim: 4 } data: 0.25 data: -1 data: 0.5 data: 2 } }\n"
      "layer { name: \"out\" type: \"Output\" bottom: \"c1\" }\n";
  Calibrated c;
  calibrate(dir, net, &c, true);
  // Scale and zero point turn an output code back into a value as (code - zero point) * scale: at
  // a scale of 0.05 and a zero point of -10, code 0 stands for 0.5.
  const double s_out = c.layer("c1").scaleconvertbacktofloat_output_mul(0);
  const int zp = c.layer("c1").zero_point();
  {
    const jfw::JfwModeScope mode(jfw::Jfw::INT8);
    jfw::Net<float> model(dir + "/net_int8.prototxt", dir + "/net.int8jmodel", jfw::TEST, 0,
                          nullptr);
    jfw::Blob<float>* in = model.input_blobs()[0];
    std::uniform_int_distribution<int> code(-128, 127);
    for (int round = 0; round < 4; ++round) {
      for (int64_t i = 0; i < in->count(); ++i)
        in->mutable_cpu_int8_data()[i] = static_cast<signed char>(code(rng));
      model.Forward();
      // The output is laid out channel by channel with 64 positions each, so channel 2 starts at
      // element 128. A lost or wrapped bias would show at all 64 positions.
      const std::vector<double> y = qynetu_test::blob_values(*model.blob_by_name("c1"));
      ASSERT_EQ(y.size(), 4u * 64);
      for (int p = 0; p < 64; ++p)
        EXPECT_NEAR((y[2 * 64 + p] - zp) * s_out, 0.5, s_out) << "position " << p;
    }
  }
  qynetu_test::start_core_trace(dir, true);
  EXPECT_EXIT(qynetu_test::compile_qy7104x_and_exit(dir, dir + "/net_int8.prototxt",
                                                    dir + "/net.int8jmodel", "[1,3,8,8]",
                                                    dir + "/u", 1),
              ExitedWithCode(0), "");
}

// A scalar subtracted after a view, then a ReLU, calibrated by the library
// call itself: the 8-bit net compiles for the QY7104X and its check passes,
// in both forms. A two-dimensional view is folded into a three-dimensional
// layout for the chip, which once gave the one-element coefficient the
// tensor's whole shape (its 2 bytes read as 1024 values).
TEST(QynetuCalibrationForms, ScalarSubtractedAfterAViewIntoAReLUCompiles) {
  // The input has 8 * 16 * 16 = 2048 elements, which is what the first view's 8 x 256 must add up
  // to.
  const std::string head =
      "name: \"net\"\nlayer { name: \"data\" type: \"Input\" top: \"data\" input_param { "
      "shape { dim: 1 dim: 8 dim: 16 dim: 16 } } }\n";
  // Shared by both nets, so each has to name its Reshape "view". The coefficient is one value in a
  // one-element shape, which must stay one value however the tensor before it is laid out.
  const std::string tail =
      layer("sub", "BroadcastBinary", "view",
            "broadcast_binary_param { operation: BINARY_SUB is_coeff: 0 is_coeff: 1 } "
            "blobs { shape { dim: 1 } data: 0.25 }") +
      layer("relu", "ReLU", "sub", "") + "layer { name: \"out\" type: \"Output\" bottom: \"relu\" }\n";
  // One net views the input itself as three dimensions, the other views a convolution's result as
  // two: 4 * 16 * 16 = 1024 elements in a single row.
  const std::pair<const char*, std::string> nets[] = {
      {"input", head + layer("view", "Reshape", "data",
                             "reshape_param { shape { dim: 1 dim: 8 dim: 256 } }") + tail},
      {"conv", head + conv("c1", "data", 8, 53) +
                   layer("view", "Reshape", "c1", "reshape_param { shape { dim: 1 dim: 1024 } }") +
                   tail},
  };
  for (const auto& n : nets) {
    for (bool asym : {false, true}) {
      SCOPED_TRACE(std::string(n.first) + (asym ? " asymmetric" : " symmetric"));
      // Every combination gets a directory of its own, such as one ending in "conv_a", because the
      // two forms write files of the same names.
      const std::string dir = qynetu_test::scratch_dir(std::string("calibration_forms_view_sub_") +
                                                       n.first + (asym ? "_a" : "_s"));
      Calibrated c;
      // No values are compared in this test: calibrating without failure and passing the checked
      // compile is all that it asks.
      calibrate(dir, n.second, &c, asym);
      qynetu_test::start_core_trace(dir, true);
      EXPECT_EXIT(qynetu_test::compile_qy7104x_and_exit(dir, dir + "/net_int8.prototxt",
                                                        dir + "/net.int8jmodel", "[1,8,16,16]",
                                                        dir + "/u", 2),
                  ExitedWithCode(0), "");
    }
  }
}
