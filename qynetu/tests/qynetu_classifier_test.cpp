// Classifier layers: softmax of 8-bit bottoms, its emitted operations on
// the graph language's host reference and libjfw's forward against the
// single-precision numpy model of the table road (glibc's expf through
// ctypes), compiled for the QY7104X with the result check on the C model,
// also where the calibration keeps it in float between 8-bit layers; and the
// float jmodel export of the core's adaptive pooling against PyTorch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "../../platform/jfw/tests/jfw_fixpoint_harness.hpp"
#include "interface/qycompiler_if.h"
#include "interface/qycompiler_if_shape.h"
#include "jfw/io.hpp"
#include "layer_rows.h"
#include "qynetu_test_util.h"
#include "test_util.h"

namespace {

using qynetu_test::input;
using ::testing::ExitedWithCode;

std::string softmax(const std::string& name, const std::string& bottom, const std::string& rest) {
  return "layer { name: \"" + name + "\" type: \"Softmax\" bottom: \"" + bottom + "\" top: \"" +
         name + "\" scaleconvertbacktofloat_input_mul: 0.125 " + rest + " }\n";
}

std::string output(const std::string& bottom) {
  return "layer { name: \"" + bottom + "_out\" type: \"Output\" bottom: \"" + bottom + "\" }\n";
}

// A float top's values as the oracle gives them: their bits; 8-bit tops as
// integers.
std::vector<int> as_oracle(const std::vector<double>& v, bool float_top) {
  std::vector<int> out;
  for (double d : v) {
    if (!float_top) {
      out.push_back(static_cast<int>(d));
      continue;
    }
    const float f = static_cast<float>(d);
    int32_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    out.push_back(bits);
  }
  return out;
}

// Every distance from the maximum, up to 255 over whole-range bytes, reads
// its own table entry; the host values of the emitted operations and the
// framework's forward equal the model bit for bit.
TEST(QynetuClassifier, SoftmaxTableRoadsEqualTheSinglePrecisionModel) {
  const std::string dir = qynetu_test::scratch_dir("softmax_values");
  const struct {
    const char* label;
    const char* dims;
    std::vector<int> shape;
    const char* dtype;
    int axis;  // canonical
    bool log, float_top;
    float out_scale;
  } rows[] = {
      {"int8 along the width into a float top", "dim: 2 dim: 3 dim: 4 dim: 16", {2, 3, 4, 16},
       "INT8", 3, false, true, 1},
      {"int8 along the height, log into an int8 top", "dim: 2 dim: 3 dim: 12 dim: 5",
       {2, 3, 12, 5}, "INT8", 2, true, false, 0.25f},
      {"uint8 of three axes along axis 2 into an int8 top", "dim: 2 dim: 4 dim: 24", {2, 4, 24},
       "UINT8", 2, false, false, 0.0078125f},
  };
  std::string cases = "[";
  std::vector<std::vector<int>> framework, host;
  for (size_t k = 0; k < sizeof(rows) / sizeof(rows[0]); ++k) {
    const auto& r = rows[k];
    SCOPED_TRACE(r.label);
    const std::string rdir = dir + "/" + std::to_string(k);
    std::filesystem::create_directories(rdir);
    std::ostringstream layer;
    layer << "layer { name: \"L\" type: \"Softmax\" bottom: \"data\" top: \"L\" "
          << "scaleconvertbacktofloat_input_mul: 0.0625 scaleconvertbacktofloat_output_mul: "
          << r.out_scale << (r.float_top ? " output_is_float: true" : "")
          << " softmax_param { axis: " << r.axis << (r.log ? " log: true" : "") << " } }\n";
    ASSERT_TRUE(qynetu_test::write_jmodel(
        rdir, "net", "name: \"v\"\n" + input("data", r.dims, r.dtype) + layer.str()));
    qynetu_test::RowNet net = qynetu_test::load_row_net(rdir, false, qynetu_test::fill_seeded);
    const std::vector<double> x = qynetu_test::blob_values(*net.bottoms()[0]);
    net.net->Forward();
    framework.push_back(as_oracle(qynetu_test::blob_values(*net.tops()[0]), r.float_top));
    const std::string file = rdir + "/host.txt";
    EXPECT_EXIT(
        qynetu_test::host_tops_and_exit(rdir, false, qynetu_test::fill_seeded, 1, file),
        ExitedWithCode(0), "");
    host.push_back(
        as_oracle(qynetu_test::read_numbers(qynetu_test::read_file(file)), r.float_top));
    std::ostringstream c;
    c << (k ? "," : "") << "{\"kind\":\"softmax\",\"xshape\":"
      << qynetu_test::json_list(std::vector<double>(r.shape.begin(), r.shape.end()))
      << ",\"axis\":" << r.axis << ",\"log\":" << (r.log ? "true" : "false")
      << ",\"float_top\":" << (r.float_top ? "true" : "false")
      << ",\"s\":0.0625,\"out_scale\":" << r.out_scale
      << ",\"x\":" << qynetu_test::json_list(x) << "}";
    cases += c.str();
  }
  qynetu_test::write_file(dir + "/cases.json", cases + "]");
  const std::string command = std::string(QY_TEST_PYTHON) + " '" + QY_TEST_SOURCE_DIR +
                              "/../../platform/jfw/tests/fixpoint_oracle.py' " + dir +
                              "/cases.json " + dir + "/results.json";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::vector<std::vector<int>> want =
      jfw_test::int_lists(qynetu_test::read_file(dir + "/results.json"));
  ASSERT_EQ(want.size(), framework.size());
  for (size_t k = 0; k < want.size(); ++k) {
    SCOPED_TRACE(rows[k].label);
    EXPECT_EQ(framework[k], want[k]);
    EXPECT_EQ(host[k], want[k]);
    std::vector<int> distinct = want[k];
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    EXPECT_GT(distinct.size(), 8u);
  }
}

// The distances from the maximum, formed on the chip: 16-bit distances
// narrowed to the table's index (an 8-bit difference wrote other indices),
// both signs of bottom, float and 8-bit tops, with and without the logarithm.
TEST(QynetuClassifier, SoftmaxTableRoadsCompileWithTheResultCheck) {
  const struct {
    const char* name;
    std::string net;
  } nets[] = {
      {"int8_height_width",
       input("data", "dim: 1 dim: 3 dim: 8 dim: 8", "INT8") +
           softmax("h", "data", "output_is_float: true softmax_param { axis: 2 }") + output("h") +
           softmax("w", "data",
                   "scaleconvertbacktofloat_output_mul: 0.0078125 softmax_param { axis: 3 }") +
           output("w") +
           softmax("lw", "data",
                   "scaleconvertbacktofloat_output_mul: 0.25 softmax_param { axis: -1 log: true }") +
           output("lw")},
      {"uint8_three_axes",
       input("data", "dim: 1 dim: 3 dim: 8", "UINT8") +
           softmax("h", "data", "output_is_float: true softmax_param { axis: 2 log: true }") +
           output("h")},
  };
  for (const auto& n : nets) {
    SCOPED_TRACE(n.name);
    const std::string dir = qynetu_test::scratch_dir(std::string("softmax_table_") + n.name);
    ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", std::string("name: \"s\"\n") + n.net));
    qynetu_test::start_core_trace(dir, true);
    EXPECT_EXIT(qynetu_test::compile_checked_and_exit(
                    dir, {"qynetu: Softmax::add_layer_fix8b(): layer-name=h"}, 2),
                ExitedWithCode(0), "");
  }
}

