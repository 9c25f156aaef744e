// Rectifiers: one ReLU layer each. ReLU and ReLU6 differ only in the upper
// limit; the leaky form takes its slope from the node (a non-zero slope
// makes the compiler build a shared-slope PReLU).
#include <torch/script.h>

#include <vector>

#include "qynn/framework/handle.h"
#include "qynn/framework/op.h"
#include "qynn/framework/wrapper.h"
#include "qynn/ops/converter_checks.h"
#include "qynn/ops/op_register.h"

namespace qy {

class relu_base : public QYOp {
 public:
  relu_base(const torch::jit::Node& node, float upper) : QYOp(node), upper_(upper) {}
  std::vector<int> addLayerInternal() override {
    addRelu(getInputTaggedName(0), getOutputTaggedName(0), valueShape(IVALUE(0)), 0.0f, upper_);
    return {kValueArgument};
  }

 private:
  float upper_;
};

class relu : public relu_base {
 public:
  explicit relu(const torch::jit::Node& node) : relu_base(node, 0.0f) {}
};

class relu6 : public relu_base {
 public:
  explicit relu6(const torch::jit::Node& node) : relu_base(node, 6.0f) {}
};

class leaky_relu : public QYOp {
 public:
  explicit leaky_relu(const torch::jit::Node& node) : QYOp(node) {}
  std::vector<int> addLayerInternal() override {
    if (!IS_CONST(1)) QY_FATAL(Stop::leaky_relu_const_1) << "Check failed: IS_CONST(1) ";
    addRelu(getInputTaggedName(0), getOutputTaggedName(0), valueShape(IVALUE(0)), TO_FLOAT(1),
            -1.0f);
    return {kValueArgument};
  }
};

QY_REGISTER_ATEN_BOTH(relu, relu)
QY_REGISTER_ATEN_BOTH(relu6, relu6)
QY_REGISTER_ATEN_BOTH(leaky_relu, leaky_relu)

}  // namespace qy
