// The calibration judged against the float network: the 8-bit ReLU6
// against PyTorch, where the statistics' inputs come from, and the quality
// report of the 8-bit model.
#include <fcntl.h>
#include <glog/logging.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "jfw/io.hpp"
#include "jfw/net.hpp"
#include "jfw/thresholds.hpp"
#include "jfw_test_support.hpp"
#include "python_modules.h"

namespace {

// The log lines of the calibration, seen in this process.
struct LogLines : google::LogSink {
  std::vector<std::pair<google::LogSeverity, std::string>> lines;
  LogLines() { google::AddLogSink(this); }
  ~LogLines() override { google::RemoveLogSink(this); }
  void send(google::LogSeverity severity, const char*, const char*, int, const struct ::tm*,
            const char* message, size_t length) override {
    lines.emplace_back(severity, std::string(message, length));
  }
  std::vector<std::string> with(const std::string& text,
                                google::LogSeverity severity = google::GLOG_INFO) const {
    std::vector<std::string> found;
    for (const auto& l : lines) {
      if (l.first == severity && l.second.find(text) != std::string::npos)
        found.push_back(l.second);
    }
    return found;
  }
};

std::string float_data(const std::vector<float>& v) {
  std::ostringstream out;
  out.precision(9);
  for (float x : v) out << " data: " << x;
  return out.str();
}

std::string json_list(const std::vector<float>& v) {
  std::ostringstream out;
  out.precision(9);
  out << "[";
  for (size_t i = 0; i < v.size(); ++i) out << (i ? "," : "") << v[i];
  return out.str() + "]";
}

// data (1, 3, 8, 8) -> 3x3 convolution into 4 channels -> ReLU (limited to
// `limit` when positive) -> with `pool` a 3x3 average of stride 1 and pad 1
// counting the pads -> Output.
struct FloatNet {
  std::vector<float> w, b;
  float limit;
  std::string input_extra;  // fields of the Input layer
  bool pool = false;
  bool exclude_pad = false;  // the average leaves its pads out of the divisor
  bool global = false;       // the average is over the whole plane instead
  std::string output() const { return pool ? "pool" : "relu"; }
  std::string text() const {
    return "name: \"q\"\nlayer { name: \"data\" type: \"Input\" top: \"data\" " + input_extra +
           " input_param { shape { dim: 1 dim: 3 dim: 8 dim: 8 } } }\n"
           "layer { name: \"conv\" type: \"Convolution\" bottom: \"data\" top: \"conv\" "
           "convolution_param { num_output: 4 kernel_size: 3 pad: 1 bias_term: true }\n"
           "  blobs { shape { dim: 4 dim: 3 dim: 3 dim: 3 }" +
           float_data(w) + " }\n  blobs { shape { dim: 4 }" + float_data(b) +
           " }\n}\nlayer { name: \"relu\" type: \"ReLU\" bottom: \"conv\" top: \"relu\" " +
           (limit > 0 ? "relu_param { upper_limit: " + std::to_string(limit) + " } " : "") + "}\n" +
           (pool && global ? "layer { name: \"pool\" type: \"Pooling\" bottom: \"relu\" "
                             "top: \"pool\" pooling_param { pool: AVE global_pooling: true } }\n"
            : pool ? "layer { name: \"pool\" type: \"Pooling\" bottom: \"relu\" top: \"pool\" "
                     "pooling_param { pool: AVE kernel_size: 3 stride: 1 pad: 1 round_mode: FLOOR "
                     "avg_pooling_mode: " +
                         std::string(exclude_pad ? "true" : "false") + " } }\n"
                   : "") +
           "layer { name: \"out\" type: \"Output\" bottom: \"" + output() + "\" }\n";
  }
};

FloatNet seeded_net(float limit, const std::string& input_extra = "", unsigned seed = 611) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> uniform(-2.0f, 2.0f);
  FloatNet n{std::vector<float>(108), std::vector<float>(4), limit, input_extra};
  for (float& v : n.w) v = uniform(rng);
  for (float& v : n.b) v = uniform(rng) / 2;
  return n;
}

// Writes the float model into `dir` and calibrates it by MAX thresholds,
// per channel of a convolution when `per_channel` (in the form of `target`).
void calibrate(const std::string& dir, const FloatNet& net, bool asym,
               const std::string& load_dist = "", bool per_channel = false,
               const std::string& target = "", int iterations = 4) {
  jfw_test::write_file(dir + "/net.prototxt", net.text());
  const std::string binary = jfw_test::protoc("encode", dir + "/net.prototxt");
  ASSERT_EQ(binary.rfind("protoc failed", 0), std::string::npos) << binary;
  jfw_test::write_file(dir + "/net.fp32jmodel", binary);
  jfw::QuantParam quant;
  quant.iterations = iterations;
  quant.th_method = "MAX";
  quant.asym_threshold = asym;
  quant.per_channel = per_channel;
  quant.target = target;
  ASSERT_EQ(jfw::calibration_int8(dir + "/net.prototxt", dir + "/net.fp32jmodel", load_dist, "", 0,
                                  quant, jfw::TransformerParam()),
            0);
}

jfw::LayerParameter written_layer(const std::string& dir, const std::string& name) {
  jfw::NetParameter text;
  EXPECT_TRUE(jfw::ReadProtoFromTextFile(dir + "/net_int8.prototxt", &text));
  for (const auto& l : text.layer()) {
    if (l.name() == name) return l;
  }
  ADD_FAILURE() << "no layer " << name;
  return jfw::LayerParameter();
}

// The 8-bit model's dequantised output on seeded inputs in [-1, 1].
struct EightBitRun {
  std::vector<std::vector<float>> inputs, outputs;
  double out_scale = 0;
};

EightBitRun run_eight_bit(const std::string& dir, int count, const std::string& output = "relu") {
  EightBitRun r;
  const jfw::LayerParameter data = written_layer(dir, "data");
  const jfw::LayerParameter relu = written_layer(dir, output);
  const float s_in = data.scaleconvertbacktofloat_output_mul(0);
  r.out_scale = relu.scaleconvertbacktofloat_output_mul(0);
  const jfw::JfwModeScope mode(jfw::Jfw::INT8);
  jfw::Net<float> net(dir + "/net_int8.prototxt", dir + "/net.int8jmodel", jfw::TEST, 0, nullptr);
  std::mt19937 rng(77);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  for (int k = 0; k < count; ++k) {
    jfw::Blob<float>* in = net.input_blobs()[0];
    EXPECT_EQ(in->get_blob_dtype(), jfw::DTYPE_INT8);
    std::vector<float> x(static_cast<size_t>(in->count()));
    for (int64_t i = 0; i < in->count(); ++i) {
      x[i] = uniform(rng);
      in->mutable_cpu_int8_data()[i] = static_cast<signed char>(
          std::max(-128.0f, std::min(127.0f, std::round(x[i] / s_in) + in->zeroPoint())));
    }
    net.Forward();
    const auto top = net.blob_by_name(output);
    std::vector<float> y(static_cast<size_t>(top->count()));
    for (int64_t i = 0; i < top->count(); ++i) {
      if (top->get_blob_dtype() == jfw::DTYPE_FP32) {
        y[i] = top->cpu_data<float>()[i];
        continue;
      }
      const int v = top->get_blob_dtype() == jfw::DTYPE_UINT8 ? top->cpu_data<uint8_t>()[i]
                                                              : top->cpu_data<int8_t>()[i];
      y[i] = static_cast<float>((v - top->zeroPoint()) * r.out_scale);
    }
    r.inputs.push_back(x);
    r.outputs.push_back(y);
  }
  return r;
}

// The innermost lists of numbers of a JSON text.
std::vector<std::vector<double>> innermost_lists(const std::string& json) {
  std::vector<std::vector<double>> all;
  const char* p = json.c_str();
  while (*p) {
    if (*p == '[' && p[1] != '[') {
      all.emplace_back();
      ++p;
      while (*p && *p != ']') {
        char* end = nullptr;
        const double v = std::strtod(p, &end);
        if (end == p) {
          ++p;
          continue;
        }
        all.back().push_back(v);
        p = end;
      }
    }
    if (*p) ++p;
  }
  return all;
}

