// Classifier layers: softmax of 8-bit bottoms by table compiled for the
// QY7104X with the result check on the C model, and the float jmodel export
// of the core's adaptive pooling against PyTorch.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "interface/qycompiler_if.h"
#include "interface/qycompiler_if_shape.h"
#include "jfw/io.hpp"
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

// The distances from the maximum, formed on the chip: 16-bit distances
// narrowed to the table's index (an 8-bit difference wrote other indices),
// both signs of bottom, float and 8-bit tops, with and without the logarithm.
TEST(QynetuSoftmax, TableRoadsCompileWithTheResultCheck) {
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
