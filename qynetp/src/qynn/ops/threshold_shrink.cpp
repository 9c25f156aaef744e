// Threshold, hard shrink and soft shrink as short chains of comparison,
// select and arithmetic layers over constant bounds.
#include <torch/script.h>

#include <string>
#include <vector>

#include "qycompiler_utils.h"
#include "qynn/framework/handle.h"
#include "qynn/framework/util.h"
#include "qynn/framework/wrapper.h"
#include "qynn/ops/converter_checks.h"
#include "qynn/ops/op_register.h"

namespace qy {

namespace {

// Integer and floating scalars are both accepted: they are read as double and then narrowed to the
// float the layers take.
float scalarOf(const c10::IValue* v) { return static_cast<float>(v->toScalar().toDouble()); }

}  // namespace

// x where x > t, else v; t = v = 0 is a plain ReLU.
class threshold : public QYOp {
 public:
  using QYOp::QYOp;
  std::vector<int> addLayerInternal() override {
    QY_OP_CHECK("threshold", IS_CONST(1));
    QY_OP_CHECK("threshold", IS_CONST(2));
    const float t = scalarOf(IVALUE(1));
    const float v = scalarOf(IVALUE(2));
    const std::vector<int> shape = ISV(0);
    // Only this pair reduces to max(x, 0), which one layer computes; any other bounds need the
    // comparison and the select below.
    if (t == 0.0f && v == 0.0f) {
      addRelu(getInputTaggedName(0), getOutputTaggedName(0), shape, 0.0f, -1.0f);
      return {kValueArgument};
    }
    // The comparison is strict, so an element equal to t is replaced. With t = 1 and v = -5, the
    // input {0.5, 1, 2} becomes {-5, -5, 2}.
    addConstBinary(getInputTaggedName(0), desc("gt"), shape, t, BINARY_GT, false);
    addSelect(desc("gt"), getOutputTaggedName(0), getInputTaggedName(0), "", shape, 0.0f, v);
    return {kValueArgument};
  }
};

// x where |x| > lambda (either mask holds), else 0.
class hardshrink : public QYOp {
 public:
  using QYOp::QYOp;
  std::vector<int> addLayerInternal() override {
    QY_OP_CHECK("hardshrink", IS_CONST(1));
    const float l = scalarOf(IVALUE(1));
    const std::vector<int> shape = ISV(0);
    addConstBinary(getInputTaggedName(0), desc("gt"), shape, l, BINARY_GT, false);
    addConstBinary(getInputTaggedName(0), desc("lt"), shape, -l, BINARY_LT, false);
    // For a lambda of 0 or more the masks cannot both hold, so their sum acts as a logical or.
    // With lambda 0.5, the input {-1, 0.2, 0.5, 3} gives gt {0, 0, 0, 1}, lt {1, 0, 0, 0} and the
    // sum {1, 0, 0, 1}, so the select returns {-1, 0, 0, 3}.
    addBinary(desc("gt"), shape, desc("lt"), shape, desc("gt+lt"), BINARY_ADD);
    addSelect(desc("gt+lt"), getOutputTaggedName(0), getInputTaggedName(0), "", shape, 0.0f, 0.0f);
    return {kValueArgument};
  }
};

// max(x - lambda, 0) + min(x + lambda, 0).
class softshrink : public QYOp {
 public:
  using QYOp::QYOp;
  std::vector<int> addLayerInternal() override {
    QY_OP_CHECK("softshrink", IS_CONST(1));
    const float l = scalarOf(IVALUE(1));
    const std::vector<int> shape = ISV(0);
    // For a lambda of 0 or more, at most one of the two clamped terms is non-zero, so their sum
    // needs no select. With lambda 0.5, 2 gives 1.5 + 0, -2 gives 0 - 1.5, and 0.3 gives 0 + 0.
    addConstBinary(getInputTaggedName(0), desc("x-lambda"), shape, l, BINARY_SUB, false);
    addConstBinary(getInputTaggedName(0), desc("x+lambda"), shape, l, BINARY_ADD, false);
    addConstBinary(desc("x-lambda"), desc("max"), shape, 0.0f, BINARY_MAX, false);
    addConstBinary(desc("x+lambda"), desc("min"), shape, 0.0f, BINARY_MIN, false);
    addBinary(desc("max"), shape, desc("min"), shape, getOutputTaggedName(0), BINARY_ADD);
    return {kValueArgument};
  }
};

QY_REGISTER_ATEN_BOTH(threshold, threshold)
QY_REGISTER_ATEN_BOTH(hardshrink, hardshrink)
QY_REGISTER_ATEN(softshrink, softshrink)

}  // namespace qy