// PyTorch's float result of `net` on each input.
std::vector<std::vector<double>> torch_outputs(const std::string& dir, const FloatNet& net,
                                               const std::vector<std::vector<float>>& inputs) {
  std::string json = "[{\"w\":" + json_list(net.w) +
                     ",\"wshape\":[4,3,3,3],\"b\":" + json_list(net.b) +
                     ",\"limit\":" + std::to_string(net.limit > 0 ? net.limit : 1e30f) +
                     ",\"pool\":" + (net.pool ? "true" : "false") +
                     ",\"exclude_pad\":" + (net.exclude_pad ? "true" : "false") +
                     ",\"global\":" + (net.global ? "true" : "false") +
                     ",\"xshape\":[1,3,8,8],\"inputs\":[";
  for (size_t k = 0; k < inputs.size(); ++k) json += (k ? "," : "") + json_list(inputs[k]);
  jfw_test::write_file(dir + "/cases.json", json + "]}]");
  const std::string command = std::string(QY_TEST_PYTHON) + " " + QY_TEST_SOURCE_DIR +
                              "/calibration_oracle.py " + dir + "/cases.json " + dir +
                              "/results.json";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return innermost_lists(jfw_test::read_file(dir + "/results.json"));
}

double cosine(const std::vector<float>& a, const std::vector<double>& b) {
  double dot = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < a.size(); ++i) dot += a[i] * b[i], aa += a[i] * a[i], bb += b[i] * b[i];
  return aa == 0 || bb == 0 ? 0.0 : dot / std::sqrt(aa * bb);
}

// The 8-bit ReLU6 clamps at 6, in both forms, and the net follows PyTorch.
TEST(JfwCalibration, LimitedReLUFollowsTorchInBothForms) {
  if (!qyoracle::python_has_module(QY_TEST_PYTHON, QY_BINARY_DIR, "torch"))
    GTEST_SKIP() << QY_TEST_PYTHON << " lacks torch";
  const FloatNet net = seeded_net(6.0f);
  for (bool asym : {false, true}) {
    SCOPED_TRACE(asym ? "asymmetric" : "symmetric");
    const std::string dir = jfw_test::scratch_dir(asym ? "relu6_asym" : "relu6_sym");
    calibrate(dir, net, asym);
    const EightBitRun r = run_eight_bit(dir, 6);
    const auto want = torch_outputs(dir, net, r.inputs);
    ASSERT_EQ(want.size(), r.outputs.size());
    bool clamped = false;
    for (size_t k = 0; k < r.outputs.size(); ++k) {
      const std::vector<double>& ref = want[k];
      ASSERT_EQ(ref.size(), r.outputs[k].size());
      EXPECT_GE(cosine(r.outputs[k], ref), 0.99) << "input " << k;
      for (size_t i = 0; i < ref.size(); ++i) {
        // Input rounding and the conv's requantisation: a few output steps.
        EXPECT_NEAR(r.outputs[k][i], ref[i], 0.4) << "input " << k << " element " << i;
        EXPECT_LE(r.outputs[k][i], 6.0 + r.out_scale / 2) << "input " << k << " element " << i;
        clamped = clamped || ref[i] == 6.0;
      }
    }
    EXPECT_TRUE(clamped) << "no value reached the limit: the case shows little";
  }
}

// Padded averages follow PyTorch at the borders too: one counting its pads
// after a ReLU whose asymmetric zero point is far from 0 (the 8-bit sum
// would take the pads as code 0, not as the float 0), and a symmetric one
// leaving its pads out (the 8-bit divisor is the padded window).
TEST(JfwCalibration, PaddedAveragesFollowTorch) {
  if (!qyoracle::python_has_module(QY_TEST_PYTHON, QY_BINARY_DIR, "torch"))
    GTEST_SKIP() << QY_TEST_PYTHON << " lacks torch";
  for (bool asym : {true, false}) {
    SCOPED_TRACE(asym ? "asymmetric, pads counted" : "symmetric, pads left out");
    FloatNet net = seeded_net(-1);
    net.pool = true;
    net.exclude_pad = !asym;
    // Mostly positive sums: an asymmetric zero point far from 0.
    for (float& v : net.b) v += 8.0f;
    const std::string dir =
        jfw_test::scratch_dir(asym ? "padded_average_asym" : "padded_average_sym");
    calibrate(dir, net, asym);
    if (asym) EXPECT_LT(written_layer(dir, "relu").zero_point(), -40);
    const EightBitRun r = run_eight_bit(dir, 4, "pool");
    const auto want = torch_outputs(dir, net, r.inputs);
    ASSERT_EQ(want.size(), r.outputs.size());
    for (size_t k = 0; k < r.outputs.size(); ++k) {
      ASSERT_EQ(want[k].size(), r.outputs[k].size());
      EXPECT_GE(cosine(r.outputs[k], want[k]), 0.99) << "input " << k;
      for (size_t i = 0; i < want[k].size(); ++i)
        EXPECT_NEAR(r.outputs[k][i], want[k][i], 0.3) << "input " << k << " element " << i;
    }
  }
}

// A whole-plane average (a classifier's pool into its FC) spans a fraction
// of its input's range: held at the input's scale its codes would use a few
// of their levels, so it is requantised to the scale of its own range. The
// 8-bit averages follow PyTorch within a fraction of the input's step, in
// both forms, on nets of several seeds.
TEST(JfwCalibration, WholePlaneAverageKeepsTheStepsOfItsOwnRange) {
  if (!qyoracle::python_has_module(QY_TEST_PYTHON, QY_BINARY_DIR, "torch"))
    GTEST_SKIP() << QY_TEST_PYTHON << " lacks torch";
  for (unsigned seed : {611u, 612u, 613u}) {
    for (bool asym : {false, true}) {
      SCOPED_TRACE(std::string(asym ? "asymmetric" : "symmetric") + ", seed " +
                   std::to_string(seed));
      FloatNet net = seeded_net(-1, "", seed);
      net.pool = true;
      net.global = true;
      const std::string dir = jfw_test::scratch_dir("global_average");
      // Enough draws that the range of four averages holds the measured ones.
      calibrate(dir, net, asym, "", true, "QY7104X", 64);
      const double s_relu = written_layer(dir, "relu").scaleconvertbacktofloat_output_mul(0);
      const EightBitRun r = run_eight_bit(dir, 8, "pool");
      const auto want = torch_outputs(dir, net, r.inputs);
      ASSERT_EQ(want.size(), r.outputs.size());
      double worst = 0;
      for (size_t k = 0; k < r.outputs.size(); ++k) {
        ASSERT_EQ(want[k].size(), 4u);
        ASSERT_EQ(r.outputs[k].size(), 4u);
        for (size_t i = 0; i < 4; ++i)
          worst = std::max(worst, std::fabs(r.outputs[k][i] - want[k][i]));
      }
      // At the input's scale the last rounding alone costs up to half its
      // step; averaged over 64 elements the earlier roundings cost less.
      EXPECT_LT(worst, s_relu / 4) << "the input's step " << s_relu << ", the average's "
                                   << r.out_scale;
    }
  }
}