// The core's adaptive pooling, built through the flat entries, exports as
// the framework's AdaptivePooling (a pooled size of 1 x 1 is the builder's
// global average pooling) and computes PyTorch's bins, divisible or not; a
// perturbed reference stops the export, and a maximum kind has no form.
TEST(QynetuClassifier, AdaptivePoolingExportsWithPyTorchsBins) {
  if (!qytest::python_has_module("torch")) GTEST_SKIP() << "python3 lacks torch";
  const std::string dir = qynetu_test::scratch_dir("adaptive_export");
  qynetu_test::start_core_trace(dir, true);
  const struct {
    const char* label;
    int h, w, ph, pw;
    const char* type;  // of the exported layer
  } rows[] = {
      {"overlapping bins in both axes", 7, 5, 3, 2, "AdaptivePooling"},
      {"divisible sizes", 4, 6, 2, 3, "AdaptivePooling"},
      {"one cell per plane", 5, 4, 1, 1, "Pooling"},
  };
  std::vector<std::vector<float>> xs;
  std::string cases = "[";
  for (const auto& r : rows) {
    std::vector<double> x;
    for (int i = 0; i < 2 * 3 * r.h * r.w; ++i) x.push_back(((i * 7 + 3) % 23 - 11) * 0.375);
    xs.emplace_back(x.begin(), x.end());
    cases += std::string(xs.size() > 1 ? "," : "") + "{\"x\":" + qynetu_test::json_list(x) +
             ",\"shape\":[2,3," + std::to_string(r.h) + "," + std::to_string(r.w) +
             "],\"out\":[" + std::to_string(r.ph) + "," + std::to_string(r.pw) + "]}";
  }
  qynetu_test::write_file(dir + "/cases.json", cases + "]");
  const std::string command = std::string(QY_TEST_PYTHON) + " " + QY_TEST_SOURCE_DIR +
                              "/classifier_oracle.py adaptive " + dir + "/cases.json " + dir +
                              "/results.txt";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::istringstream results(qynetu_test::read_file(dir + "/results.txt"));
  const auto build = [&](int k, int kind) {
    const auto& r = rows[k];
    const int in[] = {2, 3, r.h, r.w}, out[] = {2, 3, r.ph, r.pw};
    void* h = create_qycompiler_dir("QY7104X", dir.c_str());
    add_adaptivepooling_layer_v2(h, in, 4, "data", out, 4, "p", r.ph, r.pw, kind);
    add_output_layer_v2(h, "p");
    set_enable_output_whitelist(h, true);
    return h;
  };
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(rows[k].label);
    std::string line;
    ASSERT_TRUE(static_cast<bool>(std::getline(results, line)));
    const std::vector<double> want = qynetu_test::read_numbers(line);
    ASSERT_EQ(want.size(), static_cast<size_t>(6 * rows[k].ph * rows[k].pw));
    std::vector<float> ref(want.begin(), want.end());
    const char* in_names[] = {"data"};
    const void* in_data[] = {xs[k].data()};
    const char* out_names[] = {"p"};
    const void* out_data[] = {ref.data()};
    const std::string stem = dir + "/m" + std::to_string(k);
    void* h = build(k, 0);
    testing::internal::CaptureStdout();
    _qycompiler_save_jmodel_with_check(h, (stem + ".fp32jmodel").c_str(), in_names, in_data, 1,
                                       out_names, out_data, 1);
    const std::string said = testing::internal::GetCapturedStdout();
    delete_qycompiler(h);
    EXPECT_NE(said.find("save_jmodel: compared 1 tensors"), std::string::npos) << said;
    jfw::NetParameter text;
    ASSERT_TRUE(jfw::ReadProtoFromTextFile(stem + ".prototxt", &text));
    ASSERT_EQ(text.layer_size(), 3);
    const jfw::LayerParameter& p = text.layer(1);
    EXPECT_EQ(p.type(), rows[k].type);
    if (p.type() == "AdaptivePooling") {
      EXPECT_EQ(p.adaptive_pooling_param().pooled_h(), rows[k].ph);
      EXPECT_EQ(p.adaptive_pooling_param().pooled_w(), rows[k].pw);
    } else {
      EXPECT_TRUE(p.pooling_param().global_pooling());
      EXPECT_EQ(p.pooling_param().pool(), jfw::PoolingParameter::AVE);
    }
    if (k != 0) continue;
    ref[4] += 0.01f;
    EXPECT_EXIT(
        [&] {
          void* b = build(k, 0);
          _qycompiler_save_jmodel_with_check(b, (stem + "b.fp32jmodel").c_str(), in_names,
                                             in_data, 1, out_names, out_data, 1);
          std::exit(0);
        }(),
        ExitedWithCode(255), "save_jmodel: compare failed at tensor p \\[4\\]");
    EXPECT_EXIT(
        [&] {
          _qycompiler_save_jmodel(build(k, 1), (stem + "c.fp32jmodel").c_str());
          std::exit(0);
        }(),
        ExitedWithCode(255), "save_jmodel: no jmodel form for layer");
  }
}

}  // namespace

