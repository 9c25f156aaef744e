// Multiplication, the divisions and the comparisons: one binary layer each
// over the reconciled operands.
#include "qynn/ops/binary.h"

#include <torch/script.h>

#include <string>
#include <vector>

#include "qycompiler_utils.h"
#include "qynn/framework/fatal.h"
#include "qynn/framework/handle.h"
#include "qynn/framework/util.h"
#include "qynn/framework/wrapper.h"
#include "qynn/ops/converter_checks.h"
#include "qynn/ops/op_register.h"

namespace qy {

void reconcileOperandTypes(const QYOp& op, bool intsToFloat, const char* unit, std::string& a,
                           std::string& b) {
  const c10::IValue* va = op.getInputValue(0).val;
  const c10::IValue* vb = op.getInputValue(1).val;
  const DATA_TYPE_T ta = dtype(va);
  const DATA_TYPE_T tb = dtype(vb);
  const auto toFloat = [&](size_t i, const c10::IValue* v, const char* text, std::string& name) {
    name = op.desc(text);
    addDtypeConvert(op.getInputTaggedName(i), name, valueShape(v), DTYPE_INT32, DTYPE_FP32);
  };
  if (ta != tb) {
    if (ta == DTYPE_FP32 && tb == DTYPE_INT32) {
      toFloat(1, vb, "b2f", b);
    } else if (ta == DTYPE_INT32 && tb == DTYPE_FP32) {
      toFloat(0, va, "a2f", a);
    } else {
      QY_FATAL_AT(unit, 30);
    }
  } else if (intsToFloat && ta == DTYPE_INT32 && dtype(op.getOutputValue(0).val) == DTYPE_FP32) {
    toFloat(0, va, "a2f", a);
    toFloat(1, vb, "b2f", b);
  }
}

std::vector<int> binary::addLayerInternal() {
  tryAddConstant(0);
  tryAddConstant(1);
  std::string a = getInputTaggedName(0);
  std::string b = getInputTaggedName(1);
  reconcileOperandTypes(*this, true, "binary", a, b);
  addBinary(a, valueShape(IVALUE(0)), b, valueShape(IVALUE(1)), getOutputTaggedName(0), op_);
  return {kValueArgument};
}

#define QY_BINARY_CLASS(name, code)                                     \
  class name : public binary {                                          \
   public:                                                              \
    explicit name(const torch::jit::Node& node) : binary(node, code) {} \
  };

QY_BINARY_CLASS(mul, BINARY_MUL)
QY_BINARY_CLASS(true_divide, BINARY_DIV)
QY_BINARY_CLASS(floor_divide, BINARY_FLOOR_DIV)
QY_BINARY_CLASS(gt, BINARY_GT)
QY_BINARY_CLASS(ge, BINARY_GE)
QY_BINARY_CLASS(lt, BINARY_LT)
QY_BINARY_CLASS(le, BINARY_LE)
QY_BINARY_CLASS(eq, BINARY_EQ)
QY_BINARY_CLASS(ne, BINARY_NE)
#undef QY_BINARY_CLASS

// TorchScript records torch.div(a, b, rounding_mode=...) as aten::div with a
// third input: "floor" divides as floor_divide does; "trunc" has no layer.
class div : public binary {
 public:
  explicit div(const torch::jit::Node& node) : binary(node, BINARY_DIV) {}
  std::vector<int> addLayerInternal() override {
    if (getInputNum() > 2 && IVALUE(2)->isString()) {
      const std::string mode = IVALUE(2)->toStringRef();
      if (mode == "floor") {
        op_ = BINARY_FLOOR_DIV;
      } else {
        QY_FATAL_AT("div", 20) << "aten::div with rounding_mode '" << mode
                               << "' is not supported (only 'floor' and none are)";
      }
    }
    return binary::addLayerInternal();
  }
};

QY_REGISTER_ATEN_BOTH(mul, mul)
QY_REGISTER_ATEN_BOTH(div, div)
QY_REGISTER_ATEN_BOTH(true_divide, true_divide)
QY_REGISTER_ATEN_BOTH(floor_divide, floor_divide)
QY_REGISTER_ATEN_BOTH(gt, gt)
QY_REGISTER_ATEN_BOTH(ge, ge)
QY_REGISTER_ATEN_BOTH(lt, lt)
QY_REGISTER_ATEN_BOTH(le, le)
QY_REGISTER_ATEN_BOTH(eq, eq)
QY_REGISTER_ATEN_BOTH(ne, ne)

}  // namespace qy