// The statistics' inputs are drawn within the range the user gives (the
// distribution file, else the Input layer's th_top), else within [-1, 1]
// said to be assumed; the log names which.
TEST(JfwCalibration, InputRangeComesFromWhatTheUserGives) {
  struct Row {
    const char* label;
    std::string input_extra, dist;  // dist: the distribution file's lines
    double bound;
    bool exact;  // the input's threshold is the given one, not measured
    const char* source;
  };
  const Row rows[] = {
      {"nothing given", "", "", 1.0, false, "the range assumed"},
      {"the Input layer's th_top", "th_top: 3", "", 3.0, false,
       "the range from the Input layer's th_top"},
      {"the input alone in the distribution file", "th_top: 3", "data 2.5\n", 2.5, true,
       "the range from "},
  };
  for (const Row& row : rows) {
    for (bool asym : {false, true}) {
      SCOPED_TRACE(std::string(row.label) + (asym ? ", asymmetric" : ", symmetric"));
      const std::string dir = jfw_test::scratch_dir("input_range");
      std::string dist;
      if (!row.dist.empty()) {
        dist = dir + "/dist.txt";
        jfw_test::write_file(dist, row.dist);
      }
      LogLines log;
      calibrate(dir, seeded_net(-1, row.input_extra), asym, dist);
      const std::string bound = std::to_string(row.bound);
      std::ostringstream drawn;
      drawn << "input 'data' drawn from U(" << -row.bound << ", " << row.bound << "), "
            << row.source;
      EXPECT_EQ(log.with(drawn.str()).size(), 1u) << drawn.str();
      const jfw::LayerParameter data = written_layer(dir, "data");
      const double s = data.scaleconvertbacktofloat_output_mul(0);
      const double want = asym ? 2 * row.bound / 255 : row.bound / 127;
      if (row.exact) {
        EXPECT_NEAR(s, want, want * 1e-6);
      } else {
        // The largest of 4 x 192 draws lies within 2% of the bound.
        EXPECT_GT(s, want * 0.98);
        EXPECT_LE(s, want * (1 + 1e-6));
      }
    }
  }
}

// Each threshold method against a numpy model of it, on tensors of a few
// kinds (skewed Gauss, Laplace, uniform, a ReLU's output, a Gauss with rare
// far outliers), the values fed in chunks as forwards feed them. The entropy
// methods may pick another bin of equal divergence; the percentiles and
// ADMM follow numpy on numpy's histogram, within a bin and exactly, ADMM's
// error within 5% of its run over the values themselves (ADMM is a local
// search from the MAX scale, which a lone far value can hold);
// ACIQ's clip of a Laplace or Gauss fit is the published 8-bit optimum
// (9.89 b and 3.92 sigma).
TEST(JfwCalibration, ThresholdMethodsFollowTheirNumpyModels) {
  struct Row {
    const char* label;
    unsigned seed;
    int bins;
    std::function<double(std::mt19937&)> draw;
    const char* fit;          // ACIQ's expected fit and its clip over the
    double published_ratio;   // fit's scale, or 0 when clipped by the range
    bool outlier;             // one far value: every method but MAX and ADMM cuts it
  };
  const Row rows[] = {
      {"gauss", 3, 512,
       [](std::mt19937& r) { return std::normal_distribution<double>(0.3, 1.5)(r); }, "gauss",
       3.92, false},
      {"gauss, 2048 bins", 4, 2048,
       [](std::mt19937& r) { return std::normal_distribution<double>(-0.2, 0.5)(r); }, "gauss",
       3.92, false},
      {"laplace", 5, 512,
       [](std::mt19937& r) {
         std::exponential_distribution<double> e(1 / 0.7);
         return e(r) - e(r);
       },
       "laplace", 9.89, false},
      {"uniform", 6, 512,
       [](std::mt19937& r) { return std::uniform_real_distribution<double>(-2, 3)(r); }, "", 0,
       false},
      {"relu of a gauss", 7, 1024,
       [](std::mt19937& r) {
         return std::max(0.0, std::normal_distribution<double>(0.5, 1.0)(r));
       },
       "", 0, false},
      {"gauss with one far value", 8, 2048,
       [](std::mt19937& r) { return std::normal_distribution<double>(0, 1)(r); }, "", 0, true},
  };
  const char* const methods[] = {"KL",   "SYMKL",       "JSD",           "ADMM",
                                 "ACIQ", "PERCENT9999", "PERCENTILE99999", "MAX"};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::mt19937 rng(row.seed);
    std::vector<float> values(100000);
    for (float& v : values) v = static_cast<float>(row.draw(rng));
    if (row.outlier) values[12345] = -47.0f;
    jfw::TensorStats stats;
    const int64_t chunk = 4096;
    for (int pass = 0; pass < 2; ++pass) {
      if (pass == 1) stats.start_second_pass(row.bins);
      for (size_t at = 0; at < values.size(); at += chunk) {
        const int64_t n = std::min<int64_t>(chunk, values.size() - at);
        pass == 0 ? stats.first_pass(&values[at], n) : stats.second_pass(&values[at], n);
      }
    }
    const int levels = stats.lo >= 0 ? 256 : 128;
    const std::string dir = jfw_test::scratch_dir("threshold_methods");
    {
      std::ofstream out(dir + "/values.f32", std::ios::binary);
      out.write(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float));
    }
    const std::string command = std::string(QY_TEST_PYTHON) + " " + QY_TEST_SOURCE_DIR +
                                "/threshold_oracle.py " + dir + "/values.f32 " +
                                std::to_string(row.bins) + " " + std::to_string(levels) + " " +
                                dir + "/oracle.txt";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::map<std::string, std::pair<double, double>> want;
    std::map<std::string, std::map<int, double>> divergence;
    double width = 0, ratio = 0, spread = 0, admm_error_ratio = 0;
    std::string fit;
    std::istringstream lines(jfw_test::read_file(dir + "/oracle.txt"));
    for (std::string kind, method; lines >> kind;) {
      if (kind == "width") {
        lines >> width;
      } else if (kind == "range") {
        lines >> method;
        lines >> want[method].first >> want[method].second;
      } else if (kind == "divergence") {
        int i = 0;
        lines >> method >> i;
        lines >> divergence[method][i];
      } else if (kind == "admm_error_ratio") {
        lines >> admm_error_ratio;
      } else if (kind == "aciq") {
        lines >> fit >> ratio >> spread;
      }
    }
    ASSERT_GT(width, 0);
    const double top = std::max(-stats.lo, stats.hi);
    EXPECT_NEAR(width, top / row.bins, 1e-12 * top);
    for (const char* method : methods) {
      SCOPED_TRACE(method);
      const std::pair<double, double> got = jfw::threshold_range(method, stats, levels);
      const std::pair<double, double>& w = want.at(method);
      const std::string m = method;
      const double t = std::max(-got.first, got.second);
      // Every method clips each side to one threshold within the values.
      EXPECT_GE(got.first, stats.lo);
      EXPECT_LE(got.second, stats.hi);
      if (m == "ACIQ") {
        EXPECT_NEAR(got.first, w.first, 1e-4 * spread);
        EXPECT_NEAR(got.second, w.second, 1e-4 * spread);
      } else {
        EXPECT_EQ(got.first, std::max(stats.lo, -t));
        EXPECT_EQ(got.second, std::min(stats.hi, t));
      }
      if (m == "MAX") {
        EXPECT_EQ(got.first, w.first);
        EXPECT_EQ(got.second, w.second);
      } else if (m == "KL" || m == "SYMKL" || m == "JSD") {
        const int i = static_cast<int>(std::lround(t / width));
        EXPECT_NEAR(t, i * width, 1e-9 * top);
        const auto& d = divergence.at(m);
        ASSERT_TRUE(d.count(i)) << "clip bin " << i;
        double best = INFINITY;
        for (const auto& e : d) best = std::min(best, e.second);
        EXPECT_LE(d.at(i), best + 1e-9 * std::fabs(best) + 1e-12)
            << "bin " << i << " where numpy's best is at " << w.second / width;
      } else if (m == "PERCENT9999" || m == "PERCENTILE99999") {
        EXPECT_NEAR(t, std::max(-w.first, w.second), width * (1 + 1e-9));
      } else if (m == "ADMM") {
        EXPECT_NEAR(t, std::max(-w.first, w.second), 1e-9 * top);
      }
      if (row.outlier && m != "MAX" && m != "ADMM") EXPECT_LT(t, top / 4);
    }
    // Over the histogram, ADMM's error is within 5% of ADMM's over the
    // values; a far value leaves both at a local fit that may differ.
    EXPECT_GT(admm_error_ratio, 0);
    if (!row.outlier) EXPECT_LE(admm_error_ratio, 1.05);
    if (row.fit[0] != '\0') {
      EXPECT_EQ(fit, row.fit);
      EXPECT_NEAR(ratio, row.published_ratio, 0.01);
    }
  }
}

