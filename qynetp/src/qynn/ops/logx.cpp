// Functions the activation layer has no code for, each as an activation and
// a tensor-scalar layer through one intermediate tensor: base-2 and base-10
// logarithms, log(1 + x), exp(x) - 1 and 1 - erf(x).
#include <torch/script.h>

#include <string>
#include <vector>

#include "qycompiler_utils.h"
#include "qynn/framework/handle.h"
#include "qynn/framework/op.h"
#include "qynn/framework/wrapper.h"
#include "qynn/ops/converter_checks.h"
#include "qynn/ops/op_register.h"

namespace qy {

// ln(x) times a factor.
class logx : public QYOp {
 public:
  // The factor has to be 1 / ln(b) for a logarithm to base b, since log_b(x) = ln(x) / ln(b); the
  // subclasses differ in nothing else.
  logx(const torch::jit::Node& node, float factor) : QYOp(node), factor_(factor) {}
  std::vector<int> addLayerInternal() override {
    // Both layers work element by element, so this one shape serves the input, the intermediate
    // tensor and the output.
    const std::vector<int> shape = valueShape(IVALUE(0));
    const std::string m = desc("log");
    addUnary(getInputTaggedName(0), m, shape, qycompiler::ACTIVE_LN, {});
    addConstBinary(m, getOutputTaggedName(0), shape, factor_, BINARY_MUL, false);
    return {kValueArgument};
  }

 private:
  float factor_;
};

class log2 : public logx {
 public:
  // 1.442695 is 1 / ln(2): for x = 8, ln gives about 2.0794 and the product is about 3.
  explicit log2(const torch::jit::Node& node) : logx(node, 1.442695f) {}
};

class log10 : public logx {
 public:
  // 0.4342945 is 1 / ln(10): for x = 1000, ln gives about 6.9078 and the product is about 3.
  explicit log10(const torch::jit::Node& node) : logx(node, 0.4342945f) {}
};

class log1p : public QYOp {
 public:
  explicit log1p(const torch::jit::Node& node) : QYOp(node) {}
  std::vector<int> addLayerInternal() override {
    const std::vector<int> shape = valueShape(IVALUE(0));
    const std::string m = desc("x+1");
    // The addition must come before the logarithm: x = 0 becomes 1, whose logarithm is 0.
    addConstBinary(getInputTaggedName(0), m, shape, 1.0f, BINARY_ADD, false);
    addUnary(m, getOutputTaggedName(0), shape, qycompiler::ACTIVE_LN, {});
    return {kValueArgument};
  }
};

class expm1 : public QYOp {
 public:
  explicit expm1(const torch::jit::Node& node) : QYOp(node) {}
  std::vector<int> addLayerInternal() override {
    const std::vector<int> shape = valueShape(IVALUE(0));
    const std::string m = desc("exp");
    addUnary(getInputTaggedName(0), m, shape, qycompiler::ACTIVE_EXP, {});
    // The last argument false keeps the tensor on the left, exp(x) - 1, so x = 0 gives 1 - 1 = 0.
    addConstBinary(m, getOutputTaggedName(0), shape, 1.0f, BINARY_SUB, false);
    return {kValueArgument};
  }
};

class erfc : public QYOp {
 public:
  explicit erfc(const torch::jit::Node& node) : QYOp(node) {}
  std::vector<int> addLayerInternal() override {
    const std::vector<int> shape = valueShape(IVALUE(0));
    const std::string m = desc("erf");
    addUnary(getInputTaggedName(0), m, shape, qycompiler::ACTIVE_ERF, {});
    // Here the last argument is true, which puts the scalar on the left: 1 - erf(x). Subtraction
    // is not symmetric, so false would flip the sign of the result.
    addConstBinary(m, getOutputTaggedName(0), shape, 1.0f, BINARY_SUB, true);
    return {kValueArgument};
  }
};

QY_REGISTER_ATEN_BOTH(log2, log2)
QY_REGISTER_ATEN_BOTH(log10, log10)
QY_REGISTER_ATEN_BOTH(log1p, log1p)
QY_REGISTER_ATEN_BOTH(expm1, expm1)
QY_REGISTER_ATEN_BOTH(erfc, erfc)

}  // namespace qy
