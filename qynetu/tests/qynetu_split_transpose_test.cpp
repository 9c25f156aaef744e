// Split, SplitTF, Squeeze (and ShapeSqueeze) and Transpose: the emitted
// operations on the graph language's host reference and libjfw's forward
// against numpy in 8 bits and float, the refusals, the SplitTF test layers
// against a model drawing glibc's rand(), and small networks compiled for
// the QY7104X with the result check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <google/protobuf/text_format.h>

#include "interface/qycompiler_if.h"
#include "interface/qycompiler_if_shape.h"
#include "jfw/io.hpp"
#include "ops_shape.h"
#include "qynetu/base_op.h"
#include "qynetu/utils.h"
#include "qynetu_test_util.h"
#include "session.h"

namespace {

using ::testing::ExitedWithCode;
using qynetu_test::blob_values;
using qynetu_test::input;
using qynetu_test::json_list;
using qynetu_test::Loaded;
using qynetu_test::read_numbers;

// One layer "L" of `kind` on input "a", tops "L" or "L0".."L<n-1>".
struct MoveRow {
  // Shown when a check of this row fails, and joined with the top's number to label that top's
  // comparison.
  const char* label;
  const char* kind;
  // The shape as `dim: N` entries in protobuf text form; move_net hands it to input() for the
  // net's input "a".
  std::string dims;
  // "FP32" sends the row down the float road, any other type down the 8-bit one.
  const char* dtype;
  // Also the number of tops read back per row, so it must agree with the parts that `param` asks
  // for.
  int tops;
  // Pasted as it stands inside the layer's braces; an empty string leaves the layer on its
  // defaults.
  std::string param;
};

// Builds the whole net as prototxt text. Nothing is checked here: a bad parameter first shows when
// the written model is loaded, which the refusal rows rely on.
std::string move_net(const MoveRow& row) {
  std::string text = "name: \"m\"\n" + input("a", row.dims, row.dtype) +
                     "layer { name: \"L\" type: \"" + row.kind + "\" bottom: \"a\"";
  if (row.tops == 1) {
    text += " top: \"L\"";
  } else {
    for (int i = 0; i < row.tops; ++i) text += " top: \"L" + std::to_string(i) + "\"";
  }
  if (std::string(row.dtype) == "UINT8") text += " followedbyrelu: true";
  return text + " " + row.param + " }\n";
}

// A lone split_size is a count, several are extents: on the axis of 12 a single 3 gives three
// parts of 4, while 2, 5 and 3 cut the axis of 10 into those very lengths. The order of the rows
// fixes the order of the oracle's results.
const std::vector<MoveRow> kMoves = {
    {"Split int8 into three copies", "Split", "dim: 2 dim: 3 dim: 4 dim: 5", "INT8", 3, ""},
    {"Split float into two copies", "Split", "dim: 4 dim: 6", "FP32", 2, ""},
    {"SplitTF int8, three equal parts of axis 1 (12)", "SplitTF", "dim: 2 dim: 12 dim: 3", "INT8",
     3, "split_tf_param { axis: 1 split_size: 3 }"},
    {"SplitTF uint8, parts 2, 5, 3 of axis -1", "SplitTF", "dim: 2 dim: 3 dim: 10", "UINT8", 3,
     "split_tf_param { axis: -1 split_size: 2 split_size: 5 split_size: 3 }"},
    {"SplitTF float, parts 1 and 3 of axis 0", "SplitTF", "dim: 4 dim: 5", "FP32", 2,
     "split_tf_param { axis: 0 split_size: 1 split_size: 3 }"},
    {"SplitTF int8, rank 5, axis -3", "SplitTF", "dim: 2 dim: 3 dim: 5 dim: 2 dim: 3", "INT8", 2,
     "split_tf_param { axis: -3 split_size: 4 split_size: 1 }"},
    {"Squeeze int8, axis -1 of [2,3,1]", "Squeeze", "dim: 2 dim: 3 dim: 1", "INT8", 1,
     "squeeze_param { axis: -1 }"},
    {"Squeeze uint8, every unit axis of [1,3,1,5]", "Squeeze", "dim: 1 dim: 3 dim: 1 dim: 5",
     "UINT8", 1, ""},
    {"ShapeSqueeze float, axes 0 and 2", "ShapeSqueeze", "dim: 1 dim: 4 dim: 1 dim: 3", "FP32", 1,
     "squeeze_param { axis: 0 axis: 2 }"},
    {"Transpose int8, order 0,3,1,2 of [1,8,4,5]", "Transpose", "dim: 1 dim: 8 dim: 4 dim: 5",
     "INT8", 1, "transpose_param { order: 0 order: 3 order: 1 order: 2 }"},
    {"Transpose uint8, short order 1,0 of [2,3,4]", "Transpose", "dim: 2 dim: 3 dim: 4", "UINT8", 1,
     "transpose_param { order: 1 order: 0 }"},
    {"Transpose float, order 0,2,3,1 and a fifth entry unused", "Transpose",
     "dim: 2 dim: 3 dim: 4 dim: 5", "FP32", 1,
     "transpose_param { order: 0 order: 2 order: 3 order: 1 order: 4 }"},
    {"Transpose int8, rank 5, order 4,0,3,1,2", "Transpose", "dim: 2 dim: 3 dim: 2 dim: 4 dim: 3",
     "INT8", 1, "transpose_param { order: 4 order: 0 order: 3 order: 1 order: 2 }"},
};

// The oracle's view of the loaded layer.
std::string move_case(const MoveRow& row, const Loaded& r) {
  // The parameters come from the loaded layer and not from the row's text, so the oracle works
  // with what the framework parsed.
  const jfw::LayerParameter& lp = r.net->layers()[r.index]->layer_param();
  const jfw::Blob<float>& a = *r.net->bottom_vecs()[r.index][0];
  std::vector<double> shape(a.shape().begin(), a.shape().end());
  // Each case carries the same keys whatever its kind; fields that a kind does not use hold the
  // parameter's default or an empty list. ShapeSqueeze goes out as Squeeze, since the two do the
  // same move.
  std::string c = std::string("{\"kind\":\"") +
                  (std::string(row.kind) == "ShapeSqueeze" ? "Squeeze" : row.kind) +
                  "\",\"v\":" + json_list(blob_values(a)) + ",\"shape\":" + json_list(shape) +
                  ",\"tops\":" + std::to_string(row.tops);
  const int rank = a.num_axes();
  const int axis = lp.split_tf_param().axis();
  // Negative axes count from the end: -1 on rank 3 becomes 2, and -3 on rank 5 becomes 2 as well.
  c += ",\"axis\":" + std::to_string(axis < 0 ? axis + rank : axis);
  const auto& sizes = lp.split_tf_param().split_size();
  c += ",\"sizes\":" + json_list(std::vector<double>(sizes.begin(), sizes.end()));
  std::vector<double> axes;
  // The same wrap for squeeze axes: -1 of [2,3,1] becomes 2. With no axis given the list stays
  // empty, which stands for every unit axis.
  for (int x : lp.squeeze_param().axis()) axes.push_back(x < 0 ? x + rank : x);
  c += ",\"axes\":" + json_list(axes);
  // The order is passed on unchanged, so the short 1,0 on three axes and the five entries on four
  // axes are for the oracle to complete or cut.
  const auto& order = lp.transpose_param().order();
  return c + ",\"order\":" + json_list(std::vector<double>(order.begin(), order.end())) + "}";
}

// Works in two steps: every row is run on both roads first, then a single Python run computes the
// wanted values for all of them. `framework`, `host` and `labels` grow together by one entry per
// top, so one index serves all three.
TEST(QynetuSplitTranspose, RoadsMatchNumpy) {
  const std::string dir = qynetu_test::scratch_dir("split_transpose_values");
  std::vector<std::vector<double>> framework, host;
  std::vector<std::string> labels;
  std::string cases = "[";
  for (size_t k = 0; k < kMoves.size(); ++k) {
    const MoveRow& row = kMoves[k];
    SCOPED_TRACE(row.label);
    const bool fp32 = std::string(row.dtype) == "FP32";
    const std::string rdir = dir + "/" + std::to_string(k);
    // Each row gets its own numbered directory, which keeps the models and host files of different
    // rows apart.
    std::filesystem::create_directories(rdir);
    ASSERT_TRUE(qynetu_test::write_jmodel(rdir, "net", move_net(row)));
    Loaded r = qynetu_test::load(rdir, fp32);
    // The case is written before Forward, from the bottom that Forward is about to read, so the
    // oracle and the framework start from the same numbers.
    cases += (k ? "," : "") + move_case(row, r);
    r.net->Forward();
    for (int t = 0; t < row.tops; ++t) {
      const jfw::Blob<float>& top = *r.net->top_vecs()[r.index][static_cast<size_t>(t)];
      // The moves keep the element type.
      EXPECT_EQ(top.get_blob_dtype(), r.net->bottom_vecs()[r.index][0]->get_blob_dtype());
      framework.push_back(blob_values(top));
      const std::string file = rdir + "/host" + std::to_string(t) + ".txt";
      // The helper ends its process, so it runs in a child and hands its values back through the
      // file. The empty pattern accepts any error output; the exit status alone decides.
      EXPECT_EXIT(qynetu_test::host_values_and_exit(rdir, fp32, file, t), ExitedWithCode(0), "");
      host.push_back(read_numbers(qynetu_test::read_file(file)));
      labels.push_back(std::string(row.label) + ", top " + std::to_string(t));
    }
  }
  // The JSON list opened before the loop is closed only here, once the last row has been added.
  qynetu_test::write_file(dir + "/cases.json", cases + "]");
  const std::string command = std::string(QY_TEST_PYTHON) + " " + QY_TEST_SOURCE_DIR +
                              "/split_transpose_oracle.py values " + dir + "/cases.json " + dir +
                              "/results.txt";
  // A failed oracle ends the test at once, as there would be no results to compare with.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::istringstream results(qynetu_test::read_file(dir + "/results.txt"));
  // The oracle writes one line per top, in the order of the cases and then of their tops, so line
  // k belongs to entry k of the three lists.
  for (size_t k = 0; k < framework.size(); ++k) {
    SCOPED_TRACE(labels[k]);
    std::string line;
    ASSERT_TRUE(static_cast<bool>(std::getline(results, line)));
    const std::vector<double> want = read_numbers(line);
    // Compared exactly: these layers only move or copy elements, so there is no rounding to allow
    // for.
    EXPECT_EQ(framework[k], want);
    // The host values pass through a text of nine digits.
    ASSERT_EQ(host[k].size(), want.size());
    // The tolerance is absolute up to magnitude 1 and relative above it: 1e-6 for a wanted 0.5,
    // but 1e-4 for a wanted 100.
    for (size_t i = 0; i < want.size(); ++i)
      ASSERT_NEAR(host[k][i], want[i], 1e-6 * std::max(1.0, std::abs(want[i]))) << "element " << i;
  }
  std::string extra;
  // Every line must have been used up; one left over would mean that the oracle and the test count
  // the tops differently.
  EXPECT_FALSE(static_cast<bool>(std::getline(results, extra))) << "more tops in the oracle";
}

// A layer deployed on blobs made by hand: the framework's own set-up would
// refuse most of these before the converter sees them.
struct Refusal {
  const char* label;
  std::string text;  // the LayerParameter
  // Shape of the single bottom.
  std::vector<int> in;
  // One shape per top. The number of entries also sets how many tops the layer is given, which the
  // part counts in the messages refer to.
  std::vector<std::vector<int>> out;
  // Picks the deploy call, add_layer_fp32 or add_layer_fix8b.
  bool fp32;
  // A regular expression searched for in the child's error output, hence the escaped parentheses.
  std::string line;
};

// Runs in a child process. A converter that accepts the layer reaches the exit with 0 at the end,
// so a refusal that no longer happens shows up as a wrong status.
[[noreturn]] void refusal_and_exit(const Refusal& r) {
  jfw::LayerParameter p;
  // Status 3 sets a mistake in the row's own text apart from a refusal, which ends with 255.
  if (!google::protobuf::TextFormat::ParseFromString(r.text, &p)) exit(3);
  p.add_bottom("a");
  jfw::Blob<float> in(r.in);
  std::vector<std::unique_ptr<jfw::Blob<float>>> outs;
  // `outs` owns the blobs and `tops` only points at them. The unique_ptr keeps each blob at its
  // address while `outs` grows, so earlier pointers stay valid.
  qynetu::Blobs tops;
  for (const auto& s : r.out) {
    // The name uses the count before the push, so the tops are t0, t1 and so on.
    p.add_top("t" + std::to_string(tops.size()));
    outs.push_back(std::make_unique<jfw::Blob<float>>(s));
    tops.push_back(outs.back().get());
  }
  auto layer = std::shared_ptr<jfw::Layer<float>>(jfw::LayerRegistry<float>::CreateLayer(p));
  qynetu_test::start_core_trace(qynetu_test::scratch_dir("split_transpose_refusals"), false);
  // The handle is just the address of an int, not a compiler: the rows expect the stop to come
  // before a real one is needed.
  static int dummy = 0;
  qylang::set_qycompiler(&dummy);
  qylang::set_mode(qylang::COMPUTE_CPU);
  qylang::set_mode(qylang::COMPILE_TPU);
  auto op = qynetu::create_op(layer);
  if (r.fp32) {
    op->add_layer_fp32(&dummy, {&in}, tops);
  } else {
    op->add_layer_fix8b(&dummy, {&in}, tops);
  }
  exit(0);
}

TEST(QynetuSplitTranspose, RefusalsNameTheLayer) {
  // The brace stays open on purpose; each SplitTF row closes it after its own axis and sizes.
  const std::string tf = "name: \"L\" type: \"SplitTF\" split_tf_param { ";
  // The SplitTF totals follow the two readings of split_size: 2 and 5 add up to 7, while a lone 3
  // for three tops gives parts of 10 / 3 = 3 and so 9 in all. Sizes 1, 1 and 2 do fill the extent
  // 4 and are refused for their count alone. A short transpose order keeps the remaining axes in
  // place, so 2 on three axes reads 2,1,2 and axis 0 is never named.
  const std::vector<Refusal> rows = {
      {"SplitTF sizes 2 and 5 on an axis of 10", tf + "axis: 1 split_size: 2 split_size: 5 }",
       {2, 10}, {{2, 2}, {2, 5}}, false,
       "layer 'L' \\(SplitTF\\): 2 parts of 7 in all for 2 tops and the extent 10 of axis 1"},
      {"SplitTF three equal parts of 10", tf + "axis: -1 split_size: 3 }", {2, 10},
       {{2, 3}, {2, 3}, {2, 3}}, true,
       "layer 'L' \\(SplitTF\\): 3 parts of 9 in all for 3 tops and the extent 10 of axis 1"},
      {"SplitTF three parts for two tops", tf + "axis: 0 split_size: 1 split_size: 1 split_size: 2 }",
       {4, 3}, {{1, 3}, {3, 3}}, false,
       "layer 'L' \\(SplitTF\\): 3 parts of 4 in all for 2 tops and the extent 4 of axis 0"},
      {"SplitTF zero equal parts", tf + "axis: 0 split_size: 0 }", {4, 3}, {{2, 3}, {2, 3}},
       false, "layer 'L' \\(SplitTF\\): 0 equal parts"},
      {"SplitTF without sizes", tf + "axis: 0 }", {4, 3}, {{2, 3}, {2, 3}}, false,
       "Check failed: split_tf_param.split_size\\(\\).size\\(\\) >= 1 Split size should be "
       "specified \\(layer 'L'\\)"},
      {"SplitTF axis outside the rank", tf + "axis: 2 split_size: 2 }", {4, 3}, {{2, 3}, {2, 3}},
       false, "axis 2 out of range for 2-D Blob"},
      {"Squeeze an axis of extent 2", "name: \"L\" type: \"Squeeze\" squeeze_param { axis: 0 }",
       {2, 3}, {{3}}, false,
       "layer 'L' \\(Squeeze\\): axis 0 is not a unit axis of a bottom of 2 axes"},
      {"ShapeSqueeze an axis past the rank in float",
       "name: \"L\" type: \"ShapeSqueeze\" squeeze_param { axis: 3 }", {2, 1}, {{2}}, true,
       "layer 'L' \\(Squeeze\\): axis 3 is not a unit axis of a bottom of 2 axes"},
      {"Transpose naming an axis twice",
       "name: \"L\" type: \"Transpose\" transpose_param { order: 1 order: 1 }", {2, 3, 4},
       {{3, 3, 4}}, false,
       "layer 'L' \\(Transpose\\): the order does not name each of the 3 axes once"},
      {"Transpose a short order missing an axis",
       "name: \"L\" type: \"Transpose\" transpose_param { order: 2 }", {2, 3, 4}, {{4, 3, 4}},
       true, "layer 'L' \\(Transpose\\): the order does not name each of the 3 axes once"},
      {"Transpose a negative entry",
       "name: \"L\" type: \"Transpose\" transpose_param { order: -1 order: 0 }", {2, 3}, {{3, 2}},
       false, "layer 'L' \\(Transpose\\): the order does not name each of the 2 axes once"},
  };
  for (const Refusal& r : rows) {
    SCOPED_TRACE(r.label);
    // The status and the text must both match, so a child that dies for another reason does not
    // pass as a refusal.
    EXPECT_EXIT(refusal_and_exit(r), ExitedWithCode(255), r.line);
  }
}

// libjfw's own set-up refuses the same layers when it shapes the net.
TEST(QynetuSplitTranspose, FrameworkRefusesLayersItCannotShape) {
  const std::string dir = qynetu_test::scratch_dir("split_transpose_jfw_refusals");
  // The messages differ from the converters': SplitTF reports the wrapped axis, 1 for -1, while
  // Squeeze prints -1 as it was written. The sizes 4 and 6 fill the axis of 10, so that row can
  // fail only on having two parts for three tops.
  const std::vector<std::pair<MoveRow, std::string>> rows = {
      {{"SplitTF parts of 7 on 10", "SplitTF", "dim: 2 dim: 10", "INT8", 2,
        "split_tf_param { axis: 1 split_size: 2 split_size: 5 }"},
       "layer 'L' \\(SplitTF\\): the split sizes add up to 7, not to the extent 10 of axis 1"},
      {{"SplitTF three equal parts of 10", "SplitTF", "dim: 2 dim: 10", "FP32", 3,
        "split_tf_param { axis: -1 split_size: 3 }"},
       "layer 'L' \\(SplitTF\\): axis 1 of extent 10 does not split into 3 equal parts"},
      {{"SplitTF two parts for three tops", "SplitTF", "dim: 2 dim: 10", "INT8", 3,
        "split_tf_param { axis: 1 split_size: 4 split_size: 6 }"},
       "layer 'L' \\(SplitTF\\): 2 parts for 3 tops"},
      {{"Squeeze an axis of extent 3", "Squeeze", "dim: 2 dim: 3", "INT8", 1,
        "squeeze_param { axis: -1 }"},
       "layer 'L' \\(Squeeze\\): squeeze axis -1 has extent 3, not 1"},
      {{"Transpose naming axis 0 twice", "Transpose", "dim: 2 dim: 3 dim: 4", "FP32", 1,
        "transpose_param { order: 0 order: 0 order: 1 }"},
       "layer 'L' \\(Transpose\\): the order does not name each of the 3 axes once"},
  };
  for (size_t k = 0; k < rows.size(); ++k) {
    const MoveRow& row = rows[k].first;
    SCOPED_TRACE(row.label);
    const std::string rdir = dir + "/" + std::to_string(k);
    std::filesystem::create_directories(rdir);
    // The model is written in the parent, so a failed write is reported here and not mistaken for
    // a refusal in the child.
    ASSERT_TRUE(qynetu_test::write_jmodel(rdir, "net", move_net(row)));
    // Loading alone must stop; no forward and no converter is involved.
    EXPECT_EXIT(qynetu_test::load(rdir, std::string(row.dtype) == "FP32"), ExitedWithCode(255),
                rows[k].second);
  }
}

// In a child: the converter of `type` deployed on a layer object of another
// class; exits 0 when the deploy returned and the entry's line was logged.
[[noreturn]] void foreign_class_and_exit(const std::string& type, bool fp32) {
  // Made before anything is deployed, so that the converter's entry line falls within the capture.
  qynetu_test::LogCapture log;
  jfw::LayerParameter p;
  p.set_name("L");
  // The type string names the converter under test, while the object made below is an OutputLayer.
  // The registry would have paired the type with its own class, so it is bypassed.
  p.set_type(type);
  p.add_bottom("a");
  p.add_top("t");
  // Set for every type, though it has a meaning for the squeezes alone: axis 0 takes [1,3] to the
  // top's [3].
  p.mutable_squeeze_param()->add_axis(0);
  auto layer = std::shared_ptr<jfw::Layer<float>>(std::make_shared<jfw::OutputLayer<float>>(p));
  jfw::Blob<float> in({1, 3}), out({3});
  // No net stands behind these blobs, so their types and names are set by hand. The top takes the
  // bottom's type, as a move keeps it.
  in.set_blob_dtype(fp32 ? jfw::DTYPE_FP32 : jfw::DTYPE_INT8);
  out.set_blob_dtype(in.get_blob_dtype());
  in.set_blob_name("a");
  out.set_blob_name("t");
  const std::string dir = qynetu_test::scratch_dir("split_transpose_foreign");
  qynetu_test::start_core_trace(dir, true);
  // A real compiler this time, because the rows that work go on to emit their operation.
  void* handle = create_qycompiler_dir("QY7104X", (dir + "/compilation").c_str());
  qylang::set_qycompiler(handle);
  qylang::set_mode(qylang::COMPUTE_CPU);
  qylang::set_mode(qylang::COMPILE_TPU);
  auto op = qynetu::create_op(layer);
  if (fp32) {
    op->add_layer_fp32(handle, {&in}, {&out});
  } else {
    op->add_layer_fix8b(handle, {&in}, {&out});
  }
  // Both squeeze types log under the name Squeeze, as one converter serves them.
  const std::string entry = "qynetu: " + std::string(type == "ShapeSqueeze" ? "Squeeze" : type) +
                            (fp32 ? "::add_layer_fp32()" : "::add_layer_fix8b()") +
                            ": layer-name=L";
  // Status 6 means that the deploy returned but its entry line was absent or logged more than
  // once.
  exit(log.count(entry) == 1 ? 0 : 6);
}

TEST(QynetuSplitTranspose, TypedLayerClassIsRequiredExceptBySqueezeInEightBits) {
  struct Row {
    const char* type;
    bool fp32;
    // True where the converter must get by without its typed layer class.
    bool works;
  };
  // Five type names on both roads. Only the two squeezes in 8 bits are expected to work; the same
  // two in float must fail at the class cast like the others.
  const std::vector<Row> rows = {
      {"ShapeSqueeze", false, true}, {"Squeeze", false, true},    {"ShapeSqueeze", true, false},
      {"Squeeze", true, false},      {"Split", false, false},     {"Split", true, false},
      {"SplitTF", false, false},     {"SplitTF", true, false},    {"Transpose", false, false},
      {"Transpose", true, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.type) + (r.fp32 ? " fp32" : " fix8b"));
    if (r.works) {
      EXPECT_EXIT(foreign_class_and_exit(r.type, r.fp32), ExitedWithCode(0), "");
    } else {
      // The pattern is the text of the failed cast, so a stop for any other cause does not satisfy
      // these rows.
      EXPECT_EXIT(foreign_class_and_exit(r.type, r.fp32), ExitedWithCode(255),
                  "Check failed: p dynamic_cast fail");
    }
  }
}