// Exact zeros are exact at every threshold, so the entropy methods choose
// the same one with or without them: a trained net's pooled features are
// about half zeros (dead channels), and that spike in the first bin pulled
// their thresholds to a quarter of the range.
TEST(JfwCalibration, EntropyThresholdsIgnoreExactZeros) {
  struct Kind {
    const char* name;
    std::function<double(std::mt19937&)> draw;
    int levels;
  };
  const std::vector<Kind> kinds = {
      {"half normal", [](std::mt19937& r) { return std::fabs(std::normal_distribution<>()(r)); }, 256},
      {"log normal", [](std::mt19937& r) { return std::lognormal_distribution<>(-1, 0.8)(r); }, 256},
      {"exponential", [](std::mt19937& r) { return std::exponential_distribution<>(2)(r); }, 256},
      {"laplace", [](std::mt19937& r) {
         const double e = std::exponential_distribution<>(1)(r);
         return std::bernoulli_distribution(0.5)(r) ? e : -e;
       }, 128},
  };
  for (const Kind& kind : kinds) {
    for (uint32_t seed : {3u, 29u}) {
      for (size_t zeros : {size_t(20000), size_t(60000)}) {
        SCOPED_TRACE(std::string(kind.name) + " seed " + std::to_string(seed) + " zeros " +
                     std::to_string(zeros));
        std::mt19937 rng(seed);
        std::vector<float> values(20000);
        for (float& v : values) v = static_cast<float>(kind.draw(rng));
        std::vector<float> with_zeros = values;
        with_zeros.insert(with_zeros.begin() + 5000, zeros, 0.0f);
        auto stats_of = [](const std::vector<float>& v) {
          jfw::TensorStats s;
          s.first_pass(v.data(), static_cast<int64_t>(v.size()));
          s.start_second_pass(2048);
          s.second_pass(v.data(), static_cast<int64_t>(v.size()));
          return s;
        };
        const jfw::TensorStats plain = stats_of(values), spiked = stats_of(with_zeros);
        for (const char* method : {"KL", "SYMKL", "JSD"}) {
          SCOPED_TRACE(method);
          const auto a = jfw::threshold_range(method, plain, kind.levels);
          const auto b = jfw::threshold_range(method, spiked, kind.levels);
          EXPECT_EQ(a.second, b.second);
          if (kind.levels == 128) EXPECT_EQ(a.first, b.first);
        }
      }
    }
  }
}

// A convolution that only a ReLU reads is held by its 8-bit form as the
// ReLU's result, [0, t] in all 256 codes: each method chooses t over the
// values of max(x, 0) into 256 levels (a ReLU6's: min(max(x, 0), 6)), as
// numpy's model of the method does on those values. (Over |x| of the raw
// sums, into 128 levels, the negative half, which the ReLU drops, set the
// positive threshold; a ReLU6's input spread the histogram over values
// above 6 that it drops, and the threshold was cut at 6 afterwards.)
// Inputs: standard normal, uniform, Laplace, from .npy files, two seeds.
TEST(JfwCalibration, ThresholdOfAReluInputIsTheRelusOwn) {
  struct Row {
    const char* draw;
    int limit;  // the ReLU's upper_limit; 0: none
  };
  const Row rows[] = {
      {"r.normal(0, 1, n)", 0},      {"r.uniform(-3, 2, n)", 0},    {"r.laplace(0.3, 0.8, n)", 0},
      {"r.normal(1, 2, n)", 6},      {"r.uniform(-2, 5, n)", 6},    {"r.laplace(1.5, 1.5, n)", 6},
  };
  const char* const methods[] = {"KL",   "SYMKL",       "JSD",           "ADMM",
                                 "ACIQ", "PERCENT9999", "PERCENTILE99999", "MAX"};
  for (const Row& row : rows) {
    for (int seed : {17, 23}) {
      SCOPED_TRACE(std::string(row.draw) + " limit " + std::to_string(row.limit) + " seed " +
                   std::to_string(seed));
      const std::string dir = jfw_test::scratch_dir("relu_thresholds");
      const std::string relu_param =
          row.limit > 0 ? " relu_param { upper_limit: " + std::to_string(row.limit) + " }" : "";
      jfw_test::write_file(
          dir + "/net.prototxt",
          "name: \"q\"\nlayer { name: \"data\" type: \"Input\" top: \"data\" input_param { shape "
          "{ dim: 1 dim: 1 dim: 16 dim: 16 } } }\n"
          "layer { name: \"conv\" type: \"Convolution\" bottom: \"data\" top: \"conv\" "
          "convolution_param { num_output: 1 kernel_size: 1 bias_term: true }\n"
          "  blobs { shape { dim: 1 dim: 1 dim: 1 dim: 1 } data: 2 }\n"
          "  blobs { shape { dim: 1 } data: -0.25 } }\n"
          "layer { name: \"relu\" type: \"ReLU\" bottom: \"conv\" top: \"relu\"" + relu_param +
          " }\nlayer { name: \"out\" type: \"Output\" bottom: \"relu\" }\n");
      const std::string binary = jfw_test::protoc("encode", dir + "/net.prototxt");
      ASSERT_EQ(binary.rfind("protoc failed", 0), std::string::npos) << binary;
      jfw_test::write_file(dir + "/net.fp32jmodel", binary);
      // 40 samples; the convolution's results (2x - 0.25 is exact in
      // float32 up to the one rounding of the sum) after the ReLU.
      jfw_test::write_file(
          dir + "/make.py",
          "import numpy as np, os, sys\n"
          "d = sys.argv[1]\n"
          "r = np.random.default_rng(" + std::to_string(seed) + ")\n"
          "n = (40, 1, 1, 16, 16)\n"
          "x = (" + std::string(row.draw) + ").astype(np.float32)\n"
          "os.makedirs(os.path.join(d, 'in'), exist_ok=True)\n"
          "np.save(os.path.join(d, 'in', 'a.npy'), x)\n"
          "v = np.maximum(x * np.float32(2) - np.float32(0.25), np.float32(0))\n" +
          (row.limit > 0 ? "v = np.minimum(v, np.float32(" + std::to_string(row.limit) + "))\n"
                         : std::string()) +
          "v.astype(np.float32).tofile(os.path.join(d, 'values.f32'))\n");
      std::string command = std::string(QY_TEST_PYTHON) + " " + dir + "/make.py " + dir;
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
      command = std::string(QY_TEST_PYTHON) + " " + QY_TEST_SOURCE_DIR + "/threshold_oracle.py " +
                dir + "/values.f32 2048 256 " + dir + "/oracle.txt";
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
      double width = 0, spread = 0;
      std::map<std::string, std::pair<double, double>> want;
      std::map<std::string, std::map<int, double>> divergence;
      std::map<std::string, double> rank;
      std::istringstream lines(jfw_test::read_file(dir + "/oracle.txt"));
      for (std::string kind, m, rest; lines >> kind;) {
        if (kind == "width") {
          lines >> width;
        } else if (kind == "rank") {
          lines >> m;
          lines >> rank[m];
        } else if (kind == "range") {
          lines >> m;
          lines >> want[m].first >> want[m].second;
        } else if (kind == "divergence") {
          int i = 0;
          lines >> m >> i;
          lines >> divergence[m][i];
        } else if (kind == "aciq") {
          double ratio = 0;
          lines >> m >> ratio >> spread;
        }
        std::getline(lines, rest);
      }
      ASSERT_GT(width, 0);
      const double top = width * 2048;
      for (const char* method : methods) {
        SCOPED_TRACE(method);
        const std::string m = method;
        jfw::QuantParam quant;
        quant.th_method = method;
        quant.th_binnum = 2048;
        ASSERT_EQ(jfw::calibration_int8_with_inputs(dir + "/net.prototxt",
                                                    dir + "/net.fp32jmodel", "",
                                                    dir + "/dist.txt", 0, quant,
                                                    jfw::TransformerParam(), dir + "/in"),
                  0);
        std::istringstream dist(jfw_test::read_file(dir + "/dist.txt"));
        std::string name;
        double lo = -1, hi = 0;
        while (dist >> name >> lo >> hi && name != "\"conv\"") {
        }
        ASSERT_EQ(name, "\"conv\"");
        const std::pair<double, double>& w = want.at(m);
        if (m == "ACIQ") {
          EXPECT_NEAR(lo, w.first, 1e-4 * spread);
          EXPECT_NEAR(hi, w.second, 1e-4 * spread);
          continue;
        }
        EXPECT_EQ(lo, 0);
        if (m == "MAX") {
          EXPECT_EQ(hi, w.second);
        } else if (m == "PERCENT9999" || m == "PERCENTILE99999") {
          // 10240 values: the top ones lie bins apart.
          EXPECT_NEAR(hi, rank.at(m), width * (1 + 1e-9));
        } else if (m == "ADMM") {
          EXPECT_NEAR(hi, w.second, 1e-9 * top);
        } else {
          const int i = static_cast<int>(std::lround(hi / width));
          EXPECT_NEAR(hi, i * width, 1e-9 * hi) << "not an edge of the ReLU's histogram";
          const auto& d = divergence.at(m);
          if (!d.count(i)) {
            ADD_FAILURE() << "clip bin " << i << " is outside the ReLU's histogram";
            continue;
          }
          double best = INFINITY;
          for (const auto& e : d) best = std::min(best, e.second);
          EXPECT_LE(d.at(i), best + 1e-9 * std::fabs(best) + 1e-12) << "bin " << i;
        }
      }
    }
  }
}

