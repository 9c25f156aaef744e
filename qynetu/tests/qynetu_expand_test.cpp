// The shape-changing converters (Expand, ExpandDims, Flatten): libjfw's
// forwards and the emitted operations on the graph language's host
// reference against numpy, the parameters the core receives, the constant
// and shape-tensor inputs of Expand, the refusals, the generated test
// layers and brief texts against a model drawing glibc's rand(), and small
// networks compiled for the QY7104X with the result check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "interface/qycompiler_if.h"
#include "ir_builder.h"
#include "jfw/io.hpp"
#include "jfw/net.hpp"
#include "ops_shape.h"
#include "qynetu/base_op.h"
#include "qynetu/utils.h"
#include "qynetu_test_util.h"
#include "session.h"

namespace {

using qynetu_test::blob_values;
using qynetu_test::Generated;
using qynetu_test::input;
using qynetu_test::json_list;
using qynetu_test::load;
using qynetu_test::Loaded;
using qynetu_test::read_numbers;
using ::testing::ExitedWithCode;

// The layer "L" of `type` on the input "a"; an unsigned input makes an
// unsigned top.
std::string layer_net(const std::string& dims, const char* dtype, const std::string& type,
                      const std::string& param) {
  return "name: \"e\"\n" + input("a", dims, dtype) + "layer { name: \"L\" type: \"" + type +
         "\" bottom: \"a\" top: \"L\" " +
         (std::string(dtype) == "UINT8" ? "followedbyrelu: true " : "") + param + " }\n";
}

std::string fixed_expand(const std::vector<int>& out) {
  std::string p = "expand_param { output_shape_is_fixed: 1";
  for (int d : out) p += " output_shape: " + std::to_string(d);
  return p + " }";
}

// The JSON lines of the core trace recorded for `entry`.
std::vector<std::string> traced(const std::string& dir, const std::string& entry) {
  std::vector<std::string> lines;
  std::istringstream in(qynetu_test::read_file(dir + "/core_trace.jsonl"));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("{\"entry\":\"" + entry + "\"", 0) == 0) lines.push_back(line);
  }
  return lines;
}

// The top's shape and values as text lines, as the oracle writes them.
std::string shape_and_values(const jfw::Blob<float>& b) {
  std::ostringstream out;
  out.precision(9);
  for (size_t i = 0; i < b.shape().size(); ++i) out << (i ? " " : "") << b.shape()[i];
  out << "\n";
  for (double v : blob_values(b)) out << v << " ";
  return out.str() + "\n";
}

