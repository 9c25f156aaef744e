// Clamps as chains of tensor-scalar maximum and minimum layers.
#include <torch/script.h>

#include <string>
#include <vector>

#include "qycompiler_utils.h"
#include "qynn/framework/fatal.h"
#include "qynn/framework/handle.h"
#include "qynn/framework/op.h"
#include "qynn/framework/util.h"
#include "qynn/framework/wrapper.h"
#include "qynn/ops/binary.h"
#include "qynn/ops/converter_checks.h"
#include "qynn/ops/op_register.h"

namespace qy {

namespace {

// A number bound (None and bool count as absent).
bool isNumber(const c10::IValue* v) { return v->isDouble() || v->isInt() || v->isComplexDouble(); }

}  // namespace

// max(x, min) then min(., max); a bound that is a tensor is refused, since a
// scalar layer cannot carry it; with no bound at all the data is copied.
class clamp : public QYOp {
 public:
  explicit clamp(const torch::jit::Node& node) : QYOp(node) {}
  std::vector<int> addLayerInternal() override {
    for (size_t i = 1; i < 3 && i < getInputNum(); ++i) {
      if (IVALUE(i)->isTensor()) {
        QY_FATAL(Stop::clamp_tensor_bound) << "aten::clamp with a tensor bound (input " << i << ", "
                                           << getInputTaggedName(i) << ") is not supported";
      }
    }
    const bool lower = getInputNum() > 1 && isNumber(IVALUE(1));
    const bool upper = getInputNum() > 2 && isNumber(IVALUE(2));
    const std::vector<int> shape = valueShape(IVALUE(0));
    const std::string out = getOutputTaggedName(0);
    std::string current = getInputTaggedName(0);
    if (!lower && !upper) {
      addIdentity(current, out);
      return {kValueArgument};
    }
    if (lower) {
      const std::string target = upper ? desc("max") : out;
      addScalarBinary(*this, current, IDT(0), target, shape, TO_FLOAT(1), BINARY_MAX, false,
                      "min_value");
      current = target;
    }
    if (upper) {
      addScalarBinary(*this, current, IDT(0), out, shape, TO_FLOAT(2), BINARY_MIN, false,
                      "max_value");
    }
    return {kValueArgument};
  }
};

class clamp_min_max : public QYOp {
 public:
  clamp_min_max(const torch::jit::Node& node, int op) : QYOp(node), op(op) {}
  std::vector<int> addLayerInternal() override {
    if (!IS_CONST(1)) QY_FATAL(Stop::clamp_min_max_const_1) << "Check failed: IS_CONST(1) ";
    addScalarBinary(*this, getInputTaggedName(0), IDT(0), getOutputTaggedName(0),
                    valueShape(IVALUE(0)), TO_FLOAT(1), op, false, "bound");
    return {kValueArgument};
  }

 private:
  int op;
};

class clamp_min : public clamp_min_max {
 public:
  explicit clamp_min(const torch::jit::Node& node) : clamp_min_max(node, BINARY_MAX) {}
};

class clamp_max : public clamp_min_max {
 public:
  explicit clamp_max(const torch::jit::Node& node) : clamp_min_max(node, BINARY_MIN) {}
};

// The lower bound first, then the upper one: with crossed bounds (min >
// max) every element is max, as in PyTorch.
class hardtanh : public QYOp {
 public:
  explicit hardtanh(const torch::jit::Node& node) : QYOp(node) {}
  std::vector<int> addLayerInternal() override {
    if (!IS_CONST(1)) QY_FATAL(Stop::hardtanh_const_1) << "Check failed: IS_CONST(1) ";
    if (!IS_CONST(2)) QY_FATAL(Stop::hardtanh_const_2) << "Check failed: IS_CONST(2) ";
    const std::vector<int> shape = valueShape(IVALUE(0));
    const std::string m = desc("max");
    addScalarBinary(*this, getInputTaggedName(0), IDT(0), m, shape, TO_FLOAT(1), BINARY_MAX, false,
                    "min_value");
    addScalarBinary(*this, m, IDT(0), getOutputTaggedName(0), shape, TO_FLOAT(2), BINARY_MIN, false,
                    "max_value");
    return {kValueArgument};
  }
};

QY_REGISTER_ATEN_BOTH(clamp, clamp)
QY_REGISTER_ATEN_BOTH(clamp_min, clamp_min)
QY_REGISTER_ATEN_BOTH(clamp_max, clamp_max)
QY_REGISTER_ATEN_BOTH(hardtanh, hardtanh)

}  // namespace qy
