// aten::where: one select layer. A constant branch travels as a scalar in
// the record (it must have no dimension); a computed branch must have the
// condition's sizes exactly, since the layer does not broadcast.
#include <torch/script.h>

#include <vector>

#include "qynn/framework/fatal.h"
#include "qynn/framework/handle.h"
#include "qynn/framework/util.h"
#include "qynn/framework/wrapper.h"
#include "qynn/ops/converter_checks.h"
#include "qynn/ops/op_register.h"

namespace qy {

namespace {

// The scalar overloads pass a plain number as a branch.
bool isNumber(const c10::IValue* v) { return v->isDouble() || v->isInt() || v->isBool(); }

// A constant branch: a number or a tensor without dimension.
float scalarOf(const c10::IValue* v) {
  const double d = v->isTensor() ? v->toTensor().item<double>() : v->toScalar().to<double>();
  return static_cast<float>(d);
}

}  // namespace

class where : public QYOp {
 public:
  using QYOp::QYOp;
  std::vector<int> addLayerInternal() override {
    if (getInputNum() != 3) {
      QY_FATAL(Stop::where_argument_count) << "aten::where with " << getInputNum()
          << " input(s) is not supported (only where(cond, x, y) is)";
    }
    const bool xConst = checkBranch(1);
    const bool yConst = checkBranch(2);
    const std::vector<int> shape = ISV(0);
    addWhere(getInputTaggedName(0), shape, getInputTaggedName(1), xConst,
             xConst ? scalarOf(IVALUE(1)) : 0.0f, getInputTaggedName(2), yConst,
             yConst ? scalarOf(IVALUE(2)) : 0.0f, getOutputTaggedName(0), shape, ID(0));
    return {kValueArgument};
  }

 private:
  // True for a constant (scalar) branch.
  bool checkBranch(size_t i) {
    if (isNumber(IVALUE(i))) return true;
    if (i == 1) {
      if (IS_CONST(1)) {
        QY_OP_CHECK("where", ID(1) == 0);
        return true;
      }
      QY_OP_CHECK("where", getInputShape(0) == getInputShape(1));
      return false;
    }
    if (IS_CONST(2)) {
      QY_OP_CHECK("where", ID(2) == 0);
      return true;
    }
    QY_OP_CHECK("where", getInputShape(0) == getInputShape(2));
    return false;
  }
};

QY_REGISTER_ATEN_BOTH(where, where)

}  // namespace qy
