// The steps converters share: the constant-scope-first look-up, slots, shape
// records, element types and attributes, with the process ending on a
// variable, slot or attribute that is not there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/op.h"

namespace {

using qy::pd::LoDTensor;

// The shared steps made callable.
class Probe : public qy::QYOp {
 public:
  using QYOp::coreDtype;
  using QYOp::findInput;
  using QYOp::findOutput;
  using QYOp::inputName;
  using QYOp::outputName;
  using QYOp::QYOp;
  using QYOp::shapeOf;

 protected:
  // Adds no layer. The tests call the inherited steps directly, so this override only completes
  // the converter.
  std::vector<int> addLayerInternal(void*) override { return done(); }
};

// Stores a float32 tensor under the name with every element set to the value. The element count is
// the product of the extents, so {1, 2, 3} gives 6 floats in 24 bytes, and empty dims would give
// one element.
void fill(qy::pd::Scope& scope, const std::string& name, qy::pd::DDim dims, float value) {
  int64_t n = 1;
  for (int64_t d : dims) n *= d;
  std::vector<char> bytes(n * sizeof(float));
  for (int64_t k = 0; k < n; ++k) memcpy(bytes.data() + k * sizeof(float), &value, sizeof(float));
  scope.Var(name)->GetMutable<LoDTensor>()->Reset(qy::pd::FP32, dims, std::move(bytes));
}

// googletest builds a new fixture for each test, so what one test does to the scopes cannot reach
// the next.
class PaddleConverterBase : public testing::Test {
 protected:
  PaddleConverterBase()
      : op_(std::make_unique<qy::pd::OperatorBase>(
            "exp", qy::pd::VariableNameMap{{"X", {"x", "x2"}}, {"W", {"w"}}},
            qy::pd::VariableNameMap{{"Out", {"out"}}},
            qy::pd::AttributeMap{{"axis", 1}, {"scale", 0.5f}, {"dims", std::vector<int>{2, 3}}}, 3,
            nullptr)),
        run_(&weights_),
        probe_(op_) {
    // Each tensor gets its own value, so the first element read back tells which scope and
    // variable a look-up chose.
    fill(weights_, "w", {2, 3}, 1.0f);
    // Only the weights hold "b": findInput reaches it, while findOutput must end the process on
    // it.
    fill(weights_, "b", {3}, 2.0f);
    fill(run_, "w", {2, 3}, 7.0f);  // shadowed by the weight of that name
    fill(run_, "x", {1, 2, 3}, 3.0f);
    fill(run_, "out", {1, 2, 3}, 4.0f);
    // 3000000000 is above the largest 32-bit int, 2147483647, so shapeOf has to refuse it. Going
    // through fill would write 12000000000 bytes just to test a shape.
    run_.Var("huge")->GetMutable<LoDTensor>()->ResetUninitialized(qy::pd::FP32, {1, 3000000000});
    // The variable exists but is given no tensor, which separates "holds no tensor" from "is in
    // neither scope".
    run_.Var("array", false);
    probe_.setScope(&weights_, &run_);
  }
  // Declaration order is initialisation order: probe_ is built from op_, and run_ takes the
  // address of weights_, so both must come after what they refer to.
  std::unique_ptr<qy::pd::OperatorBase> op_;
  qy::pd::Scope weights_, run_;
  Probe probe_;
};

TEST_F(PaddleConverterBase, WeightsComeFirstAndOutputsFromTheRunScope) {
  EXPECT_EQ(probe_.getConstScope(), &weights_);
  EXPECT_EQ(probe_.getScope(), &run_);
  struct Case {
    const char* name;
    bool is_const;
    float value;
  } cases[] = {{"w", true, 1.0f}, {"b", true, 2.0f}, {"x", false, 3.0f}, {"out", false, 4.0f}};
  for (const Case& c : cases) {
    // Starts as the opposite of the expected answer, so a look-up that never sets the flag fails
    // the test.
    bool is_const = !c.is_const;
    const LoDTensor& t = probe_.findInput(c.name, &is_const);
    EXPECT_EQ(is_const, c.is_const) << c.name;
    EXPECT_EQ(t.data<float>()[0], c.value) << c.name;
  }
  // The same name gives 1 through findInput and 7 here, because an output look-up passes over the
  // weights.
  EXPECT_EQ(probe_.findOutput("w").data<float>()[0], 7.0f);
  EXPECT_EQ(probe_.shapeOf(probe_.findOutput("out")), (std::vector<int>{1, 2, 3}));
  // Of a slot with several names the first is taken.
  EXPECT_EQ(probe_.inputName("X"), "x");
  EXPECT_EQ(probe_.inputName("X", 1), "x2");
  EXPECT_EQ(probe_.outputName("Out"), "out");
  const qy::Stop site = qy::Stop::cast_op_in_type;
  EXPECT_EQ(probe_.coreDtype(qy::pd::INT64, "CvtDtype(x_type, &x_qy_type) == true", site), 6);
  EXPECT_EQ(probe_.coreDtype(qy::pd::BOOL, "CvtDtype(x_type, &x_qy_type) == true", site), 0);
  EXPECT_EQ(op_->Attr<int>("axis"), 1);
  EXPECT_EQ(op_->Attr<float>("scale"), 0.5f);
  EXPECT_EQ(op_->Attr<std::vector<int>>("dims"), (std::vector<int>{2, 3}));
  EXPECT_TRUE(op_->HasAttr("axis"));
  // Asking for a missing attribute with HasAttr is harmless, whereas reading one with Attr ends
  // the process.
  EXPECT_FALSE(op_->HasAttr("data_format"));
}

TEST_F(PaddleConverterBase, WhatIsNotThereEndsTheProcess) {
  const struct {
    std::function<void()> step;
    // Used as a regular expression, hence the escaped brackets in W\\[1\\].
    const char* says;
  } cases[] = {
      {[&] { probe_.findInput("nowhere"); }, "operator exp: variable nowhere is in neither scope"},
      {[&] { probe_.findOutput("b"); }, "operator exp: variable b is in neither scope"},
      {[&] { probe_.findInput("array"); }, "operator exp: variable array holds no tensor"},
      {[&] { probe_.shapeOf(probe_.findInput("huge")); },
       "operator exp: extent 3000000000 exceeds int"},
      {[&] { probe_.inputName("Y"); }, "operator exp has no input Y"},
      {[&] { probe_.inputName("W", 1); }, "operator exp has no input W\\[1\\]"},
      {[&] { probe_.outputName("XShape"); }, "operator exp has no output XShape"},
      {[&] { op_->Attr<bool>("axis"); },
       "attribute axis of operator exp is read as another type than it has"},
      {[&] { op_->Attr<int>("groups"); }, "operator exp has no attribute groups"},
      {[&] { probe_.findInput("x").data<int32_t>(); },
       "a tensor of float32 elements is read as int32"},
      {[&] { op_->Run(run_, qy::pd::CPUPlace()); },
       "operator exp has no reference process to run in"},
  };
  // Each step ends its process, so each runs in its own child. The pattern is anchored at both
  // ends: the line must be all that the child prints.
  for (const auto& c : cases) {
    // The line goes to standard output; the child sends it to stderr.
    EXPECT_EXIT(
        {
          fflush(stdout);
          dup2(2, 1);
          c.step();
        },
        testing::ExitedWithCode(255), std::string("^") + c.says + "\n$");
  }
  // An element type the core has no match for fails the converter's check
  // at its site's unit and line.
  EXPECT_DEATH(probe_.coreDtype(qy::pd::FP16, "CvtDtype(x_type, &x_qy_type) == true",
                                qy::Stop::cast_op_in_type),
               "cast_op:35\\] Check failed: CvtDtype\\(x_type, &x_qy_type\\) == true ");
}

TEST(PaddleTypes, PaddleTypeConversion) {
  // Several Paddle types share a core type: 2 and 3 both give 6, and 0, 5 and 6 all give 0.
  const struct {
    int paddle;
    bool ok;
    int core;
  } cases[] = {{0, true, 0},   {1, true, 4},   {2, true, 6},   {3, true, 6},
               {5, true, 0},   {6, true, 0},   {20, true, 3},  {21, true, 2},
               {4, false, -9}, {7, false, -9}, {-1, false, -9}};
  for (const auto& c : cases) {
    // No supported row expects -9, so finding it afterwards shows that a refused type leaves the
    // output untouched.
    int out = -9;
    testing::internal::CaptureStdout();
    EXPECT_EQ(qy::CvtDtype(c.paddle, &out), c.ok) << c.paddle;
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, c.core) << c.paddle;
    // Checks both directions: a supported type prints nothing, a refused one exactly one line with
    // its number, such as 4.
    EXPECT_EQ(said, c.ok ? "" : "[QY] unsupported date type: " + std::to_string(c.paddle) + "\n");
  }
}

}  // namespace