TEST(QynetuSplitTranspose, SplitTFTestLayersFollowTheRandModel) {
  // Seeds 6 (fast) and 49 raise a unit axis to 4; seed 21 (fast) draws the
  // piece weights twice.
  const qynetu_test::Seeds seeds = {{1, true}, {2, true}, {6, true},  {21, true},
                                    {13, true}, {3, false}, {49, false}, {21, false}};
  // The lambda turns one generated layer into text for comparison with the oracle's model;
  // returning false marks a layer that breaks a rule which must hold for every draw.
  qynetu_test::expect_generated_like_the_model(
      "SplitTF", "split_tf_gen", seeds,
      [](const qynetu_test::Generated& g, qynetu::BaseOp& op, std::ostream& out) {
        const jfw::LayerParameter& p = g.p;
        // The layer takes its first top's name, has one neuron bottom with an empty data entry and
        // no weights, and lists one size per top. The form with a lone count for several equal
        // parts is therefore turned down.
        if (p.type() != "SplitTF" || p.phase() != jfw::TEST || p.name() != p.top(0) ||
            p.bottom_size() != 1 || g.shapes.size() != 1 || g.dtypes.size() != 1 ||
            g.types.size() != 1 || g.types[0] != jfw::BLOB_NEURON || g.data.size() != 1 ||
            g.data[0] || p.blobs_size() != 0 ||
            p.top_size() != p.split_tf_param().split_size_size())
          return false;
        // The text holds the bottom, the tops, the shape, then type, axis and sizes on one line,
        // and last the brief info. The oracle's model has to follow the same layout, so a change
        // here needs one there.
        out << p.bottom(0) << "\n";
        for (int i = 0; i < p.top_size(); ++i) out << (i ? " " : "") << p.top(i);
        out << "\n" << qynetu::get_shape_string(g.shapes[0], "", "") << "\n";
        const auto& s = p.split_tf_param().split_size();
        out << qynetu::get_dtype_string(g.dtypes[0]) << " " << p.split_tf_param().axis() << " "
            << qynetu::get_shape_string(std::vector<int>(s.begin(), s.end()), "", "") << "\n"
            << op.layer_param_brief_info(p, g.shapes, g.dtypes, g.types) << "\n";
        return true;
      },
      "split_transpose_oracle.py");
}

