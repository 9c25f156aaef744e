// The cast, softmax, comparison, logic, reduction, join, cut, selection and
// layout converters: small programs made by the venv's framework on random
// data (shape_fixtures.py), their recorded layers evaluated with numpy
// (layer_interpreter_shapes.py of the PyTorch front end's tests) against
// the framework's values; gather between chip layers compiled and checked
// on the C model; the pad3d padding layout against hand tables; and the
// refusals, which come before any layer of the operator.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "framework/paddle_model.h"
#include "framework/reference_runner.h"
#include "framework/register.h"
#include "layer_dump_core.h"
#include "ops/pad3d_op.h"
#include "paddle_test_util.h"
#include "qycompiler_if.h"

namespace {

using qy::pd::AttributeMap;
using qy::pd::LoDTensor;
using qy::pd::VariableNameMap;

std::string shape_fixtures() {
  static const std::string dir = [] {
    if (access(QY_PADDLE_PYTHON, X_OK) != 0) return std::string();
    return qytest::cached_python_dir(
        pdtest::read_file(std::string(QY_TEST_SOURCE_DIR) + "/tests/shape_fixtures.py"),
        QY_PADDLE_PYTHON);
  }();
  return dir;
}

#define QY_REQUIRE_SHAPE_FIXTURES()                                                     \
  do {                                                                                  \
    if (shape_fixtures().empty())                                                       \
      GTEST_SKIP() << "no PaddlePaddle venv at " QY_PADDLE_PYTHON " (install-deps.sh)"; \
  } while (0)

// A program's case.txt: inputs and expected values (files of its folder)
// and the interpreter's tolerances.
struct Case {
  std::vector<std::pair<std::string, std::string>> inputs, expected;
  std::string extra;
};

Case read_case(const std::string& dir) {
  Case c;
  for (const std::string& line : pdtest::read_lines(dir + "/case.txt")) {
    std::istringstream words(line);
    std::string kind, name, file;
    words >> kind;
    if (kind == "extra") {
      std::getline(words, c.extra);
      continue;
    }
    words >> name >> file;
    (kind == "input" ? c.inputs : c.expected).emplace_back(name, dir + "/" + file);
  }
  return c;
}

// The program run by the framework on the case's inputs and every operator
// converted, as the compile driver does it; the recorded layers dumped to
// `dump` with the interpreter's arguments. Ends the process: 0 when all
// went well.
[[noreturn]] void convert_and_dump(const std::string& model_dir, const Case& c,
                                   const std::string& dump) {
  auto model = qy::pd::PaddleModel::Load(qy::pd::FindModelFiles(model_dir));
  qy::pd::ReferenceRunner runner(model.get());
  qy::pd::Scope run(model->weights());
  std::vector<LoDTensor> feeds(c.inputs.size());
  std::vector<std::pair<std::string, const LoDTensor*>> list;
  for (size_t i = 0; i < c.inputs.size(); ++i) {
    const pdtest::Array a = pdtest::read_npy(c.inputs[i].second);
    feeds[i].Reset(model->FindVarInfo(c.inputs[i].first)->dtype,
                   qy::pd::DDim(a.shape.begin(), a.shape.end()),
                   std::vector<char>(a.bytes.begin(), a.bytes.end()));
    list.emplace_back(c.inputs[i].first, &feeds[i]);
  }
  runner.RunModel(list, &run);
  void* handle = create_qycompiler_dir("QY7104X", (dump + ".out").c_str());
  std::unordered_set<std::string> names;
  for (const auto& op : model->all_ops()) {
    if (op->Type() == "feed" || op->Type() == "fetch") continue;
    std::unique_ptr<qy::QYOp> converter(qy::getOp(op));
    if (converter == nullptr) {
      printf("no converter for %s\n", op->Type().c_str());
      exit(3);
    }
    converter->setScope(model->weights(), &run);
    converter->addLayer(handle, names);
  }
  const bool ok = qytest::dump_layers(handle, dump) &&
                  qytest::write_layer_interpreter_args(dump, c.inputs, c.expected, c.extra);
  exit(ok ? 0 : 4);
}

// convert_and_dump in a child process, its standard output in `dump` +
// ".stdout".
void record(const std::string& model_dir, const Case& c, const std::string& dump) {
  EXPECT_EXIT(
      pdtest::with_stdout_to(dump + ".stdout", [&] { convert_and_dump(model_dir, c, dump); }),
      testing::ExitedWithCode(0), "")
      << model_dir << "\n"
      << pdtest::read_file(dump + ".stdout");
}

// The layers of a dump whose kind is `type_name` and that write `output`.
int layers_writing(const std::string& dump, const std::string& type_name,
                   const std::string& output) {
  const std::string json = pdtest::read_file(dump + "/layers.json");
  const std::string kind = "\"type_name\": \"" + type_name + "\"";
  const std::string outputs = "\"outputs\": [\"" + output + "\"]";
  int n = 0;
  for (size_t at = json.find(kind); at != std::string::npos; at = json.find(kind, at + 1)) {
    const size_t end = json.find('}', at);
    if (json.substr(at, end - at).find(outputs) != std::string::npos) ++n;
  }
  return n;
}

// The programs' recorded layers evaluated by one interpreter run against
// their expected values; the dump folders, in the programs' order.
std::vector<std::string> expect_programs_equal(const std::vector<std::string>& programs) {
  std::vector<std::string> dumps;
  for (const std::string& p : programs) {
    const std::string dir = shape_fixtures() + "/" + p;
    dumps.push_back(qytest::make_temp_dir() + "/" + p);
    record(dir, read_case(dir), dumps.back());
  }
  if (testing::Test::HasFailure()) return dumps;
  const std::vector<int> status =
      qytest::run_layer_interpreter_batch(dumps, "layer_interpreter_shapes.py");
  for (size_t k = 0; k < dumps.size(); ++k) {
    EXPECT_EQ(status[k], 0) << programs[k] << "\n"
                            << pdtest::read_file(dumps[k] + "/interpreter.log");
  }
  return dumps;
}

// exact: casts between every pair of bool, int32, int64, float32, float64
//   and uint8 (a fraction dropped, non-zero is true); the comparisons and
//   logic with broadcasting and a constant operand (or of two true values
//   is 1, not of one input);
// floats: softmax on every axis, every reduction with "dim", "keep_dim"
//   and "reduce_all", dropout in both implementations, assign, sum of 1 to
//   8 inputs.
TEST(PaddleShapeConverters, ElementWiseLayersComputeWhatTheFrameworkComputes) {
  QY_REQUIRE_SHAPE_FIXTURES();
  expect_programs_equal({"exact", "floats"});
}

// joins: concat on negative axes, stack (equal to numpy's), split by "num"
//   and by "sections" on a negative axis and into one part, meshgrid of two
//   and of three inputs (equal to numpy's "ij" grids);
// select: slice with ends 2147483647, also on a negative axis (equal to
//   numpy's), with decrease_axis, of an int64 parameter; flip on several
//   axes; top_k and top_k_v2 largest and smallest; gather with an index of
//   rank 2.
TEST(PaddleShapeConverters, JoinsAndCutsComputeWhatTheFrameworkComputes) {
  QY_REQUIRE_SHAPE_FIXTURES();
  const std::vector<std::string> dumps = expect_programs_equal({"joins", "select"});
  if (HasFailure()) return;

  // stack of three [2, 4] on axis 1: a concat into Y + "_concat_" of
  // [2, 12] and a reshape to [2, 3, 4], no expand layer; on the last axis
  // the inputs get a trailing extent and the concat writes Y.
  const std::string& joins = dumps[0];
  EXPECT_EQ(layers_writing(joins, "QYNET_CONCAT", "stack_0.tmp_0_concat_"), 1);
  EXPECT_THAT(pdtest::read_file(joins + "/layers.json"),
              testing::HasSubstr("\"stack_0.tmp_0_concat_\": {\"dtype\": 0, \"tensor_type\": 0, "
                                 "\"shape\": [2, 12]"));
  EXPECT_EQ(layers_writing(joins, "QYNET_RESHAPE", "stack_0.tmp_0"), 1);
  EXPECT_EQ(layers_writing(joins, "QYNET_EXPAND_DIM", "a_expand_0"), 1);
  EXPECT_EQ(layers_writing(joins, "QYNET_CONCAT", "stack_1.tmp_0"), 1);
  EXPECT_EQ(layers_writing(joins, "QYNET_EXPAND_DIM", "c_expand_2"), 0);
  EXPECT_THAT(
      pdtest::read_file(joins + ".stdout"),
      testing::HasSubstr("src shape: 3 dim: 1\nsrc shape: 4 dim: 1\nsrc shape: 5 dim: 1\n"));

  // The overflowing ends become the extent of the (normalised) axis.
  const std::string printed = pdtest::read_file(dumps[1] + ".stdout");
  EXPECT_THAT(printed, testing::HasSubstr("slice op ends attr type overflow! i: 0 n:10 o\n"));
  EXPECT_THAT(printed, testing::HasSubstr("slice op ends attr type overflow! i: 0 n:10 slice_0\n"));
}

// layout: expand_v2 with -1 entries, tile with fewer and more counts than
// the rank, pad3d "constant" and "reflect" (5-D and, through unsqueeze and
// squeeze, 3-D), transpose2 in every permutation of a rank-4 tensor,
// transpose.
TEST(PaddleShapeConverters, LayoutLayersComputeWhatTheFrameworkComputes) {
  QY_REQUIRE_SHAPE_FIXTURES();
  expect_programs_equal({"layout"});
}

TEST(PaddleShapeConverters, GatherRunsOnTheHostBetweenChipLayers) {
  QY_REQUIRE_SHAPE_FIXTURES();
  const std::string out = qytest::make_temp_dir() + "/gather";
  const qytest::CommandResult r =
      pdtest::run_qypaddle("--model=" + shape_fixtures() +
                           "/gather --shapes='[4,6],[3,1],[5]' --descs='[1, int64, 0, "
                           "3],[2, int64, 0, 3]' --target=QY7104X --cmp=true --outdir=" +
                           out);
  const std::string tail = r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
  ASSERT_EQ(r.status, 0) << tail;
  EXPECT_THAT(r.output, testing::HasSubstr("Compiling succeeded.\n[qypaddle] comparison passed"));
}

TEST(PaddleShapeConverters, Pad3dPlacesThePairsFromTheInnermostDimension) {
  const struct {
    std::vector<int> x, paddings, pairs, out;
  } cases[] = {
      {{2, 3, 8}, {1, 2}, {0, 0, 0, 0, 1, 2}, {2, 3, 11}},
      {{1, 2, 4, 5}, {1, 2, 3, 4}, {0, 0, 0, 0, 3, 4, 1, 2}, {1, 2, 11, 8}},
      {{1, 2, 4, 5, 6}, {1, 2, 3, 4, 5, 6}, {0, 0, 0, 0, 5, 6, 3, 4, 1, 2}, {1, 2, 15, 12, 9}},
  };
  for (const auto& c : cases) {
    std::vector<int> pairs, out;
    qy::ops::pad3d_layout(c.x, c.paddings, &pairs, &out);
    EXPECT_EQ(pairs, c.pairs);
    EXPECT_EQ(out, c.out);
  }
}

void fill(qy::pd::Scope& scope, const std::string& name, qy::pd::DDim dims) {
  int64_t n = 1;
  for (int64_t d : dims) n *= d;
  scope.Var(name)->GetMutable<LoDTensor>()->Reset(qy::pd::FP32, dims,
                                                  std::vector<char>(n * sizeof(float)));
}

// Refusals: one line naming the operator, status 255, before any layer
// and before the reference run (there is no reference process: reaching
// the run would end with another line). The mode check of pad3d aborts.
TEST(PaddleShapeConverters, RefusalsComeBeforeAnyLayer) {
  const std::vector<int> none;
  const struct {
    const char* type;
    VariableNameMap inputs, outputs;
    AttributeMap attrs;
    const char* says;
  } cases[] = {
      {"split",
       {{"X", {"x"}}},
       {{"Out", {"y0", "y1"}}},
       {{"num", 0}, {"sections", none}, {"axis", 1}},
       "operator split \\(y0\\): neither \"num\" nor \"sections\" is given"},
      {"split",
       {{"X", {"x"}}},
       {{"Out", {"y0", "y1"}}},
       {{"num", 2}, {"sections", none}, {"axis", -4}},
       "operator split \\(y0\\): axis -4 is outside a tensor of 3 dimensions"},
      {"softmax",
       {{"X", {"x"}}},
       {{"Out", {"y"}}},
       {{"axis", 3}},
       "operator softmax \\(y\\): axis 3 is outside a tensor of 3 dimensions"},
      {"concat",
       {{"X", {"x", "x"}}},
       {{"Out", {"y"}}},
       {{"axis", -4}},
       "operator concat \\(y\\): axis -4 is outside a tensor of 3 dimensions"},
      {"stack",
       {{"X", {"x", "x"}}},
       {{"Y", {"y"}}},
       {{"axis", 4}},
       "operator stack \\(y\\): axis 4 is outside a tensor of 4 dimensions"},
      {"top_k_v2",
       {{"X", {"x"}}},
       {{"Out", {"y"}}, {"Indices", {"i"}}},
       {{"k", 1}, {"axis", -5}, {"largest", true}},
       "operator top_k_v2 \\(y\\): axis -5 is outside a tensor of 3 dimensions"},
      {"flip",
       {{"X", {"x"}}},
       {{"Out", {"y"}}},
       {{"axis", std::vector<int>{0, 3}}},
       "operator flip \\(y\\): axis 3 is outside a tensor of 3 dimensions"},
      {"slice",
       {{"Input", {"x"}}},
       {{"Out", {"y"}}},
       {{"axes", std::vector<int>{-4}},
        {"starts", std::vector<int>{0}},
        {"ends", std::vector<int>{1}},
        {"decrease_axis", none}},
       "operator slice \\(y\\): axis -4 is outside a tensor of 3 dimensions"},
      {"reduce_sum",
       {{"X", {"x"}}},
       {{"Out", {"y"}}},
       {{"dim", std::vector<int>{3}}, {"keep_dim", false}, {"reduce_all", false}},
       "operator reduce_sum \\(y\\): axis 3 is outside a tensor of 3 dimensions"},
      {"pad3d",
       {{"X", {"x5"}}},
       {{"Out", {"y"}}},
       {{"paddings", std::vector<int>{1, 1, 1, 1, 1, 1}},
        {"mode", std::string("constant")},
        {"value", 0.0f},
        {"data_format", std::string("NDHWC")}},
       "operator pad3d \\(y\\): data_format \"NDHWC\" is not supported"},
      {"dropout",
       {{"X", {"x"}}},
       {{"Out", {"y"}}, {"Mask", {"m"}}},
       {{"dropout_prob", 0.5f}, {"dropout_implementation", std::string("scale_in_test")}},
       "operator dropout \\(y\\): dropout_implementation \"scale_in_test\" is not supported"},
  };
  qy::pd::Scope weights, run(&weights);
  fill(run, "x", {2, 3, 4});
  fill(run, "x5", {1, 2, 3, 4, 5});
  for (const auto& c : cases) {
    const auto op =
        std::make_unique<qy::pd::OperatorBase>(c.type, c.inputs, c.outputs, c.attrs, 1, nullptr);
    std::unique_ptr<qy::QYOp> converter(qy::getOp(op));
    ASSERT_NE(converter, nullptr) << c.type;
    converter->setScope(&weights, &run);
    std::unordered_set<std::string> names;
    EXPECT_EXIT(
        {
          fflush(stdout);
          dup2(2, 1);
          converter->addLayer(nullptr, names);
        },
        testing::ExitedWithCode(255), std::string("^") + c.says + "\n$")
        << c.type;
  }
  const auto pad = std::make_unique<qy::pd::OperatorBase>(
      "pad3d", VariableNameMap{{"X", {"x5"}}}, VariableNameMap{{"Out", {"y"}}},
      AttributeMap{{"paddings", std::vector<int>{1, 1, 1, 1, 1, 1}},
                   {"mode", std::string("replicate")},
                   {"value", 0.0f},
                   {"data_format", std::string("NCDHW")}},
      1, nullptr);
  std::unique_ptr<qy::QYOp> converter(qy::getOp(pad));
  converter->setScope(&weights, &run);
  std::unordered_set<std::string> names;
  EXPECT_DEATH(converter->addLayer(nullptr, names),
               "pad_op:[0-9]+\\] Check failed: mode==\"constant\" \\|\\| mode==\"reflect\" ");
}

}  // namespace
