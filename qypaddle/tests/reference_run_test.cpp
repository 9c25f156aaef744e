// The reference process: the run scope holds what the framework's executor
// fetches for every tensor, the fetch target what the inference library
// computes, and an operator runs again only when an input of it changed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "framework/paddle_model.h"
#include "framework/reference_runner.h"
#include "paddle_test_util.h"

namespace {

using qy::pd::LoDTensor;

std::string bytes_of(const qy::pd::Scope& scope, const std::string& name) {
  qy::pd::Variable* v = scope.FindVar(name);
  if (v == nullptr || !v->IsType<LoDTensor>()) return "<no tensor>";
  const LoDTensor& t = v->Get<LoDTensor>();
  if (!t.IsInitialized()) return "<uninitialised>";
  return std::string(t.raw(), t.byte_size());
}

const qy::pd::OperatorBase& op_of_type(qy::pd::PaddleModel& model, const std::string& type) {
  for (const auto& op : model.all_ops()) {
    if (op->Type() == type) return *op;
  }
  ADD_FAILURE() << "no operator " << type;
  return *model.all_ops().front();
}

TEST(PaddleReferenceRun, ScopeHoldsTheFrameworksValues) {
  QY_REQUIRE_PADDLE_FIXTURES();
  const std::string fx = pdtest::fixtures();
  auto model = qy::pd::PaddleModel::Load(qy::pd::FindModelFiles(fx + "/net"));
  qy::pd::ReferenceRunner runner(model.get());
  qy::pd::Scope run_scope(model->weights());

  const pdtest::Array x = pdtest::read_npy(fx + "/net_x.npy");
  LoDTensor feed;
  feed.Reset(qy::pd::FP32, {2, 4}, std::vector<char>(x.bytes.begin(), x.bytes.end()));
  runner.RunModel({{"x", &feed}}, &run_scope);
  EXPECT_EQ(runner.requests(), 1);

  // Every tensor the executor computes, bit for bit, and nothing else.
  const std::vector<std::string> names = pdtest::read_lines(fx + "/net_vars.txt");
  ASSERT_FALSE(names.empty());
  for (size_t i = 0; i < names.size(); ++i) {
    const pdtest::Array want = pdtest::read_npy(fx + "/net_var" + std::to_string(i) + ".npy");
    EXPECT_EQ(bytes_of(run_scope, names[i]), want.bytes) << names[i];
    const LoDTensor& t = run_scope.FindVar(names[i])->Get<LoDTensor>();
    EXPECT_EQ(std::vector<int>(t.dims().begin(), t.dims().end()), want.shape) << names[i];
  }
  const std::string fetch = pdtest::read_lines(fx + "/net_fetch.txt")[0];
  std::vector<std::string> expected_names = names;
  if (std::find(names.begin(), names.end(), fetch) == names.end()) expected_names.push_back(fetch);
  std::vector<std::string> local = run_scope.LocalVarNames();
  std::sort(local.begin(), local.end());
  std::sort(expected_names.begin(), expected_names.end());
  EXPECT_EQ(local, expected_names);
  EXPECT_EQ(bytes_of(run_scope, fetch), pdtest::read_npy(fx + "/net_fetch.npy").bytes);
  // The weights come from the parent scope.
  EXPECT_EQ(bytes_of(run_scope, "w"), pdtest::read_npy(fx + "/net_w.npy").bytes);

  // Nothing changed: an operator's run costs no request.
  const qy::pd::OperatorBase& relu = op_of_type(*model, "relu");
  const qy::pd::OperatorBase& scale = op_of_type(*model, "scale");
  const std::string relu_out = relu.Outputs().at("Out")[0];
  const std::string before = bytes_of(run_scope, relu_out);
  relu.Run(run_scope, qy::pd::CPUPlace());
  EXPECT_EQ(runner.requests(), 1);

  // The relu's input overwritten (doubled and negated): the relu alone
  // gives what the framework computes for it, and its output counts as
  // changed, so the next operator runs too; the matmul's inputs did not
  // change and it costs nothing.
  const std::string add_out = pdtest::read_lines(fx + "/net_add.txt")[0];
  ASSERT_EQ(relu.Inputs().at("X")[0], add_out);
  LoDTensor* a = run_scope.FindVar(add_out)->GetMutable<LoDTensor>();
  float* values = a->mutable_data<float>();
  for (int64_t k = 0; k < a->numel(); ++k) values[k] *= -2.0f;
  relu.Run(run_scope, qy::pd::CPUPlace());
  EXPECT_EQ(runner.requests(), 2);
  EXPECT_EQ(bytes_of(run_scope, relu_out), pdtest::read_npy(fx + "/net_relu_alone.npy").bytes);
  EXPECT_NE(bytes_of(run_scope, relu_out), before);
  op_of_type(*model, "matmul_v2").Run(run_scope, qy::pd::CPUPlace());
  EXPECT_EQ(runner.requests(), 2);
  const std::string scale_out = scale.Outputs().at("Out")[0];
  const std::string scale_before = bytes_of(run_scope, scale_out);
  scale.Run(run_scope, qy::pd::CPUPlace());
  EXPECT_EQ(runner.requests(), 3);
  // The relu gives zeros now; scale 0.5, bias 0.25.
  const LoDTensor& s = run_scope.FindVar(scale_out)->Get<LoDTensor>();
  ASSERT_EQ(s.numel(), 6);
  for (int64_t k = 0; k < s.numel(); ++k) {
    const float r = reinterpret_cast<const float*>(bytes_of(run_scope, relu_out).data())[k];
    EXPECT_EQ(s.data<float>()[k], r * 0.5f + 0.25f) << k;
  }
  EXPECT_NE(bytes_of(run_scope, scale_out), scale_before);

  // A run the framework refuses (x no longer fits w) ends the compile with
  // one line carrying the framework's message.
  LoDTensor* xt = run_scope.FindVar("x")->GetMutable<LoDTensor>();
  xt->Reset(qy::pd::FP32, {3, 5}, std::vector<char>(60, 0));
  xt->set_changed(true);
  EXPECT_EXIT(op_of_type(*model, "matmul_v2").Run(run_scope, qy::pd::CPUPlace()),
              testing::ExitedWithCode(255), "");
  const std::string log = qytest::make_temp_dir() + "/out.txt";
  EXPECT_EXIT(pdtest::with_stdout_to(
                  log, [&] { op_of_type(*model, "matmul_v2").Run(run_scope, qy::pd::CPUPlace()); }),
              testing::ExitedWithCode(255), "");
  EXPECT_THAT(pdtest::read_lines(log),
              testing::ElementsAre(testing::StartsWith(
                  "paddle reference process: (InvalidArgument) Input(Y) has error dim.")));
}

}  // namespace