TEST(QynetuSplitTranspose, SplitTFTestLayerTakesWhatItIsGiven) {
  // One converter object serves the whole test; the refusals further down use it in child
  // processes, so they leave this one unchanged.
  auto op = qynetu::create_op_by_name("SplitTF");
  // Unit axes only: the chosen axis grows to 4 and is cut in two.
  {
    // A fixed seed makes the run repeatable, yet the checks below do not depend on which axis it
    // draws.
    srand(3);
    qynetu_test::Generated g;
    g.shapes = {{1, 1, 1}};
    g.dtypes = {jfw::DTYPE_UINT8};
    g.types = {jfw::BLOB_NEURON};
    const std::vector<std::string> bottoms = {"x"}, tops = {"y", "z"};
    // Shapes, types and data are passed in filled and may come back changed; here the shape
    // [1,1,1] returns with one axis raised.
    op->gen_test_layer_param(g.p, g.shapes, g.dtypes, g.types, g.data, nullptr, &bottoms, &tops,
                             true);
    ASSERT_EQ(g.shapes.size(), 1u);
    std::vector<int> sorted = g.shapes[0];
    std::sort(sorted.begin(), sorted.end());
    // Sorting hides which axis was drawn: [1,4,1] and [4,1,1] both give 1, 1, 4.
    EXPECT_EQ(sorted, (std::vector<int>{1, 1, 4}));
    const jfw::SplitTFParameter& sp = g.p.split_tf_param();
    ASSERT_EQ(sp.split_size_size(), 2);
    // The two parts must fill the raised axis, as in 1 + 3 or 2 + 2, and the second may not be
    // empty.
    EXPECT_EQ(sp.split_size(0) + sp.split_size(1), 4u);
    EXPECT_GE(sp.split_size(1), 1u);
    // The drawn axis may be negative; -1 on rank 3 is axis 2, and that one must hold the 4.
    const int rank = 3, axis = sp.axis() < 0 ? sp.axis() + rank : sp.axis();
    EXPECT_EQ(g.shapes[0][static_cast<size_t>(axis)], 4);
    EXPECT_EQ(g.p.bottom(0), "x");
    EXPECT_EQ(g.p.top(1), "z");
    // The layer is named after its first top, "y", and not after its bottom.
    EXPECT_EQ(g.p.name(), "y");
    EXPECT_EQ(g.dtypes, (std::vector<jfw::blob_data_type>{jfw::DTYPE_UINT8}));
  }
  struct Bad {
    const char* label;
    std::vector<std::vector<int>> shapes;
    std::vector<jfw::blob_data_type> dtypes;
    // `data` is the number of empty entries to pass. For the names, -1 passes a null pointer, so
    // none are given, and any other value passes a list of that length.
    int data, bottom_names, top_names;
    std::string line;
  };
  // Each row breaks one rule and leaves the rest at values the layer takes. An empty list of types
  // is allowed, so it does not trip the type checks in the rows about data and names.
  const std::vector<Bad> rows = {
      {"two shapes", {{2, 3}, {2, 3}}, {}, 0, -1, -1,
       "Check failed: bottom_shapes.size\\(\\) == num_bottoms "},
      {"a float bottom", {{1, 1}}, {jfw::DTYPE_FP32}, 0, -1, -1, "SplitTF: a bottom of fp32"},
      {"two dtypes", {{1, 1}}, {jfw::DTYPE_INT8, jfw::DTYPE_INT8}, 0, -1, -1,
       "Check failed: bottom_dtypes.size\\(\\) == num_bottoms "},
      {"data given", {{1, 1}}, {}, 1, -1, -1, "Check failed: bottom_data.empty\\(\\) "},
      {"two bottom names", {{1, 1}}, {}, 0, 2, -1,
       "Check failed: num_bottoms == bottom_names->size\\(\\) "},
      {"three top names for two parts", {{1, 1}}, {}, 0, -1, 3,
       "Check failed: top_names->size\\(\\) == num_tops "},
  };
  for (const Bad& b : rows) {
    SCOPED_TRACE(b.label);
    EXPECT_EXIT(
        [&]() {
          // The arguments are built inside the child, so nothing a row fills in carries over to
          // the next one.
          qynetu_test::Generated g;
          g.shapes = b.shapes;
          g.dtypes = b.dtypes;
          // The entries are null pointers; their presence alone is refused, since the check asks
          // for an empty list.
          g.data.resize(static_cast<size_t>(b.data));
          // The clamp matters for -1: cast straight to size_t it would ask for an enormous list.
          const std::vector<std::string> bn(static_cast<size_t>(std::max(b.bottom_names, 0)), "x");
          const std::vector<std::string> tn(static_cast<size_t>(std::max(b.top_names, 0)), "y");
          op->gen_test_layer_param(g.p, g.shapes, g.dtypes, g.types, g.data, nullptr,
                                   b.bottom_names < 0 ? nullptr : &bn,
                                   b.top_names < 0 ? nullptr : &tn, true);
          // Reached only if the layer was accepted, which then fails the test through the wrong
          // status.
          exit(0);
        }(),
        ExitedWithCode(255), b.line);
  }
}

