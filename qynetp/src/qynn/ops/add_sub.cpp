// Addition, subtraction and reverse subtraction: one binary layer over the
// reconciled operands. A constant scale factor other than 1 (x.add_(y,
// alpha=0.5)) scales the other operand first; an integer result takes a
// whole one.
#include <torch/script.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qycompiler_utils.h"
#include "qynn/framework/fatal.h"
#include "qynn/framework/handle.h"
#include "qynn/framework/op.h"
#include "qynn/framework/refused_forms.h"
#include "qynn/framework/wrapper.h"
#include "qynn/ops/binary.h"
#include "qynn/ops/converter_checks.h"
#include "qynn/ops/op_register.h"

namespace qy {

namespace {

// Emits the constant operands, checks alpha and reconciles the operand
// types; the operand names go to a and b, the scaled one (b, or a with
// `scaleFirst`) multiplied by alpha. The int overloads (aten::add.int) carry
// no alpha.
void prepareAddSub(QYOp& op, std::string& a, std::string& b, bool scaleFirst = false) {
  op.tryAddConstant(0);
  op.tryAddConstant(1);
  c10::Scalar alpha(int64_t{1});
  if (op.getInputNum() > 2) {
    if (!op.isInputConstant(2)) QY_FATAL(Stop::add_sub_const_2) << "Check failed: IS_CONST(2) ";
    alpha = op.getInputValue(2).val->toScalar();
  }
  // An integer result takes a whole alpha, multiplied in int32 so that the
  // product stays exact past float's 24 bits.
  const bool integral = dtype(op.getOutputValue(0).val) != DTYPE_FP32;
  if (integral && !isInt32Alpha(alpha)) {
    QY_FATAL_AT("add_sub", __LINE__)
        << "node " << getNodeName(&op.getNode()) << ": " << integerAlphaRefused(alpha);
  }
  a = op.getInputTaggedName(0);
  b = op.getInputTaggedName(1);
  reconcileOperandTypes(op, false, "add_sub", a, b);
  if (integral ? alpha.toLong() == 1 : alpha.toDouble() == 1.0) return;
  std::string& scaled = scaleFirst ? a : b;
  const std::vector<int> shape = valueShape(op.getInputValue(scaleFirst ? 0 : 1).val);
  const std::string name = op.desc("alpha");
  if (integral) {
    const int32_t factor = static_cast<int32_t>(alpha.toLong());
    const std::string k = op.desc("alpha_value");
    addConst(k, {}, DTYPE_INT32, &factor);
    addBinary(scaled, shape, k, {}, name, BINARY_MUL);
  } else {
    addConstBinary(scaled, name, shape, static_cast<float>(alpha.toDouble()), BINARY_MUL, false);
  }
  scaled = name;
}

// PyTorch adds booleans to booleans as a logical or (True + True is True);
// a nonzero alpha leaves the other operand as it is. The masks hold 0 and 1,
// so their maximum is the or.
bool addBooleans(QYOp& op) {
  const c10::IValue* out = op.getOutputValue(0).val;
  if (out == nullptr || !out->isTensor() || out->toTensor().scalar_type() != c10::kBool)
    return false;
  op.tryAddConstant(0);
  op.tryAddConstant(1);
  const bool counts = op.getInputNum() <= 2 || op.getInputValue(2).val->toScalar().toDouble() != 0.0;
  const size_t other = counts ? 1 : 0;
  addBinary(op.getInputTaggedName(0), valueShape(op.getInputValue(0).val),
            op.getInputTaggedName(other), valueShape(op.getInputValue(other).val),
            op.getOutputTaggedName(0), BINARY_MAX);
  return true;
}

}  // namespace

class add_sub : public QYOp {
 public:
  add_sub(const torch::jit::Node& node, int op) : QYOp(node), op_(op) {}
  std::vector<int> addLayerInternal() override {
    // Booleans only add: PyTorch refuses their subtraction.
    if (op_ == BINARY_ADD && addBooleans(*this)) return {kValueArgument};
    std::string a, b;
    prepareAddSub(*this, a, b);
    addBinary(a, valueShape(IVALUE(0)), b, valueShape(IVALUE(1)), getOutputTaggedName(0), op_);
    return {kValueArgument};
  }

 private:
  int op_;
};

class add : public add_sub {
 public:
  explicit add(const torch::jit::Node& node) : add_sub(node, BINARY_ADD) {}
};

class sub : public add_sub {
 public:
  explicit sub(const torch::jit::Node& node) : add_sub(node, BINARY_SUB) {}
};

// other - self.
class rsub : public QYOp {
 public:
  explicit rsub(const torch::jit::Node& node) : QYOp(node) {}
  std::vector<int> addLayerInternal() override {
    std::string a, b;
    prepareAddSub(*this, a, b, true);
    addBinary(b, valueShape(IVALUE(1)), a, valueShape(IVALUE(0)), getOutputTaggedName(0),
              BINARY_SUB);
    return {kValueArgument};
  }
};

QY_REGISTER_ATEN_BOTH(add, add)
QY_REGISTER_ATEN_BOTH(sub, sub)
QY_REGISTER_ATEN_BOTH(rsub, rsub)

}  // namespace qy
