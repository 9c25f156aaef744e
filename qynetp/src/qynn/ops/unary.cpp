// One-operand element-wise functions that the compiler's activation layer
// computes directly: one activation layer each, with the layer's default
// parameters.
#include <torch/script.h>

#include <vector>

#include "qycompiler_utils.h"
#include "qynn/framework/handle.h"
#include "qynn/framework/op.h"
#include "qynn/framework/wrapper.h"
#include "qynn/ops/converter_checks.h"
#include "qynn/ops/op_register.h"

namespace qy {

// Base of the classes generated below: a subclass supplies the activation code and parameters, and
// addLayerInternal emits the layer from them. The layer is given the shape of input 0 alone, so
// this suits functions that keep their operand's shape.
class unary : public QYOp {
 public:
  unary(const torch::jit::Node& node, int type, const std::vector<float>& params)
      : QYOp(node), type_(type), params_(params) {}
  std::vector<int> addLayerInternal() override {
    addUnary(getInputTaggedName(0), getOutputTaggedName(0), valueShape(IVALUE(0)), type_, params_);
    return {kValueArgument};
  }

 private:
  int type_;
  // Held by value: the generated constructors pass a temporary empty vector, which is gone by the
  // time addLayerInternal reads the parameters.
  std::vector<float> params_;
};

// gelu's approximation input is not read: the layer computes the erf form.
class gelu : public QYOp {
 public:
  explicit gelu(const torch::jit::Node& node) : QYOp(node) {}
  std::vector<int> addLayerInternal() override {
    // The same call that unary makes, with the code written in place of type_; a change to how
    // unary builds its layer has to be repeated here.
    addUnary(getInputTaggedName(0), getOutputTaggedName(0), valueShape(IVALUE(0)),
             qycompiler::ACTIVE_GELU, {});
    return {kValueArgument};
  }
};

// `code` is pasted after qycompiler::, so it is given as a bare enumerator: QY_UNARY_CLASS(log,
// ACTIVE_LN) yields a class log whose type_ is qycompiler::ACTIVE_LN. The macro only defines the
// class; a registration line further down ties it to its operator.
#define QY_UNARY_CLASS(name, code)                                                     \
  class name : public unary {                                                          \
   public:                                                                             \
    explicit name(const torch::jit::Node& node) : unary(node, qycompiler::code, {}) {} \
  };

// Inside qy these class names hide the C math functions of the same name, so a call to one here
// needs its qualifier, as in std::exp.
QY_UNARY_CLASS(tanh, ACTIVE_TANH)
QY_UNARY_CLASS(sigmoid, ACTIVE_SIGMOID)
QY_UNARY_CLASS(exp, ACTIVE_EXP)
QY_UNARY_CLASS(sqrt, ACTIVE_SQRT)
QY_UNARY_CLASS(rsqrt, ACTIVE_RSQRT)
QY_UNARY_CLASS(abs, ACTIVE_ABSVAL)
QY_UNARY_CLASS(log, ACTIVE_LN)
QY_UNARY_CLASS(ceil, ACTIVE_CEIL)
QY_UNARY_CLASS(floor, ACTIVE_FLOOR)
QY_UNARY_CLASS(sin, ACTIVE_SIN)
QY_UNARY_CLASS(cos, ACTIVE_COS)
QY_UNARY_CLASS(hardswish, ACTIVE_HSWISH)
QY_UNARY_CLASS(silu, ACTIVE_SILU)
QY_UNARY_CLASS(sign, ACTIVE_SIGN)
QY_UNARY_CLASS(erf, ACTIVE_ERF)
QY_UNARY_CLASS(hardsigmoid, ACTIVE_HSIGMOID)
QY_UNARY_CLASS(log_sigmoid, ACTIVE_LOG_SIGMOID)
QY_UNARY_CLASS(softsign, ACTIVE_SOFT_SIGN)
#undef QY_UNARY_CLASS

QY_REGISTER_ATEN_BOTH(tanh, tanh)
QY_REGISTER_ATEN_BOTH(sigmoid, sigmoid)
QY_REGISTER_ATEN_BOTH(exp, exp)
QY_REGISTER_ATEN_BOTH(sqrt, sqrt)
QY_REGISTER_ATEN_BOTH(rsqrt, rsqrt)
QY_REGISTER_ATEN_BOTH(abs, abs)
QY_REGISTER_ATEN_BOTH(log, log)
QY_REGISTER_ATEN(ceil, ceil)
QY_REGISTER_ATEN_BOTH(floor, floor)
QY_REGISTER_ATEN_BOTH(sin, sin)
QY_REGISTER_ATEN_BOTH(cos, cos)
QY_REGISTER_ATEN_BOTH(hardswish, hardswish)
QY_REGISTER_ATEN_BOTH(silu, silu)
QY_REGISTER_ATEN_BOTH(sign, sign)
QY_REGISTER_ATEN_BOTH(gelu, gelu)
QY_REGISTER_ATEN_BOTH(erf, erf)
QY_REGISTER_ATEN_BOTH(hardsigmoid, hardsigmoid)
QY_REGISTER_ATEN_BOTH(log_sigmoid, log_sigmoid)
QY_REGISTER_ATEN_BOTH(softsign, softsign)

}  // namespace qy