namespace {

std::string conv3(const std::string& name, const std::string& bottom, int ic, uint32_t seed) {
  return qynetu_test::conv3x3_layer(name, bottom, ic, seed);
}

// A softmax the calibration keeps in float after an 8-bit layer, read by an
// 8-bit layer: with its 8-bit bottom it takes its own 8-bit road; by table
// into the integer top it compiles with the check, dequantised it stops
// with one line (the graph language's softmax writes float values).
TEST(QynetuClassifier, FloatSoftmaxBetweenEightBitLayers) {
  const struct {
    const char* axis;
    const char* refusal;  // nullptr: compiles with the check
  } rows[] = {
      {"2", nullptr},
      {"-1", nullptr},
      {"1", "layer 'L' \\(Softmax\\): the dequantised softmax along axis 1 needs a float top"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.axis);
    const std::string dir = qynetu_test::scratch_dir(std::string("float_softmax_") + r.axis);
    const std::string net =
        std::string("name: \"net\"\nlayer { name: \"data\" type: \"Input\" top: \"data\" "
                    "input_param { shape { dim: 1 dim: 3 dim: 8 dim: 8 } } }\n") +
        conv3("c1", "data", 3, 29) +
        "layer { name: \"L\" type: \"Softmax\" bottom: \"c1\" top: \"L\" softmax_param { axis: " +
        r.axis + " } }\n" + conv3("c2", "L", 4, 23) +
        "layer { name: \"out\" type: \"Output\" bottom: \"c2\" }\n";
    ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", net));
    ASSERT_EQ(qynetu_test::calibrate_net_by_max(dir, 4, ""), 0);
    jfw::NetParameter text;
    ASSERT_TRUE(jfw::ReadProtoFromTextFile(dir + "/net_int8.prototxt", &text));
    ASSERT_EQ(text.layer(2).name(), "L");
    EXPECT_TRUE(text.layer(2).forward_with_float());
    EXPECT_FALSE(text.layer(2).output_is_float());
    qynetu_test::start_core_trace(dir, true);
    const auto compile = [&] {
      qynetu_test::compile_qy7104x_and_exit(dir, dir + "/net_int8.prototxt",
                                            dir + "/net.int8jmodel", "[1,3,8,8]", dir + "/u", 2);
    };
    if (r.refusal == nullptr) {
      EXPECT_EXIT(compile(), ExitedWithCode(0), "");
    } else {
      EXPECT_DEATH(compile(), r.refusal);
    }
  }
}

}  // namespace