// Compiled for the QY7104X with every compared tensor checked on the C model.
TEST(QynetuSplitTranspose, SmallNetworkCompilesWithTheResultCheck) {
  const std::string dir = qynetu_test::scratch_dir("split_transpose_net");
  // The shapes run from [1,8,4,6] to s0 [1,3,4,6] and s1 [1,5,4,6]; the transpose turns s1 into
  // [1,4,6,5], and the squeeze turns the copy c0 into [3,4,6]. The second copy goes straight to an
  // output, so both tops of the Split are used.
  const std::string text =
      "name: \"n\"\n" + input("a", "dim: 1 dim: 8 dim: 4 dim: 6", "INT8") +
      "layer { name: \"s\" type: \"SplitTF\" bottom: \"a\" top: \"s0\" top: \"s1\" "
      "split_tf_param { axis: 1 split_size: 3 split_size: 5 } }\n"
      "layer { name: \"t\" type: \"Transpose\" bottom: \"s1\" top: \"t\" "
      "transpose_param { order: 0 order: 2 order: 3 order: 1 } }\n"
      "layer { name: \"c\" type: \"Split\" bottom: \"s0\" top: \"c0\" top: \"c1\" }\n"
      "layer { name: \"q\" type: \"Squeeze\" bottom: \"c0\" top: \"q\" squeeze_param { axis: 0 } }\n"
      "layer { name: \"o0\" type: \"Output\" bottom: \"t\" }\n"
      "layer { name: \"o1\" type: \"Output\" bottom: \"q\" }\n"
      "layer { name: \"o2\" type: \"Output\" bottom: \"c1\" }\n";
  ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", text));
  qynetu_test::start_core_trace(dir, true);
  // The listed lines are the entries of the four converters, one per layer, all on the 8-bit road.
  EXPECT_EXIT(qynetu_test::compile_checked_and_exit(
                  dir, {"qynetu: SplitTF::add_layer_fix8b(): layer-name=s",
                        "qynetu: Transpose::add_layer_fix8b(): layer-name=t",
                        "qynetu: Split::add_layer_fix8b(): layer-name=c",
                        "qynetu: Squeeze::add_layer_fix8b(): layer-name=q"}),
              ExitedWithCode(0), "");
}