// The oracle's values for the cases, two lines each (shape, values).
std::vector<std::string> oracle_values(const std::string& dir, const std::string& cases) {
  qynetu_test::write_file(dir + "/cases.json", cases);
  const std::string command = std::string(QY_TEST_PYTHON) + " " + QY_TEST_SOURCE_DIR +
                              "/expand_oracle.py values " + dir + "/cases.json " + dir +
                              "/results.txt";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::vector<std::string> lines;
  std::istringstream in(qynetu_test::read_file(dir + "/results.txt"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void expect_values(const std::string& got, const std::string& want_shape,
                   const std::string& want_values, const char* what) {
  std::istringstream in(got);
  std::string shape, values;
  std::getline(in, shape);
  std::getline(in, values);
  EXPECT_EQ(shape, want_shape) << what;
  const std::vector<double> g = read_numbers(values), w = read_numbers(want_values);
  ASSERT_EQ(g.size(), w.size()) << what;
  for (size_t i = 0; i < w.size(); ++i)
    ASSERT_NEAR(g[i], w[i], 1e-6 * std::max(1.0, std::abs(w[i]))) << what << " element " << i;
}

// In a child: "L" deployed in `mode` (its core calls traced into `dir`), and,
// when the host computed it, the top's shape and values written to `file`.
[[noreturn]] void deploy_in_child(const std::string& dir, bool fp32, qylang::QyLangMode mode,
                                  const std::function<void(Loaded&)>& edit,
                                  const std::string& file) {
  setenv("QYLANG_DEBUG_MIDDLE_TENSORS", "1", 1);
  Loaded r = load(dir, fp32);
  if (edit) edit(r);
  qynetu_test::deploy(dir, r, fp32, mode);
  const jfw::Blob<float>& top = *r.net->top_vecs()[r.index][0];
  auto it = qylang::IRBuilder::ref_data.find(top.get_blob_name());
  if (!file.empty() && it != qylang::IRBuilder::ref_data.end()) {
    jfw::Blob<float> got(top.shape());
    got.set_blob_dtype(fp32 ? jfw::DTYPE_FP32 : top.get_blob_dtype());
    if (it->second.size() !=
        static_cast<size_t>(got.count() * jfw::dtype_width(got.get_blob_dtype())))
      std::exit(5);
    std::memcpy(got.mutable_cpu_data<char>(), it->second.data(), it->second.size());
    qynetu_test::write_file(file, shape_and_values(got));
  }
  std::exit(0);
}

struct ValueRow {
  const char* label;
  std::string dims;
  const char* dtype;
  std::string type, param;
  // The oracle's parameters.
  std::string oracle;
};

const std::vector<ValueRow> kRows = {
    {"Expand int8 [1,3,1,1] to [2,3,4,4]", "dim: 1 dim: 3 dim: 1 dim: 1", "INT8", "Expand",
     fixed_expand({2, 3, 4, 4}), "\"out\":[2,3,4,4]"},
    {"Expand uint8 [3,1] to [2,3,4], axes aligned from the last", "dim: 3 dim: 1", "UINT8",
     "Expand", fixed_expand({2, 3, 4}), "\"out\":[2,3,4]"},
    {"Expand int8 [2,3] tiled to [4,6]", "dim: 2 dim: 3", "INT8", "Expand", fixed_expand({4, 6}),
     "\"out\":[4,6]"},
    {"Expand float [2,1,3] to [2,4,3]", "dim: 2 dim: 1 dim: 3", "FP32", "Expand",
     fixed_expand({2, 4, 3}), "\"out\":[2,4,3]"},
    {"ExpandDims int8 [2,3,4] axis -1", "dim: 2 dim: 3 dim: 4", "INT8", "ExpandDims",
     "expand_dims_param { axis: -1 ndims: 1 }", "\"axis\":-1,\"ndims\":1"},
    {"ExpandDims uint8 [2,3] axis 0", "dim: 2 dim: 3", "UINT8", "ExpandDims",
     "expand_dims_param { axis: 0 ndims: 1 }", "\"axis\":0,\"ndims\":1"},
    {"ExpandDims float [2,3,4] axis 1, two axes", "dim: 2 dim: 3 dim: 4", "FP32", "ExpandDims",
     "expand_dims_param { axis: 1 ndims: 2 }", "\"axis\":1,\"ndims\":2"},
    {"Flatten int8 [2,3,4,5] axes 1..2", "dim: 2 dim: 3 dim: 4 dim: 5", "INT8", "Flatten",
     "flatten_param { axis: 1 end_axis: 2 }", "\"axis\":1,\"end_axis\":2"},
    {"Flatten uint8 [2,3,4] axes -2..-1", "dim: 2 dim: 3 dim: 4", "UINT8", "Flatten",
     "flatten_param { axis: -2 end_axis: -1 }", "\"axis\":-2,\"end_axis\":-1"},
    {"Flatten float [2,3,4,5] every axis", "dim: 2 dim: 3 dim: 4 dim: 5", "FP32", "Flatten",
     "flatten_param { axis: 0 end_axis: -1 }", "\"axis\":0,\"end_axis\":-1"},
};

TEST(QynetuExpand, ShapesAndValuesMatchNumpy) {
  const std::string dir = qynetu_test::scratch_dir("expand_values");
  std::vector<std::string> framework, host;
  std::string cases = "[";
  for (size_t k = 0; k < kRows.size(); ++k) {
    const ValueRow& row = kRows[k];
    SCOPED_TRACE(row.label);
    const bool fp32 = std::string(row.dtype) == "FP32";
    const std::string rdir = dir + "/" + std::to_string(k);
    std::filesystem::create_directories(rdir);
    ASSERT_TRUE(qynetu_test::write_jmodel(rdir, "net",
                                          layer_net(row.dims, row.dtype, row.type, row.param)));
    Loaded r = load(rdir, fp32);
    const jfw::Blob<float>& a = *r.net->bottom_vecs()[r.index][0];
    std::vector<double> shape(a.shape().begin(), a.shape().end());
    cases += std::string(k ? "," : "") + "{\"kind\":\"" + row.type +
             "\",\"v\":" + json_list(blob_values(a)) + ",\"shape\":" + json_list(shape) + "," +
             row.oracle + "}";
    r.net->Forward();
    framework.push_back(shape_and_values(*r.net->top_vecs()[r.index][0]));
    // ExpandDims and Flatten re-assert the compile-only mode, so the host
    // leaves their values to the checked compiles below.
    const std::string file = rdir + "/host.txt";
    EXPECT_EXIT(deploy_in_child(rdir, fp32, qylang::BOTH, nullptr, file), ExitedWithCode(0), "");
    host.push_back(row.type == "Expand" ? qynetu_test::read_file(file) : "");
    if (row.type == "Expand") {
      EXPECT_FALSE(host.back().empty());
    }
  }
  const std::vector<std::string> want = oracle_values(dir, cases + "]");
  ASSERT_EQ(want.size(), 2 * kRows.size());
  for (size_t k = 0; k < kRows.size(); ++k) {
    SCOPED_TRACE(kRows[k].label);
    expect_values(framework[k], want[2 * k], want[2 * k + 1], "framework");
    if (!host[k].empty()) expect_values(host[k], want[2 * k], want[2 * k + 1], "host");
    // Values all alike would show little (the smallest inputs hold 3).
    std::vector<double> distinct = read_numbers(want[2 * k + 1]);
    std::sort(distinct.begin(), distinct.end());
    EXPECT_GE(std::unique(distinct.begin(), distinct.end()) - distinct.begin(), 3);
  }
}

// What the core receives: tile counts per axis (after a reshape for an
// input of lower rank) and the flattened shape.
TEST(QynetuExpand, TheCoreReceivesTheLayersParameters) {
  struct Row {
    size_t value_row;
    std::vector<std::pair<std::string, std::string>> entries;  // entry, text in its line
  };
  const std::vector<Row> rows = {
      {0, {{"add_tile_layer_unified", "[2,1,4,4]"}}},
      {1,
       {{"add_reshape_layer_unified", "[1,3,1]"},
        {"add_tile_layer_unified", "[2,1,4],0,{\"name\""}}},
      {7, {{"add_reshape_layer_unified", "\"args\":[[2,12,5],"}}},
      {8, {{"add_reshape_layer_unified", "\"args\":[[2,12],"}}},
  };
  const std::string dir = qynetu_test::scratch_dir("expand_core_calls");
  for (const Row& row : rows) {
    const ValueRow& v = kRows[row.value_row];
    SCOPED_TRACE(v.label);
    const bool fp32 = std::string(v.dtype) == "FP32";
    const std::string rdir = dir + "/" + std::to_string(row.value_row);
    std::filesystem::create_directories(rdir);
    ASSERT_TRUE(
        qynetu_test::write_jmodel(rdir, "net", layer_net(v.dims, v.dtype, v.type, v.param)));
    EXPECT_EXIT(deploy_in_child(rdir, fp32, qylang::COMPILE_TPU, nullptr, ""), ExitedWithCode(0),
                "");
    for (const auto& e : row.entries) {
      const std::vector<std::string> lines = traced(rdir, e.first);
      ASSERT_EQ(lines.size(), 1u) << e.first;
      EXPECT_NE(lines[0].find(e.second), std::string::npos) << lines[0];
    }
  }
}

// A shape bottom "s" of INT32 values {2,3,4}, marked as the framework marks
// shape tensors.
void feed_shape(Loaded& r, const std::string& name) {
  for (jfw::Blob<float>* b : r.net->input_blobs()) {
    if (b->get_blob_name() != name) continue;
    b->set_blob_type(jfw::BLOB_NEURON_SHAPE);
    int32_t* s = b->mutable_cpu_data<int32_t>();
    s[0] = 2, s[1] = 3, s[2] = 4;
  }
}

// An 8-bit blob turned into float values (a quarter of each), as the
// conversion before a float entry leaves it.
void as_float(jfw::Blob<float>& b) {
  const std::vector<double> v = blob_values(b);
  b.set_blob_dtype(jfw::DTYPE_FP32);
  for (size_t i = 0; i < v.size(); ++i) b.mutable_cpu_data<float>()[i] = float(v[i] / 4);
}

// Expand against a shape tensor, and the layer's own weight blob expanded
// to the shape a lone shape bottom gives: values against numpy, the
// expand's shape input and the coefficient tensors' process-wide names.
TEST(QynetuExpand, ShapeTensorAndConstantInputs) {
  const std::string dir = qynetu_test::scratch_dir("expand_inputs");
  const std::string shape_in = input("s", "dim: 3", "INT32");
  std::string weights;
  for (int i = 0; i < 3; ++i) weights += " int32_data: " + std::to_string(i * 50 - 60);
  const std::string own =
      " expand_param { output_shape_is_fixed: 0 } blobs { shape { dim: 3 dim: 1 }"
      " dtype: INT8" +
      weights + " } }\n";
  struct Row {
    const char* label;
    std::string text, entry, in_line;
    std::string oracle;  // the input as the oracle sees it
    bool fp32 = false;
  };
  const std::vector<Row> rows = {
      {"input a [3,1] expanded to the shape tensor",
       "name: \"x\"\n" + input("a", "dim: 3 dim: 1", "INT8") + shape_in +
           "layer { name: \"L\" type: \"Expand\" bottom: \"a\" bottom: \"s\" top: \"L\" "
           "expand_param { output_shape_is_fixed: 0 } }\n",
       "add_expand_layer_unified", "\"args\":[0,\"s\",0,{\"name\":\"a\"", ""},
      {"two layers expanding their own weights",
       "name: \"x\"\n" + shape_in +
           "layer { name: \"K\" type: \"Expand\" bottom: \"s\" top: \"K\"" + own +
           "layer { name: \"L\" type: \"Expand\" bottom: \"s\" top: \"L\"" + own,
       "add_tile_layer_unified", "expand_const_input_", "[-60,-10,40]"},
      // The float entry as a layer computed in float reaches it: bottom 0
      // made float, the shape tensor left in INT32.
      {"the float entry with a float input a [3,1] and the INT32 shape tensor",
       "name: \"x\"\n" + input("a", "dim: 3 dim: 1", "INT8") + shape_in +
           "layer { name: \"L\" type: \"Expand\" bottom: \"a\" bottom: \"s\" top: \"L\" "
           "expand_param { output_shape_is_fixed: 0 } }\n",
       "add_expand_layer_unified", "\"args\":[0,\"s\",0,{\"name\":\"a\"", "", true},
  };
  for (size_t k = 0; k < rows.size(); ++k) {
    const Row& row = rows[k];
    SCOPED_TRACE(row.label);
    const std::string rdir = dir + "/" + std::to_string(k);
    std::filesystem::create_directories(rdir);
    ASSERT_TRUE(qynetu_test::write_jmodel(rdir, "net", row.text));
    std::string framework, values;
    {
      Loaded r = load(rdir, false);
      feed_shape(r, "s");
      r.net->Forward();
      if (row.fp32) as_float(*r.net->bottom_vecs()[r.index][0]);
      framework = shape_and_values(*r.net->top_vecs()[r.index][0]);
      if (row.oracle.empty()) {
        values = json_list(blob_values(*r.net->bottom_vecs()[r.index][0]));
      } else {
        values = row.oracle;
      }
    }
    const std::string file = rdir + "/host.txt";
    // Both layers of the second net are converted, in order, in one process.
    EXPECT_EXIT(
        [&]() {
          setenv("QYLANG_DEBUG_MIDDLE_TENSORS", "1", 1);
          Loaded r = load(rdir, false);
          feed_shape(r, "s");
          // The driver converts after the reference forward has shaped the tops.
          r.net->Forward();
          if (row.fp32) as_float(*r.net->bottom_vecs()[r.index][0]);
          qynetu_test::start_core_trace(rdir, true);
          void* handle = create_qycompiler_dir("QY7104X", (rdir + "/compilation").c_str());
          qylang::set_qycompiler(handle);
          qylang::set_mode(qylang::COMPUTE_CPU);
          qylang::set_mode(qylang::BOTH);
          for (size_t i = 1; i < r.net->layers().size(); ++i) {
            if (r.net->layers()[i]->layer_param().type() != "Expand") continue;
            auto op = qynetu::create_op(r.net->layers()[i]);
            if (row.fp32) {
              op->add_layer_fp32(handle, r.net->bottom_vecs()[i], r.net->top_vecs()[i]);
            } else {
              op->add_layer_fix8b(handle, r.net->bottom_vecs()[i], r.net->top_vecs()[i]);
            }
          }
          const jfw::Blob<float>& top = *r.net->top_vecs()[r.index][0];
          auto it = qylang::IRBuilder::ref_data.find("L");
          if (it == qylang::IRBuilder::ref_data.end()) std::exit(4);
          jfw::Blob<float> got(top.shape());
          got.set_blob_dtype(row.fp32 ? jfw::DTYPE_FP32 : top.get_blob_dtype());
          if (it->second.size() !=
              static_cast<size_t>(got.count() * jfw::dtype_width(got.get_blob_dtype())))
            std::exit(5);
          std::memcpy(got.mutable_cpu_data<char>(), it->second.data(), it->second.size());
          qynetu_test::write_file(file, shape_and_values(got));
          std::exit(0);
        }(),
        ExitedWithCode(0), "");
    const std::vector<std::string> want = oracle_values(
        rdir, "[{\"kind\":\"Expand\",\"v\":" + values + ",\"shape\":[3,1],\"out\":[2,3,4]}]");
    ASSERT_EQ(want.size(), 2u);
    // The framework's 8-bit forward has no float form to compare.
    if (!row.fp32) expect_values(framework, want[0], want[1], "framework");
    expect_values(qynetu_test::read_file(file), want[0], want[1], "host");
    const std::vector<std::string> lines = traced(rdir, row.entry);
    if (row.entry == "add_expand_layer_unified") {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].find(row.in_line), std::string::npos) << lines[0];
      continue;
    }
    // The first constant input of the process is numbered 0, the next 1,
    // each a signed coefficient (INT8, data type 2) as its blob is; viewed at
    // the output's rank, then tiled.
    const std::vector<std::string> views = traced(rdir, "add_reshape_layer_unified");
    ASSERT_EQ(views.size(), 2u);
    ASSERT_EQ(lines.size(), 2u);
    for (int i = 0; i < 2; ++i) {
      const std::string top = i == 0 ? "K" : "L";
      EXPECT_NE(views[i].find("{\"name\":\"expand_const_input_" + std::to_string(i) +
                              "\",\"shape\":[3,1],\"dim\":2,\"is_coeff\":1"),
                std::string::npos)
          << views[i];
      EXPECT_NE(views[i].find("\"data_type\":2"), std::string::npos) << views[i];
      EXPECT_NE(lines[i].find("[2,1,4],0,{\"name\":\"" + top + "_view\",\"shape\":[1,3,1]"),
                std::string::npos)
          << lines[i];
    }
  }
}

struct Refusal {
  const char* label;
  std::string text;
  std::function<void(Loaded&)> edit;
  const char* line;
};

TEST(QynetuExpand, RefusalsEndWithOneLine) {
  const std::string two_bottoms =
      "name: \"x\"\n" + input("a", "dim: 3 dim: 1", "INT8") + input("s", "dim: 3", "INT32") +
      "layer { name: \"L\" type: \"Expand\" bottom: \"a\" bottom: \"s\" top: \"L\" "
      "expand_param { output_shape_is_fixed: 0 } }\n";
  const std::string tiled = layer_net("dim: 2 dim: 3", "INT8", "Expand", fixed_expand({4, 6}));
  const auto fixed_after_load = [](Loaded& r) {
    feed_shape(r, "s");
    r.net->layers()[r.index]
        ->mutable_layer_param()
        ->mutable_expand_param()
        ->set_output_shape_is_fixed(1);
  };
  const std::vector<Refusal> rows = {
      {"a second bottom that is not a shape tensor", two_bottoms, nullptr,
       "Check failed: inputs\\[1\\]->get_blob_type\\(\\) == jfw::BLOB_NEURON_SHAPE layer 'L' "
       "\\(Expand\\)"},
      {"a shape tensor beside a fixed output shape", two_bottoms, fixed_after_load,
       "Check failed: param.output_shape_is_fixed\\(\\) == 0 layer 'L' \\(Expand\\)"},
      {"a lone bottom that is not a shape tensor, no fixed shape",
       layer_net("dim: 3", "INT8", "Expand",
                 "expand_param { output_shape_is_fixed: 0 } blobs { shape { dim: 1 } dtype: INT8 "
                 "int32_data: 1 }"),
       nullptr,
       "Check failed: inputs\\[0\\]->get_blob_type\\(\\) == jfw::BLOB_NEURON_SHAPE layer 'L' "
       "\\(Expand\\)"},
      {"a top of fewer axes than the input", tiled,
       [](Loaded& r) { r.net->top_vecs()[r.index][0]->Reshape({24}); },
       "Check failed: input_A->shape\\(\\).size\\(\\) <= output->shape\\(\\).size\\(\\) layer 'L' "
       "\\(Expand\\)"},
      {"a top extent that the input's does not divide", tiled,
       [](Loaded& r) {
         r.net->top_vecs()[r.index][0]->Reshape({4, 7});
       },
       "layer 'L' \\(Expand\\): output extent 7 of axis 1 is not a multiple of the input's 3"},
      {"a flattened top of another count",
       layer_net("dim: 2 dim: 3 dim: 4", "INT8", "Flatten", "flatten_param { axis: 1 }"),
       [](Loaded& r) {
         r.net->top_vecs()[r.index][0]->Reshape({2, 11});
       },
       "layer 'L' \\(Flatten\\): a top of 22 values for a bottom of 24"},
      {"an ExpandDims axis past the input's axes",
       layer_net("dim: 2 dim: 3", "INT8", "ExpandDims", "expand_dims_param { axis: 1 ndims: 1 }"),
       [](Loaded& r) {
         r.net->layers()[r.index]->mutable_layer_param()->mutable_expand_dims_param()->set_axis(3);
       },
       "layer 'L' \\(ExpandDims\\): axis 3 and ndims 1 do not fit a bottom of 2 axes"},
  };
  const std::string dir = qynetu_test::scratch_dir("expand_refusals");
  for (size_t k = 0; k < rows.size(); ++k) {
    const Refusal& row = rows[k];
    SCOPED_TRACE(row.label);
    const std::string rdir = dir + "/" + std::to_string(k);
    std::filesystem::create_directories(rdir);
    ASSERT_TRUE(qynetu_test::write_jmodel(rdir, "net", row.text));
    EXPECT_EXIT(deploy_in_child(rdir, false, qylang::COMPILE_TPU, row.edit, ""),
                ExitedWithCode(255), row.line);
  }
  // The framework refuses what it cannot shape, naming the layer.
  const std::string bad = dir + "/framework";
  std::filesystem::create_directories(bad);
  ASSERT_TRUE(qynetu_test::write_jmodel(
      bad, "net", layer_net("dim: 2 dim: 3", "INT8", "Expand", fixed_expand({3, 3}))));
  EXPECT_EXIT(load(bad, false), ExitedWithCode(255),
              "L.*Expand.*output extent 3 of axis 0 is not a multiple of the input's 2");
}

void write_shapes(const Generated& g, std::ostream& out) {
  for (size_t i = 0; i < g.shapes.size(); ++i) {
    out << (i ? ";" : "");
    for (size_t d = 0; d < g.shapes[i].size(); ++d) out << (d ? "," : "") << g.shapes[i][d];
  }
  out << "\n";
  for (size_t i = 0; i < g.dtypes.size(); ++i)
    out << (i ? " " : "") << qynetu::get_dtype_string(g.dtypes[i]);
  out << "\n";
}

// Names, roles, data and the counts common to the three generators.
bool common_ok(const Generated& g, const std::string& type, std::ostream& out) {
  const jfw::LayerParameter& p = g.p;
  const size_t n = g.shapes.size();
  if (p.type() != type || p.phase() != jfw::TEST || p.name() != p.top(0) || p.top_size() != 1 ||
      p.bottom_size() != static_cast<int>(n) || g.dtypes.size() != n || g.types.size() != n ||
      g.data.size() != n || p.blobs_size() != 0)
    return false;
  for (size_t i = 0; i < n; ++i) {
    if (g.types[i] != jfw::BLOB_NEURON || g.data[i]) return false;
    out << (i ? " " : "") << p.bottom(static_cast<int>(i));
  }
  out << "\n" << p.top(0) << "\n";
  write_shapes(g, out);
  return true;
}

TEST(QynetuExpand, TestLayersFollowTheRandModel) {
  const qynetu_test::Seeds seeds = {{1, true},  {2, true},  {3, true}, {9, true},
                                    {1, false}, {4, false}, {6, false}};
  qynetu_test::expect_generated_like_the_model(
      "Expand", "expand_gen", seeds,
      [](const Generated& g, qynetu::BaseOp& op, std::ostream& out) {
        if (!common_ok(g, "Expand", out)) return false;
        const jfw::ExpandParameter& e = g.p.expand_param();
        out << "fixed=" << e.output_shape_is_fixed() << " output_shape=";
        for (int i = 0; i < e.output_shape_size(); ++i) out << (i ? "," : "") << e.output_shape(i);
        out << "\n" << op.layer_param_brief_info(g.p, g.shapes, g.dtypes, g.types) << "\n";
        return true;
      },
      "expand_oracle.py");
  qynetu_test::expect_generated_like_the_model(
      "ExpandDims", "expand_dims_gen", seeds,
      [](const Generated& g, qynetu::BaseOp& op, std::ostream& out) {
        if (!common_ok(g, "ExpandDims", out)) return false;
        const jfw::ExpandDimsParameter& e = g.p.expand_dims_param();
        out << "axis=" << e.axis() << " ndims=" << e.ndims() << "\n"
            << op.layer_param_brief_info(g.p, g.shapes, g.dtypes, g.types) << "\n";
        return true;
      },
      "expand_oracle.py");
  qynetu_test::expect_generated_like_the_model(
      "Flatten", "flatten_gen", seeds,
      [](const Generated& g, qynetu::BaseOp& op, std::ostream& out) {
        if (!common_ok(g, "Flatten", out)) return false;
        const jfw::FlattenParameter& f = g.p.flatten_param();
        out << "axis=" << f.axis() << " end_axis=" << f.end_axis() << "\n"
            << op.layer_param_brief_info(g.p, g.shapes, g.dtypes, g.types) << "\n";
        return true;
      },
      "expand_oracle.py");
}

TEST(QynetuExpand, BriefTextsAndGeneratorChecks) {
  jfw::LayerParameter p;
  p.mutable_expand_dims_param()->set_axis(-1);
  p.mutable_expand_dims_param()->set_ndims(1);
  auto dims = qynetu::create_op_by_name("ExpandDims");
  EXPECT_EQ(dims->layer_param_brief_info(p, {{2, 3, 4}}, {jfw::DTYPE_INT8}, {jfw::BLOB_NEURON}),
            "bottom_shape=[2,3,4], i8, axis=-1(3/-1), ndims=1");
  jfw::LayerParameter two;
  two.mutable_expand_param()->set_output_shape_is_fixed(0);
  EXPECT_EQ(qynetu::create_op_by_name("Expand")->layer_param_brief_info(
                two, {{3, 1}, {2, 3, 4}}, {jfw::DTYPE_UINT8, jfw::DTYPE_INT8}, {}),
            "num_bottoms=2, bottom_shape=[3,1], u8, top_shape=[2,3,4]");

  struct Check {
    const char* type;
    std::vector<std::vector<int>> shapes;
    std::vector<jfw::blob_data_type> dtypes;
    std::vector<jfw::blob_type> types;
    bool two_tops;
    const char* line;
  };
  const std::vector<Check> rows = {
      {"Expand",
       {{1, 2}, {2, 2}},
       {},
       {},
       false,
       "Check failed: bottom_shapes.size\\(\\) == num_bottoms "},
      {"Expand",
       {},
       {jfw::DTYPE_INT16},
       {},
       false,
       "Check failed: bottom_dtypes\\[0\\] == jfw::DTYPE_INT8 \\|\\| bottom_dtypes\\[0\\] == "
       "jfw::DTYPE_UINT8 "},
      {"Expand", {}, {}, {}, true, "Check failed: top_names->size\\(\\) == 1"},
      {"ExpandDims",
       {},
       {},
       {jfw::BLOB_COEFF},
       false,
       "Check failed: bottom_types\\[i\\] == jfw::BLOB_NEURON "},
      {"ExpandDims", {}, {}, {}, true, "Check failed: top_names->size\\(\\) == num_tops"},
      {"Flatten",
       {},
       {jfw::DTYPE_FP32},
       {},
       false,
       "Check failed: bottom_dtypes\\[i\\] == jfw::DTYPE_INT8 \\|\\| bottom_dtypes\\[0\\] == "
       "jfw::DTYPE_UINT8 "},
  };
  const std::vector<std::string> two_tops = {"t", "u"};
  for (const Check& c : rows) {
    SCOPED_TRACE(c.line);
    EXPECT_EXIT(
        [&]() {
          // Expand draws its bottom count unless names are given: one name.
          const std::vector<std::string> one = {"x"};
          jfw::LayerParameter lp;
          std::vector<std::vector<int>> shapes = c.shapes;
          std::vector<jfw::blob_data_type> dtypes = c.dtypes;
          std::vector<jfw::blob_type> types = c.types;
          std::vector<std::shared_ptr<float>> data;
          qynetu::create_op_by_name(c.type)->gen_test_layer_param(
              lp, shapes, dtypes, types, data, nullptr, &one, c.two_tops ? &two_tops : nullptr,
              true);
          exit(0);
        }(),
        ExitedWithCode(255), c.line);
  }
}

// Compiled for the QY7104X with every compared tensor checked on the C model.
TEST(QynetuExpand, SmallNetworksCompileWithTheResultCheck) {
  struct Net {
    std::string name, text;
    std::vector<const char*> entries;
    int compared;
  };
  const std::vector<Net> nets = {
      {"expand_lower_rank",
       layer_net(kRows[1].dims, "UINT8", "Expand", kRows[1].param) +
           "layer { name: \"out\" type: \"Output\" bottom: \"L\" }\n",
       {"qynetu: Expand::add_layer_fix8b(): layer-name=L"},
       1},
      {"expand_dims_then_flatten",
       "name: \"n\"\n" + input("a", "dim: 2 dim: 3 dim: 4", "INT8") +
           "layer { name: \"D\" type: \"ExpandDims\" bottom: \"a\" top: \"D\" "
           "expand_dims_param { axis: -1 ndims: 1 } }\n"
           "layer { name: \"F\" type: \"Flatten\" bottom: \"D\" top: \"F\" "
           "flatten_param { axis: 1 end_axis: 2 } }\n"
           "layer { name: \"out\" type: \"Output\" bottom: \"F\" }\n",
       {"qynetu: ExpandDims::add_layer_fix8b(): layer-name=D",
        "qynetu: Flatten::add_layer_fix8b(): layer-name=F"},
       2},
  };
  for (const Net& n : nets) {
    SCOPED_TRACE(n.name);
    const std::string dir = qynetu_test::scratch_dir("expand_net_" + n.name);
    ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", n.text));
    qynetu_test::start_core_trace(dir, true);
    EXPECT_EXIT(qynetu_test::compile_checked_and_exit(dir, n.entries, n.compared),
                ExitedWithCode(0), "");
  }
}

// A float model whose Concat joins two convolutions of very different
// ranges calibrates it in 8 bits: one scale for the top, each bottom brought
// to it by its own multiplier and shift; the Flatten after it keeps that
// scale. The 8-bit model follows the float one and compiles for the QY7104X
// with every layer checked.
TEST(QynetuExpand, CalibratedConcatOfBranchesAtTwoScalesCompiles) {
  const std::string dir = qynetu_test::scratch_dir("expand_calibration");
  const auto conv = [](const std::string& name, uint32_t seed, int range) {
    return "layer { name: \"" + name + "\" type: \"Convolution\" bottom: \"data\" top: \"" + name +
           "\" convolution_param { num_output: 4 kernel_size: 3 pad: 1 bias_term: true }" +
           qynetu_test::coeff_blob("dim: 4 dim: 3 dim: 3 dim: 3", 108, "FP32", seed, -range,
                                   range) +
           qynetu_test::coeff_blob("dim: 4", 4, "FP32", seed + 1, -1, 1) + " }\n";
  };
  const std::string net =
      "name: \"net\"\n" + input("data", "dim: 1 dim: 3 dim: 8 dim: 8", "FP32") +
      conv("small", 3, 1) + conv("large", 5, 24) +
      "layer { name: \"rs\" type: \"ReLU\" bottom: \"small\" top: \"rs\" }\n"
      "layer { name: \"rl\" type: \"ReLU\" bottom: \"large\" top: \"rl\" }\n"
      "layer { name: \"cat\" type: \"Concat\" bottom: \"rs\" bottom: \"rl\" top: \"cat\" "
      "concat_param { axis: 1 } }\n"
      "layer { name: \"flat\" type: \"Flatten\" bottom: \"cat\" top: \"flat\" "
      "flatten_param { axis: 2 } }\n"
      "layer { name: \"out\" type: \"Output\" bottom: \"flat\" }\n";
  ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", net));
  ASSERT_EQ(qynetu_test::calibrate_net_by_max(dir, 4), 0);
  jfw::NetParameter text;
  ASSERT_TRUE(jfw::ReadProtoFromTextFile(dir + "/net_int8.prototxt", &text));
  ASSERT_EQ(text.layer_size(), 8);
  const jfw::LayerParameter& cat = text.layer(5);
  ASSERT_EQ(cat.type(), "Concat");
  EXPECT_FALSE(cat.forward_with_float());
  ASSERT_EQ(cat.mul_branch_size(), 2);
  ASSERT_EQ(cat.rshift_branch_size(), 2);
  ASSERT_EQ(cat.scaleconvertbacktofloat_input_mul_size(), 2);
  ASSERT_EQ(cat.scaleconvertbacktofloat_output_mul_size(), 1);
  const double s_out = cat.scaleconvertbacktofloat_output_mul(0);
  const double s0 = cat.scaleconvertbacktofloat_input_mul(0);
  const double s1 = cat.scaleconvertbacktofloat_input_mul(1);
  EXPECT_GT(s1 / s0, 4.0) << "the branches should come at different scales";
  for (int i = 0; i < 2; ++i) {
    const double want = cat.scaleconvertbacktofloat_input_mul(i) / s_out;
    const double got = std::ldexp(double(cat.mul_branch(i)), -int(cat.rshift_branch(i)));
    EXPECT_NEAR(got, want, want / 128) << "bottom " << i;
    EXPECT_GE(cat.mul_branch(i), 128u) << "bottom " << i << " wastes the multiplier's bits";
  }
  const jfw::LayerParameter& flat = text.layer(6);
  EXPECT_FALSE(flat.forward_with_float());
  EXPECT_FLOAT_EQ(flat.scaleconvertbacktofloat_output_mul(0), float(s_out));
  qynetu_test::expect_calibrated(dir + "/net.prototxt", dir + "/net.fp32jmodel",
                                 dir + "/net_int8.prototxt", dir + "/net.int8jmodel");
  qynetu_test::start_core_trace(dir, true);
  EXPECT_EXIT(
      qynetu_test::compile_qy7104x_and_exit(dir, dir + "/net_int8.prototxt",
                                            dir + "/net.int8jmodel", "[1,3,8,8]", dir + "/u", 3),
      ExitedWithCode(0), "");
}

// Layers that only move values keep their bottom's scale and sign in the
// 8-bit model (none is left in float), and the calibrated net compiles with
// every compared tensor checked on the C model.
TEST(QynetuExpand, CalibratedMovesKeepTheirBottomsScale) {
  const std::string dir = qynetu_test::scratch_dir("moves_calibration");
  const std::string net =
      "name: \"net\"\n" + input("data", "dim: 1 dim: 3 dim: 8 dim: 8", "FP32") +
      "layer { name: \"conv\" type: \"Convolution\" bottom: \"data\" top: \"conv\" "
      "convolution_param { num_output: 8 kernel_size: 3 pad: 1 bias_term: true }" +
      qynetu_test::coeff_blob("dim: 8 dim: 3 dim: 3 dim: 3", 216, "FP32", 7, -8, 8) +
      qynetu_test::coeff_blob("dim: 8", 8, "FP32", 8, -1, 1) + " }\n" +
      "layer { name: \"relu\" type: \"ReLU\" bottom: \"conv\" top: \"relu\" }\n"
      "layer { name: \"perm\" type: \"Permute\" bottom: \"relu\" top: \"perm\" "
      "permute_param { order: 0 order: 1 order: 3 order: 2 } }\n"
      "layer { name: \"shuf\" type: \"ShuffleChannel\" bottom: \"perm\" top: \"shuf\" "
      "shuffle_channel_param { group: 2 } }\n"
      "layer { name: \"reorg\" type: \"Reorg\" bottom: \"shuf\" top: \"reorg\" "
      "reorg_param { stride: 2 } }\n"
      "layer { name: \"cut\" type: \"Slice\" bottom: \"reorg\" top: \"a\" top: \"b\" "
      "slice_param { axis: 1 } }\n"
      "layer { name: \"shape\" type: \"Reshape\" bottom: \"a\" top: \"shape\" "
      "reshape_param { shape { dim: 1 dim: 16 dim: 16 } } }\n"
      "layer { name: \"out1\" type: \"Output\" bottom: \"shape\" }\n"
      "layer { name: \"out2\" type: \"Output\" bottom: \"b\" }\n";
  ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", net));
  ASSERT_EQ(qynetu_test::calibrate_net_by_max(dir, 4), 0);
  jfw::NetParameter text;
  ASSERT_TRUE(jfw::ReadProtoFromTextFile(dir + "/net_int8.prototxt", &text));
  ASSERT_EQ(text.layer_size(), 10);
  const float s_relu = text.layer(2).scaleconvertbacktofloat_output_mul(0);
  for (int i = 3; i <= 7; ++i) {
    const jfw::LayerParameter& l = text.layer(i);
    SCOPED_TRACE(l.type());
    EXPECT_FALSE(l.forward_with_float());
    ASSERT_GE(l.scaleconvertbacktofloat_output_mul_size(), 1);
    for (float s : l.scaleconvertbacktofloat_output_mul()) EXPECT_FLOAT_EQ(s, s_relu);
    // The rectified values stay unsigned through the moves.
    EXPECT_TRUE(l.followedbyrelu());
  }
  qynetu_test::expect_follows_float(dir + "/net.prototxt", dir + "/net.fp32jmodel",
                                    dir + "/net_int8.prototxt", dir + "/net.int8jmodel");
  qynetu_test::start_core_trace(dir, true);
  EXPECT_EXIT(
      qynetu_test::compile_qy7104x_and_exit(dir, dir + "/net_int8.prototxt",
                                            dir + "/net.int8jmodel", "[1,3,8,8]", dir + "/u", 4),
      ExitedWithCode(0), "");
}

// The core's concat and expand layers exported to the float jmodel, checked
// by the framework's forward against numpy's concatenate and broadcast_to.
TEST(QynetuExpand, CoreConcatAndExpandExportToTheirKinds) {
  const std::string dir = qynetu_test::scratch_dir("expand_export");
  qynetu_test::start_core_trace(dir, true);
  std::vector<float> a(6), b(4);
  for (size_t i = 0; i < a.size(); ++i) a[i] = 0.5f * float(i) - 1.25f;
  for (size_t i = 0; i < b.size(); ++i) b[i] = 3.0f - float(i);
  std::vector<double> av(a.begin(), a.end()), bv(b.begin(), b.end());
  qynetu_test::write_file(dir + "/cases.json",
                          "{\"a\":" + json_list(av) + ",\"b\":" + json_list(bv) + "}");
  const std::string command =
      std::string(QY_TEST_PYTHON) + " -c \"import json, numpy as np; c = json.load(open('" + dir +
      "/cases.json')); y = np.broadcast_to(np.concatenate([np.reshape(c['a'], (2, 3)), "
      "np.reshape(c['b'], (2, 2))], axis=1), (3, 2, 5)); open('" +
      dir + "/want.txt', 'w').write(' '.join(repr(float(v)) for v in y.ravel()))\"";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::vector<float> want;
  for (double v : read_numbers(qynetu_test::read_file(dir + "/want.txt")))
    want.push_back(static_cast<float>(v));
  ASSERT_EQ(want.size(), 30u);

  void* h = create_qycompiler_dir("QY7104X", dir.c_str());
  qylang::set_qycompiler(h);
  qylang::set_mode(qylang::COMPUTE_CPU);
  qylang::set_mode(qylang::COMPILE_TPU);
  {
    qylang::Tensor ta("a", qylang::FLOAT32, qylang::DATA_TENSOR, {2, 3});
    qylang::Tensor tb("b", qylang::FLOAT32, qylang::DATA_TENSOR, {2, 2});
    qylang::Tensor tc("c", qylang::FLOAT32, qylang::DATA_TENSOR, {2, 5});
    qylang::concat({&ta, &tb}, tc, 1);
    const int32_t shape[] = {3, 2, 5};
    qylang::Tensor ts("s", qylang::INT32, qylang::COEFF_TENSOR, std::vector<int>{3});
    ts.set_data(reinterpret_cast<const char*>(shape));
    qylang::constdata(ts);
    qylang::Tensor te("e", qylang::FLOAT32, qylang::DATA_TENSOR, {3, 2, 5});
    qylang::expand(tc, te, ts);
    qylang::add_output("e");
  }
  const char* in_names[] = {"a", "b"};
  const void* in_data[] = {a.data(), b.data()};
  const char* out_names[] = {"e"};
  const void* out_data[] = {want.data()};
  testing::internal::CaptureStdout();
  _qycompiler_save_jmodel_with_check(h, (dir + "/x.fp32jmodel").c_str(), in_names, in_data, 2,
                                     out_names, out_data, 1);
  const std::string out = testing::internal::GetCapturedStdout();
  delete_qycompiler(h);
  EXPECT_NE(out.find("save_jmodel: compared 1 tensors, largest difference 0"), std::string::npos)
      << out;
  jfw::NetParameter text;
  ASSERT_TRUE(jfw::ReadProtoFromTextFile(dir + "/x.prototxt", &text));
  std::vector<std::string> types;
  for (const auto& l : text.layer()) types.push_back(l.type());
  ASSERT_EQ(types, (std::vector<std::string>{"Input", "Input", "Concat", "Expand", "Output"}));
  EXPECT_EQ(text.layer(2).bottom_size(), 2);
  EXPECT_EQ(text.layer(2).concat_param().axis(), 1);
  const jfw::ExpandParameter& e = text.layer(3).expand_param();
  EXPECT_EQ(e.output_shape_is_fixed(), 1);
  EXPECT_EQ(std::vector<int>(e.output_shape().begin(), e.output_shape().end()),
            (std::vector<int>{3, 2, 5}));
}

}  // namespace
