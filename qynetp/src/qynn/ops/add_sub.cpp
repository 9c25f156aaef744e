// Addition, subtraction and reverse subtraction: one binary layer over the
// reconciled operands. A constant scale factor other than 1 (x.add_(y,
// alpha=0.5)) scales the other operand first, for float results only.
#include <torch/script.h>

#include <string>
#include <vector>

#include "qycompiler_utils.h"
#include "qynn/framework/fatal.h"
#include "qynn/framework/handle.h"
#include "qynn/framework/op.h"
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
  float alpha = 1.f;
  if (op.getInputNum() > 2) {
    if (!op.isInputConstant(2)) QY_FATAL(Stop::add_sub_const_2) << "Check failed: IS_CONST(2) ";
    alpha = static_cast<float>(op.getInputValue(2).val->toScalar().toDouble());
    // Integers would be scaled through float: only float results take one.
    if (!(alpha == 1.f) && dtype(op.getOutputValue(0).val) != DTYPE_FP32)
      QY_FATAL(Stop::add_sub_alpha_1) << "Check failed: TO_FLOAT(2) == 1.f ";
  }
  a = op.getInputTaggedName(0);
  b = op.getInputTaggedName(1);
  reconcileOperandTypes(op, false, "add_sub", a, b);
  if (alpha == 1.f) return;
  std::string& scaled = scaleFirst ? a : b;
  const std::string name = op.desc("alpha");
  addConstBinary(scaled, name, valueShape(op.getInputValue(scaleFirst ? 0 : 1).val), alpha,
                 BINARY_MUL, false);
  scaled = name;
}

}  // namespace

class add_sub : public QYOp {
 public:
  add_sub(const torch::jit::Node& node, int op) : QYOp(node), op_(op) {}
  std::vector<int> addLayerInternal() override {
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