// In a child: the chain of the export test made in a QY7104X compiler and
// saved; exits 0 when both outputs compared without difference.
[[noreturn]] void export_chain_and_exit(const std::string& dir, const std::vector<float>& x,
                                        const std::vector<std::vector<float>>& want) {
  qynetu_test::start_core_trace(dir, true);
  void* h = create_qycompiler_dir("QY7104X", (dir + "/compilation").c_str());
  qylang::set_qycompiler(h);
  qylang::set_mode(qylang::COMPILE_TPU);
  qylang::Tensor a("a", qylang::FLOAT32, {1, 8, 3});
  // Declared without a shape, which the operations work out: s0 becomes [1,3,3], s1 [1,5,3], t
  // [3,1,5] and q [3,3].
  qylang::Tensor s0("s0", qylang::FLOAT32), s1("s1", qylang::FLOAT32);
  qylang::Tensor t("t", qylang::FLOAT32), q("q", qylang::FLOAT32);
  std::vector<qylang::Tensor*> parts = {&s0, &s1};
  qylang::split(a, parts, 1, 2, {3, 5});
  qylang::permute(s1, t, {2, 0, 1});
  qylang::squeeze(s0, q, {0});
  add_output_layer_v2(h, "t");
  add_output_layer_v2(h, "q");
  const char* in_names[] = {"a"};
  const void* in_data[] = {x.data()};
  // Names and data pair up by position, so this order must match the order of the oracle's lines
  // in `want`: the transposed tensor first, the squeezed one second.
  const char* out_names[] = {"t", "q"};
  const void* out_data[] = {want[0].data(), want[1].data()};
  // The capture encloses the save call because the verdict is read from the text it prints.
  testing::internal::CaptureStdout();
  _qycompiler_save_jmodel_with_check(h, (dir + "/m.fp32jmodel").c_str(), in_names, in_data,
                                     1, out_names, out_data, 2);
  const std::string out = testing::internal::GetCapturedStdout();
  if (out.find("save_jmodel: compared 2 tensors, largest difference 0") == std::string::npos)
    exit(6);
  exit(0);
}