// A tensor of one value, or of zeros only: every method keeps it whole.
TEST(JfwCalibration, ThresholdMethodsKeepADegenerateTensor) {
  for (float value : {0.0f, 2.5f, -1.0f}) {
    SCOPED_TRACE(value);
    const std::vector<float> values(1000, value);
    jfw::TensorStats stats;
    stats.first_pass(values.data(), values.size());
    stats.start_second_pass(512);
    stats.second_pass(values.data(), values.size());
    for (const char* method : {"KL", "SYMKL", "JSD", "ADMM", "ACIQ", "PERCENT9999",
                               "PERCENTILE99999", "MAX"}) {
      SCOPED_TRACE(method);
      const auto r = jfw::threshold_range(method, stats, value >= 0 ? 256 : 128);
      EXPECT_EQ(r.first, value);
      EXPECT_EQ(r.second, value);
    }
  }
}

// Tensor names as qynetp writes them (spaces, angle brackets), with quotes,
// backslashes and a tab: a calibration's distribution file, read back,
// gives the same 8-bit model in both forms and the same file again; the
// asymmetric form keeps each range, not [-max, max].
TEST(JfwCalibration, DistributionFileRoundTripsAnyNameAndRange) {
  const std::string names[] = {"in put", "< 4 0 >16", "a \"q\" \\ b\tc"};
  auto quoted = [](const std::string& n) {
    std::string q;
    for (char c : n) q += c == '"' ? std::string("\\\"") : c == '\\' ? std::string("\\\\")
                       : c == '\t' ? std::string("\\t") : std::string(1, c);
    return q;
  };
  FloatNet seeded = seeded_net(-1);
  std::string text = seeded.text();
  auto replace_all = [&](const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
      text.replace(at, from.size(), to);
  };
  replace_all("\"data\"", "\"" + quoted(names[0]) + "\"");
  replace_all("top: \"conv\"", "top: \"" + quoted(names[1]) + "\"");
  replace_all("bottom: \"conv\"", "bottom: \"" + quoted(names[1]) + "\"");
  replace_all("top: \"relu\"", "top: \"" + quoted(names[2]) + "\"");
  replace_all("bottom: \"relu\"", "bottom: \"" + quoted(names[2]) + "\"");
  for (bool asym : {false, true}) {
    SCOPED_TRACE(asym ? "asymmetric" : "symmetric");
    const std::string dir = jfw_test::scratch_dir(asym ? "dist_round_asym" : "dist_round_sym");
    jfw_test::write_file(dir + "/net.prototxt", text);
    const std::string binary = jfw_test::protoc("encode", dir + "/net.prototxt");
    ASSERT_EQ(binary.rfind("protoc failed", 0), std::string::npos) << binary;
    jfw_test::write_file(dir + "/net.fp32jmodel", binary);
    auto run = [&](const std::string& load, const std::string& dump) {
      jfw::QuantParam quant;
      quant.iterations = 3;
      quant.th_method = "MAX";
      quant.asym_threshold = asym;
      ASSERT_EQ(jfw::calibration_int8(dir + "/net.prototxt", dir + "/net.fp32jmodel", load, dump,
                                      0, quant, jfw::TransformerParam()),
                0);
    };
    run("", dir + "/first.txt");
    const std::string measured = jfw_test::read_file(dir + "/net_int8.prototxt");
    const std::string first = jfw_test::read_file(dir + "/first.txt");
    for (const std::string& n : names)
      EXPECT_NE(first.find("\"" + quoted(n) + "\" "), std::string::npos) << first;
    run(dir + "/first.txt", dir + "/second.txt");
    EXPECT_EQ(jfw_test::read_file(dir + "/second.txt"), first);
    EXPECT_EQ(jfw_test::read_file(dir + "/net_int8.prototxt"), measured);
    // The ReLU's result keeps its range [0, max], not [-max, max]; so does
    // the convolution's, which only the ReLU reads.
    if (asym) EXPECT_NE(measured.find("zero_point"), std::string::npos);
    std::istringstream lines(first);
    int seen = 0;
    for (std::string line; std::getline(lines, line);) {
      for (int k : {1, 2}) {
        if (line.rfind("\"" + quoted(names[k]) + "\" ", 0) != 0) continue;
        double lo = -1, hi = 0;
        std::istringstream(line.substr(quoted(names[k]).size() + 3)) >> lo >> hi;
        EXPECT_EQ(lo, 0) << line;
        EXPECT_GT(hi, 0) << line;
        ++seen;
      }
    }
    EXPECT_EQ(seen, 2);
  }
}

