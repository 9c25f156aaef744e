// aten::where: one select layer. A branch of one element that is a constant
// (a number, a tensor of no dimension) travels as a scalar in the record;
// the condition and the other branches are broadcast to the result's sizes
// first, as PyTorch broadcasts them, since the layer takes one shape only.
#include <torch/script.h>

#include <string>
#include <vector>

#include "qynn/framework/fatal.h"
#include "qynn/framework/handle.h"
#include "qynn/framework/util.h"
#include "qynn/framework/wrapper.h"
#include "qynn/ops/binary.h"
#include "qynn/ops/converter_checks.h"
#include "qynn/ops/op_register.h"

namespace qy {

namespace {

// The scalar overloads pass a plain number as a branch.
bool isNumber(const c10::IValue* v) { return v->isDouble() || v->isInt() || v->isBool(); }

}  // namespace

class where : public QYOp {
 public:
  using QYOp::QYOp;
  std::vector<int> addLayerInternal() override {
    if (getInputNum() != 3) {
      QY_FATAL(Stop::where_argument_count) << "aten::where with " << getInputNum()
          << " input(s) is not supported (only where(cond, x, y) is)";
    }
    const std::vector<int> shape = convertShapeType(getOutputShape(0));
    float xValue = 0.0f, yValue = 0.0f;
    const bool xConst = scalarBranch(1, xValue);
    const bool yConst = scalarBranch(2, yValue);
    const std::string cond = operand(0, shape, "cond");
    const std::string x = xConst ? getInputTaggedName(1) : operand(1, shape, "x");
    const std::string y = yConst ? getInputTaggedName(2) : operand(2, shape, "y");
    addWhere(cond, shape, x, xConst, xValue, y, yConst, yValue, getOutputTaggedName(0), shape,
             static_cast<int>(shape.size()));
    return {kValueArgument};
  }

 private:
  // True for a branch that goes into the record as the scalar `value`: a
  // number, or a constant tensor of one element.
  bool scalarBranch(size_t i, float& value) {
    const c10::IValue* v = IVALUE(i);
    if (isNumber(v)) {
      value = static_cast<float>(v->toScalar().to<double>());
      return true;
    }
    if (!IS_CONST(i) || !v->isTensor() || v->toTensor().numel() != 1) return false;
    value = static_cast<float>(v->toTensor().item<double>());
    return true;
  }

  // Input i as a tensor of the result's sizes.
  std::string operand(size_t i, const std::vector<int>& shape, const char* tag) {
    tryAddConstant(i);
    return broadcastTo(*this, getInputTaggedName(i), ISV(i), shape, tag);
  }
};

QY_REGISTER_ATEN_BOTH(where, where)

}  // namespace qy