// The core's split, squeeze and transpose layers, made by the graph
// language, saved as a float jmodel whose framework forward must give the
// numpy values (the export compares them itself and ends the process on a
// difference).
TEST(QynetuSplitTranspose, CoreLayersExportToTheFloatJmodel) {
  const std::string dir = qynetu_test::scratch_dir("split_transpose_export");
  std::vector<float> x(24);
  // 37 and 24 share no factor, so the 24 values are all different and a misplaced element shows.
  // They are quarters from -3 to 2.75 (i = 1 gives 13 * 0.25 - 3 = 0.25), which both float and the
  // six decimals of to_string hold exactly.
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>((i * 37) % 24) * 0.25f - 3.0f;
  std::string text;
  for (float v : x) text += std::to_string(v) + " ";
  qynetu_test::write_file(dir + "/in.txt", text);
  const std::string command = std::string(QY_TEST_PYTHON) + " " + QY_TEST_SOURCE_DIR +
                              "/split_transpose_oracle.py chain " + dir + "/in.txt " + dir +
                              "/want.txt";
  // The oracle must succeed first, as the export child needs its values to compare with.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::istringstream lines(qynetu_test::read_file(dir + "/want.txt"));
  std::vector<std::vector<float>> want;
  for (std::string line; std::getline(lines, line);) {
    const std::vector<double> v = read_numbers(line);
    want.emplace_back(v.begin(), v.end());
  }
  // These sizes are settled before the export, which receives bare pointers without lengths: 3 * 1
  // * 5 = 15 values for t and 3 * 3 = 9 for q.
  ASSERT_EQ(want.size(), 2u);
  ASSERT_EQ(want[0].size(), 15u);
  ASSERT_EQ(want[1].size(), 9u);
  // The child writes the model files, and the parent reads the prototxt only after it has ended.
  EXPECT_EXIT(export_chain_and_exit(dir, x, want), ExitedWithCode(0), "");
  jfw::NetParameter net;
  ASSERT_TRUE(jfw::ReadProtoFromTextFile(dir + "/m.prototxt", &net));
  std::vector<std::string> types;
  for (const auto& l : net.layer()) types.push_back(l.type());
  // The graph language's split and permute come out as SplitTF and Transpose, and each named
  // output gets an Output layer of its own.
  EXPECT_EQ(types, (std::vector<std::string>{"Input", "SplitTF", "Transpose", "Squeeze", "Output",
                                              "Output"}));
  // Guards the indexing below, since the comparison of the types does not end the test when it
  // fails.
  ASSERT_EQ(net.layer_size(), 6);
  const jfw::LayerParameter& split = net.layer(1);
  ASSERT_EQ(split.top_size(), 2);
  EXPECT_EQ(split.split_tf_param().axis(), 1);
  // The axis, the sizes and the orders must come through the export as they were given to split,
  // permute and squeeze.
  EXPECT_EQ(std::vector<uint32_t>(split.split_tf_param().split_size().begin(),
                                  split.split_tf_param().split_size().end()),
            (std::vector<uint32_t>{3, 5}));
  EXPECT_EQ(std::vector<int>(net.layer(2).transpose_param().order().begin(),
                             net.layer(2).transpose_param().order().end()),
            (std::vector<int>{2, 0, 1}));
  EXPECT_EQ(std::vector<int>(net.layer(3).squeeze_param().axis().begin(),
                             net.layer(3).squeeze_param().axis().end()),
            (std::vector<int>{0}));
}

}  // namespace