// A distribution file the user names but that gives no range (empty, or
// blank lines only), or that cannot be read, stops the calibration with one
// line naming the file and writes no model: the run must not quietly
// measure what the user asked to load.
TEST(JfwCalibration, DistributionFileWithoutRangesIsRefused) {
  const struct {
    const char* label;
    const char* lines;  // nullptr: no file
    const char *before, *after;  // the line around the file's name
  } rows[] = {
      {"empty", "", "the distribution file ", " holds no range"},
      {"blank lines", "\n  \t\n\r\n", "the distribution file ", " holds no range"},
      {"missing", nullptr, "cannot read the distribution file ", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string dir = jfw_test::scratch_dir("dist_refused_" + std::to_string(&row - rows));
    const std::string dist = dir + "/dist.txt";
    if (row.lines != nullptr) jfw_test::write_file(dist, row.lines);
    EXPECT_EXIT(calibrate(dir, seeded_net(-1), false, dist), ::testing::ExitedWithCode(255),
                std::string("calibration_int8: ") + row.before + dist + row.after);
    EXPECT_FALSE(std::ifstream(dir + "/net_int8.prototxt").good());
  }
}

// A method the flag does not name stops the calibration with one line and
// writes no model; every named one calibrates, each range within the
// values MAX keeps, the net's output whole (its extremes are the answer).
TEST(JfwCalibration, ThresholdMethodIsAppliedOrRefused) {
  const std::string dir = jfw_test::scratch_dir("th_method");
  const FloatNet net = seeded_net(-1);
  jfw_test::write_file(dir + "/net.prototxt", net.text());
  const std::string binary = jfw_test::protoc("encode", dir + "/net.prototxt");
  ASSERT_EQ(binary.rfind("protoc failed", 0), std::string::npos) << binary;
  jfw_test::write_file(dir + "/net.fp32jmodel", binary);
  auto run = [&](const std::string& method, const std::string& dump) {
    jfw::QuantParam quant;
    quant.iterations = 3;
    quant.th_method = method;
    quant.th_binnum = 512;
    return jfw::calibration_int8(dir + "/net.prototxt", dir + "/net.fp32jmodel", "", dump, 0,
                                 quant, jfw::TransformerParam());
  };
  EXPECT_EXIT(run("kl", ""), ::testing::ExitedWithCode(255),
              "calibration_int8: th_method 'kl' is none of KL, SYMKL, JSD, ADMM, ACIQ, "
              "PERCENT9999, PERCENTILE99999, MAX");
  EXPECT_FALSE(std::ifstream(dir + "/net_int8.prototxt").good());
  auto ranges = [&](const std::string& file) {
    std::map<std::string, std::pair<double, double>> r;
    std::istringstream lines(jfw_test::read_file(file));
    std::string name;
    for (double lo, hi; lines >> name >> lo >> hi;) r[name] = {lo, hi};
    return r;
  };
  ASSERT_EQ(run("MAX", dir + "/max.txt"), 0);
  const auto whole = ranges(dir + "/max.txt");
  ASSERT_EQ(whole.size(), 3u);
  for (const char* method :
       {"KL", "SYMKL", "JSD", "ADMM", "ACIQ", "PERCENT9999", "PERCENTILE99999"}) {
    SCOPED_TRACE(method);
    ASSERT_EQ(run(method, dir + "/m.txt"), 0);
    const auto kept = ranges(dir + "/m.txt");
    ASSERT_EQ(kept.size(), whole.size());
    bool narrower = false;
    EXPECT_EQ(kept.at("\"relu\""), whole.at("\"relu\""));
    for (const auto& e : kept) {
      const auto& w = whole.at(e.first);
      EXPECT_GE(e.second.first, w.first) << e.first;
      EXPECT_LE(e.second.second, w.second) << e.first;
      narrower = narrower || e.second.first > w.first || e.second.second < w.second;
    }
    // ADMM's fit of these near-uniform values may keep every range.
    if (std::string(method) != "ADMM") EXPECT_TRUE(narrower) << "no range clipped";
  }
}

// With max_to_softmax a Softmax's input keeps its whole range under a
// clipping method; without it the percentile cuts it.
TEST(JfwCalibration, MaxToSoftmaxKeepsTheSoftmaxInputWhole) {
  const std::string dir = jfw_test::scratch_dir("max_to_softmax");
  std::string text = seeded_net(-1).text();
  const std::string out = "layer { name: \"out\" type: \"Output\" bottom: \"relu\" }\n";
  ASSERT_NE(text.find(out), std::string::npos);
  text.replace(text.find(out), out.size(),
               "layer { name: \"sm\" type: \"Softmax\" bottom: \"relu\" top: \"sm\" }\n"
               "layer { name: \"out\" type: \"Output\" bottom: \"sm\" }\n");
  jfw_test::write_file(dir + "/net.prototxt", text);
  const std::string binary = jfw_test::protoc("encode", dir + "/net.prototxt");
  ASSERT_EQ(binary.rfind("protoc failed", 0), std::string::npos) << binary;
  jfw_test::write_file(dir + "/net.fp32jmodel", binary);
  auto relu_range = [&](const std::string& method, bool max_to_softmax) {
    jfw::QuantParam quant;
    quant.iterations = 3;
    quant.th_method = method;
    quant.max_to_softmax = max_to_softmax;
    EXPECT_EQ(jfw::calibration_int8(dir + "/net.prototxt", dir + "/net.fp32jmodel", "",
                                    dir + "/d.txt", 0, quant, jfw::TransformerParam()),
              0);
    std::istringstream lines(jfw_test::read_file(dir + "/d.txt"));
    std::string name;
    double lo = 0, hi = 0;
    while (lines >> name >> lo >> hi) {
      if (name == "\"relu\"") return std::make_pair(lo, hi);
    }
    ADD_FAILURE() << "no range of relu";
    return std::make_pair(0.0, 0.0);
  };
  const auto whole = relu_range("MAX", false);
  EXPECT_EQ(relu_range("PERCENT9999", true), whole);
  EXPECT_LT(relu_range("PERCENT9999", false).second, whole.second);
}

// The user's own inputs: .npy files written by numpy (one sample with and
// one without the batch axis, a batch of three, float64 too) replace the
// seeded draws; each sample is seen once and the input's range is theirs
// exactly. Files that hold no whole sample of the input, or no floats, stop
// the calibration with one line naming the file.
TEST(JfwCalibration, CalibratesFromTheUsersNpyFiles) {
  const std::string dir = jfw_test::scratch_dir("input_folder");
  const FloatNet net = seeded_net(-1);
  jfw_test::write_file(dir + "/net.prototxt", net.text());
  const std::string binary = jfw_test::protoc("encode", dir + "/net.prototxt");
  ASSERT_EQ(binary.rfind("protoc failed", 0), std::string::npos) << binary;
  jfw_test::write_file(dir + "/net.fp32jmodel", binary);
  const std::string script = dir + "/make.py";
  jfw_test::write_file(script,
                       "import numpy as np, os, sys\n"
                       "d = sys.argv[1]\n"
                       "r = np.random.default_rng(5)\n"
                       "for sub in ('good', 'shape', 'ints', 'text', 'empty'):\n"
                       "    os.makedirs(os.path.join(d, sub), exist_ok=True)\n"
                       "a = r.normal(0.5, 2.0, (1, 3, 8, 8)).astype(np.float32)\n"
                       "b = r.uniform(-4, 1, (3, 8, 8)).astype(np.float32)\n"
                       "c = r.laplace(0, 1.5, (3, 3, 8, 8))\n"
                       "np.save(os.path.join(d, 'good', 'a.npy'), a)\n"
                       "np.save(os.path.join(d, 'good', 'b.npy'), b)\n"
                       "np.save(os.path.join(d, 'good', 'c.npy'), c)\n"
                       "open(os.path.join(d, 'good', 'notes.txt'), 'w').write('not read')\n"
                       "v = np.concatenate([a.ravel(), b.ravel(), c.astype(np.float32).ravel()])\n"
                       "open(os.path.join(d, 'range.txt'), 'w').write('%.9g %.9g' % (v.min(), "
                       "v.max()))\n"
                       "np.save(os.path.join(d, 'shape', 'a.npy'), np.zeros((2, 8, 8), np.float32))\n"
                       "np.save(os.path.join(d, 'ints', 'a.npy'), np.zeros((3, 8, 8), np.int32))\n"
                       "open(os.path.join(d, 'text', 'a.npy'), 'w').write('0 1 2')\n");
  const std::string command = std::string(QY_TEST_PYTHON) + " " + script + " " + dir;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  auto run = [&](const std::string& folder) {
    jfw::QuantParam quant;
    quant.iterations = 50;
    quant.th_method = "MAX";
    return jfw::calibration_int8_with_inputs(dir + "/net.prototxt", dir + "/net.fp32jmodel", "",
                                             dir + "/dist.txt", 0, quant, jfw::TransformerParam(),
                                             dir + "/" + folder);
  };
  {
    LogLines log;
    ASSERT_EQ(run("good"), 0);
    EXPECT_EQ(log.with("input 'data': 5 samples from " + dir + "/good").size(), 1u);
    EXPECT_TRUE(log.with("drawn from U(").empty());
    EXPECT_EQ(log.with("quality of output 'relu' against the float model on 5 calibration").size(),
              1u);
    double lo = 0, hi = 0;
    std::istringstream(jfw_test::read_file(dir + "/range.txt")) >> lo >> hi;
    std::istringstream lines(jfw_test::read_file(dir + "/dist.txt"));
    std::string name;
    double got_lo = 0, got_hi = 0;
    while (lines >> name >> got_lo >> got_hi && name != "\"data\"") {
    }
    ASSERT_EQ(name, "\"data\"");
    EXPECT_FLOAT_EQ(got_lo, lo);
    EXPECT_FLOAT_EQ(got_hi, hi);
  }
  const struct {
    const char* folder;
    std::string line;
  } refused[] = {
      {"shape", "a.npy: shape \\(2,8,8\\) holds no whole samples of the input 'data' \\(1,3,8,8\\)"},
      {"ints", "a.npy: holds no little-endian float32 or float64 values"},
      {"text", "a.npy: not a .npy file"},
      {"empty", "--input_folder=.* holds no .npy file: give one file per sample"},
      {"missing", "--input_folder=.*: cannot read the folder: .*; give the folder of the float "
                  "net's input samples"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.folder);
    EXPECT_EXIT(run(r.folder), ::testing::ExitedWithCode(255), r.line);
  }
}

// A weight 100 times the others in one output channel: one right shift for
// the layer leaves the other channels' weights a code or two; per_channel
// gives each channel its 8 bits, by its own right shift for the QY7104 and
// by its own weight scale, multiplier and shift for the QY7104X. The
// calibrated fields, libjfw's 8-bit forward against an int64 model of the
// chip's rule, and every channel's result against PyTorch.
TEST(JfwCalibration, PerChannelFormsGiveEachChannelItsWeightRange) {
  if (!qyoracle::python_has_module(QY_TEST_PYTHON, QY_BINARY_DIR, "torch"))
    GTEST_SKIP() << QY_TEST_PYTHON << " lacks torch";
  FloatNet net = seeded_net(-1);
  std::mt19937 rng(613);
  std::uniform_real_distribution<float> small(-0.02f, 0.02f);
  for (float& v : net.w) v = small(rng);
  for (float& v : net.b) v = small(rng);
  net.w[13] = 2.0f;  // channel 0, input channel 1, the centre tap
  for (const char* target : {"QY7104", "QY7104X"}) {
    SCOPED_TRACE(target);
    const bool shifts_form = std::string(target) == "QY7104";
    const std::string dir = jfw_test::scratch_dir("per_channel");
    LogLines log;
    calibrate(dir, net, false, "", true, target);
    EXPECT_EQ(log.with("calibration_int8: per_channel: each 2-D convolution").size(), 1u);
    const jfw::LayerParameter conv = written_layer(dir, "conv");
    const jfw::ConvolutionParameter& cp = conv.convolution_param();
    std::vector<float> sh, mul;
    if (shifts_form) {
      ASSERT_TRUE(cp.per_channel_en());
      ASSERT_EQ(cp.rshift_per_layer().size(), 4u);
      for (char c : cp.rshift_per_layer()) sh.push_back(static_cast<signed char>(c));
      const float smallest = *std::min_element(sh.begin(), sh.end());
      EXPECT_EQ(sh[0], smallest);
      for (int c = 1; c < 4; ++c) {
        // The others' weights are 100 times smaller: 5 to 8 bits more, the
        // 16-bit sum keeping every 8-bit result.
        EXPECT_GE(sh[c] - smallest, 5) << c;
        EXPECT_LE(sh[c] - smallest, 8) << c;
      }
    } else {
      EXPECT_FALSE(cp.per_channel_en());
      EXPECT_EQ(conv.version(), jfw::LayerParameter::VERSION_10);
      EXPECT_EQ(conv.zero_point(), 0);
      ASSERT_EQ(cp.scale_per_channel_size(), 4);
      ASSERT_EQ(cp.shift_per_channel_size(), 4);
      for (int c = 0; c < 4; ++c) {
        mul.push_back(static_cast<float>(cp.scale_per_channel(c)));
        sh.push_back(static_cast<float>(cp.shift_per_channel(c)));
      }
    }
    // Each channel's largest weight code uses its 8 bits.
    jfw::NetParameter binary;
    ASSERT_TRUE(jfw::ReadProtoFromBinaryFile(dir + "/net.int8jmodel", &binary));
    const jfw::LayerParameter* bconv = nullptr;
    for (const auto& l : binary.layer()) {
      if (l.name() == "conv") bconv = &l;
    }
    ASSERT_NE(bconv, nullptr);
    ASSERT_EQ(bconv->blobs_size(), 2);
    const jfw::BlobProto& wq = bconv->blobs(0);
    ASSERT_EQ(wq.int32_data_size(), 108);
    for (int c = 0; c < 4; ++c) {
      int largest = 0;
      for (int k = 0; k < 27; ++k)
        largest = std::max(largest, std::abs(wq.int32_data(c * 27 + k)));
      EXPECT_GE(largest, 64) << "channel " << c;
      EXPECT_LE(largest, 127) << "channel " << c;
    }

    // libjfw's 8-bit convolution on one input of full-range codes against
    // the int64 model.
    {
      const jfw::JfwModeScope mode(jfw::Jfw::INT8);
      jfw::Net<float> q(dir + "/net_int8.prototxt", dir + "/net.int8jmodel", jfw::TEST, 0,
                        nullptr);
      jfw::Blob<float>* in = q.input_blobs()[0];
      std::mt19937 xr(79);
      std::uniform_int_distribution<int> codes(-128, 127);
      std::vector<float> x;
      for (int64_t i = 0; i < in->count(); ++i) {
        in->mutable_cpu_int8_data()[i] = static_cast<signed char>(codes(xr));
        x.push_back(in->cpu_data<int8_t>()[i]);
      }
      q.Forward();
      const auto top = q.blob_by_name("conv");
      ASSERT_EQ(top->get_blob_dtype(), jfw::DTYPE_UINT8);
      std::vector<float> w, b;
      for (int i = 0; i < 108; ++i) w.push_back(static_cast<float>(wq.int32_data(i)));
      for (int i = 0; i < 4; ++i) b.push_back(static_cast<float>(bconv->blobs(1).int32_data(i)));
      jfw_test::write_file(
          dir + "/fix.json",
          "[{\"kind\":\"conv\",\"xshape\":[1,3,8,8],\"x\":" + json_list(x) + ",\"w\":" +
              json_list(w) + ",\"wshape\":[4,3,3,3],\"b\":" + json_list(b) +
              ",\"pad\":[1,1,1,1],\"stride\":[1,1],\"dil\":[1,1],\"group\":1,\"mode\":\"" +
              (shifts_form ? "channel" : "asym") + "\",\"shifts\":" + json_list(sh) +
              ",\"mul\":" + json_list(mul) + ",\"offset\":0,\"out\":[0,255]}]");
      const std::string command = std::string(QY_TEST_PYTHON) + " " + QY_TEST_SOURCE_DIR +
                                  "/fixpoint_oracle.py " + dir + "/fix.json " + dir +
                                  "/fix_out.json";
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
      const auto want = innermost_lists(jfw_test::read_file(dir + "/fix_out.json"));
      ASSERT_EQ(want.size(), 1u);
      ASSERT_EQ(want[0].size(), static_cast<size_t>(top->count()));
      int mismatches = 0, positive = 0;
      for (int64_t i = 0; i < top->count(); ++i) {
        const int got = top->cpu_data<uint8_t>()[i];
        mismatches += got != static_cast<int>(want[0][i]);
        positive += got > 0;
      }
      EXPECT_EQ(mismatches, 0);
      EXPECT_GT(positive, top->count() / 4);
    }

    // Every channel of the result follows PyTorch's.
    const EightBitRun r = run_eight_bit(dir, 4);
    const auto want = torch_outputs(dir, net, r.inputs);
    ASSERT_EQ(want.size(), r.outputs.size());
    for (size_t k = 0; k < r.outputs.size(); ++k) {
      ASSERT_EQ(want[k].size(), r.outputs[k].size());
      for (int c = 0; c < 4; ++c) {
        const std::vector<float> got(r.outputs[k].begin() + c * 64,
                                     r.outputs[k].begin() + c * 64 + 64);
        const std::vector<double> ref(want[k].begin() + c * 64, want[k].begin() + c * 64 + 64);
        EXPECT_GE(cosine(got, ref), 0.99) << "input " << k << " channel " << c;
      }
    }
  }
}

// Every calibration reports each output's cosine similarity and largest
// error against the float model; an 8-bit output of zeros is named.
TEST(JfwCalibration, QualityReportNamesAnOutputThatComputesNothing) {
  {
    const std::string dir = jfw_test::scratch_dir("report_good");
    LogLines log;
    calibrate(dir, seeded_net(6.0f), false);
    const auto lines =
        log.with("quality of output 'relu' against the float model on 4 calibration");
    ASSERT_EQ(lines.size(), 1u);
    const size_t at = lines[0].find("cosine similarity ");
    ASSERT_NE(at, std::string::npos) << lines[0];
    EXPECT_GE(std::atof(lines[0].c_str() + at + 18), 0.99) << lines[0];
    EXPECT_NE(lines[0].find("max error "), std::string::npos) << lines[0];
    EXPECT_TRUE(log.with("output 'relu'", google::GLOG_WARNING).empty());
  }
  {
    // A distribution file whose threshold of the convolution is far too
    // large: every 8-bit code of the result is 0.
    const std::string dir = jfw_test::scratch_dir("report_zeros");
    jfw_test::write_file(dir + "/dist.txt", "data 1\nconv 1000000\nrelu 1000000\n");
    LogLines log;
    calibrate(dir, seeded_net(-1), false, dir + "/dist.txt");
    EXPECT_EQ(log.with("output 'relu' of the 8-bit model is all zeros where the float model's "
                       "is not: cosine similarity 0 is below 0.99",
                       google::GLOG_WARNING)
                  .size(),
              1u);
  }
}

// Where a clipping method cuts the values that carry the result (here
// exp(12x) + 1, whose few large values are the answer), the warning of a
// departing output says what the method cut and which methods keep it; MAX
// neither departs nor adds the note.
TEST(JfwCalibration, DepartingOutputNamesWhatTheClippingMethodCut) {
  const std::string net =
      "name: \"net\"\nlayer { name: \"data\" type: \"Input\" top: \"data\" input_param { "
      "shape { dim: 1 dim: 4 dim: 8 dim: 8 } } }\n"
      "layer { name: \"m\" type: \"ConstBinary\" bottom: \"data\" top: \"m\" "
      "const_binary_param { operation: BINARY_MUL b_value: 12 } }\n"
      "layer { name: \"e\" type: \"Active\" bottom: \"m\" top: \"e\" "
      "active_param { type: EXP } }\n"
      "layer { name: \"k\" type: \"ConstBinary\" bottom: \"e\" top: \"k\" "
      "const_binary_param { operation: BINARY_ADD b_value: 1 } }\n"
      "layer { name: \"s\" type: \"ConstBinary\" bottom: \"k\" top: \"s\" "
      "const_binary_param { operation: BINARY_MUL b_value: 0.5 } }\n"
      "layer { name: \"out\" type: \"Output\" bottom: \"s\" }\n";
  for (const char* method : {"KL", "MAX"}) {
    SCOPED_TRACE(method);
    const std::string dir = jfw_test::scratch_dir(std::string("clip_note_") + method);
    jfw_test::write_file(dir + "/net.prototxt", net);
    const std::string binary = jfw_test::protoc("encode", dir + "/net.prototxt");
    ASSERT_EQ(binary.rfind("protoc failed", 0), std::string::npos) << binary;
    jfw_test::write_file(dir + "/net.fp32jmodel", binary);
    jfw::QuantParam quant;
    quant.iterations = 4;
    quant.th_method = method;
    LogLines log;
    ASSERT_EQ(jfw::calibration_int8(dir + "/net.prototxt", dir + "/net.fp32jmodel", "", "", 0,
                                    quant, jfw::TransformerParam()),
              0);
    const auto warned = log.with("output 's' of the 8-bit model", google::GLOG_WARNING);
    if (std::string(method) == "MAX") {
      EXPECT_TRUE(warned.empty());
      continue;
    }
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_NE(warned[0].find("; th_method KL kept less than half the range of "),
              std::string::npos) << warned[0];
    EXPECT_NE(warned[0].find(" tensors (least: '"), std::string::npos) << warned[0];
    EXPECT_NE(warned[0].find("try --th_method=MAX or PERCENTILE99999"), std::string::npos)
        << warned[0];
  }
}

// fp16_opt and merge_scale_to_conv reach the calibration but change nothing
// in the 8-bit model: each set one is named once in a warning, so that no
// user takes it for applied; unset, neither is named.
TEST(JfwCalibration, ParametersItDoesNotApplyAreNamedInAWarning) {
  const struct {
    const char* label;
    std::string fp16_opt;
    bool merge_scale;
    std::vector<std::string> warned;
  } rows[] = {
      {"neither set", "", false, {}},
      {"both set", "Convolution,ReLU", true,
       {"calibration_int8: fp16_opt 'Convolution,ReLU' is not applied: no layer computes in fp16",
        "calibration_int8: merge_scale_to_conv is not applied: a Scale merges into its "
        "convolution only after a BatchNorm"}},
      {"fp16 for all", "*", false,
       {"calibration_int8: fp16_opt '*' is not applied: no layer computes in fp16"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.label);
    const std::string dir = jfw_test::scratch_dir("unapplied_parameters");
    const FloatNet net = seeded_net(6.0f);
    jfw_test::write_file(dir + "/net.prototxt", net.text());
    const std::string binary = jfw_test::protoc("encode", dir + "/net.prototxt");
    ASSERT_EQ(binary.rfind("protoc failed", 0), std::string::npos) << binary;
    jfw_test::write_file(dir + "/net.fp32jmodel", binary);
    jfw::QuantParam quant;
    quant.iterations = 2;
    quant.th_method = "MAX";
    quant.fp16_opt = r.fp16_opt;
    quant.merge_scale_to_conv = r.merge_scale;
    LogLines log;
    ASSERT_EQ(jfw::calibration_int8(dir + "/net.prototxt", dir + "/net.fp32jmodel", "", "", 0,
                                    quant, jfw::TransformerParam()),
              0);
    std::vector<std::string> warned = log.with(" is not applied", google::GLOG_WARNING);
    for (std::string& w : warned) w = w.substr(0, w.find_last_not_of('\n') + 1);
    EXPECT_EQ(warned, r.warned);
    EXPECT_TRUE(jfw_test::read_file(dir + "/net_int8.prototxt").find("name: \"conv\"") !=
                std::string::npos);
  }
}

}  // namespace

namespace {

// The entries of `dir` whose name starts with a dot.
std::vector<std::string> dot_entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (!n.empty() && n[0] == '.') names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// A run killed outright (SIGKILL) leaves its temporaries beside the models;
// the next run removes them, and only them: a live run's (it holds each
// under a lock) and other files of like names stay.
TEST(JfwCalibration, ARunRemovesTheTemporariesOfDeadRuns) {
  const std::string dir = jfw_test::scratch_dir("dead_temporaries");
  for (const std::string& n : dot_entries(dir)) std::filesystem::remove(dir + "/" + n);
  const char* dead[] = {".net_int8.prototxt.Ab3xQz", ".net.int8jmodel.k9PLmn"};
  const char* kept[] = {".net_int8.prototxt.keep", ".net.int8jmodel.abcdefg",
                        ".other_int8.prototxt.Ab3xQz"};
  for (const char* n : dead) jfw_test::write_file(dir + "/" + n, "left by a killed run");
  for (const char* n : kept) jfw_test::write_file(dir + "/" + n, "not a temporary of this model");
  // A live run's: the lock is on an open file description of this process.
  const std::string live = dir + "/.net_int8.prototxt.LiVe01";
  jfw_test::write_file(live, "a live run's");
  const int fd = open(live.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  calibrate(dir, seeded_net(-1), false);
  close(fd);
  std::vector<std::string> want = {".net_int8.prototxt.LiVe01"};
  for (const char* n : kept) want.push_back(n);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(dot_entries(dir), want);
  EXPECT_TRUE(std::filesystem::exists(dir + "/net_int8.prototxt"));
  EXPECT_TRUE(std::filesystem::exists(dir + "/net.int8jmodel"));
}
