// The exponential-linear family as max(x, 0) + min(alpha * (exp(x / s) - 1), 0)
// chains (s = alpha for celu, 1 otherwise; selu scales the sum), and softplus
// as one activation layer.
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

namespace {

// The chain from max(x, 0) on; `inverse` divides x before the exponential
// (celu). Alpha 0 leaves max(x, 0) alone.
void addExpLinear(const QYOp& op, float alpha, bool inverse) {
  const std::vector<int> shape = valueShape(op.getInputValue(0).val);
  const std::string in = op.getInputTaggedName(0), out = op.getOutputTaggedName(0);
  // Returning here also keeps alpha 0 away from the division 1 / alpha below.
  if (alpha == 0.0f) {
    addConstBinary(in, out, shape, 0.0f, BINARY_MAX, false);
    return;
  }
  // Each half is zero where the other one counts. With alpha 1, x = 2 gives 2 + 0, and x = -1
  // gives 0 + (0.368 - 1) = -0.632.
  addConstBinary(in, op.desc("max"), shape, 0.0f, BINARY_MAX, false);
  std::string current = in;
  // For alpha 1 the division would change nothing, so the exponential reads the input directly.
  // With alpha 2 and x = -2, celu takes exp(-1) - 1 = -0.632 and scales it to -1.264.
  if (inverse && alpha != 1.0f) {
    addConstBinary(in, op.desc("x/a"), shape, 1.0f / alpha, BINARY_MUL, false);
    current = op.desc("x/a");
  }
  addUnary(current, op.desc("exp"), shape, qycompiler::ACTIVE_EXP, {});
  addConstBinary(op.desc("exp"), op.desc("exp-1"), shape, 1.0f, BINARY_SUB, false);
  current = op.desc("exp-1");
  if (alpha != 1.0f) {
    addConstBinary(current, op.desc("a(exp-1)"), shape, alpha, BINARY_MUL, false);
    current = op.desc("a(exp-1)");
  }
  // For positive x and alpha the exponential term is positive; clamping it to 0 keeps it out of
  // the sum.
  addConstBinary(current, op.desc("min"), shape, 0.0f, BINARY_MIN, false);
  addBinary(op.desc("max"), shape, op.desc("min"), shape, out, BINARY_ADD);
}

}  // namespace

// The chain computes scale 1 and input scale 1 only, and a negative alpha
// would add its negative term to positive elements too: both are refused.
class elu : public QYOp {
 public:
  using QYOp::QYOp;
  std::vector<int> addLayerInternal() override {
    QY_OP_CHECK("elu", IS_CONST(1));
    const float alpha = TO_FLOAT(1);
    // Scale and input scale may be missing or None, and both cases count as 1.
    for (size_t i = 2; i < 4 && i < getInputNum(); ++i) {
      if (IVALUE(i)->isNone()) continue;
      const double scale = IVALUE(i)->toScalar().toDouble();
      if (scale != 1.0) {
        QY_FATAL_AT("elu", __LINE__) << "aten::elu with " << (i == 2 ? "scale " : "input scale ")
                                     << scale << " is not supported (only 1 is)";
      }
    }
    // With alpha -1 and x = 1 the chain would give 1 + min(-1.718, 0) = -0.718 instead of 1.
    if (alpha < 0.0f) {
      QY_FATAL_AT("elu", __LINE__)
          << "aten::elu with the negative alpha " << alpha << " is not supported";
    }
    addExpLinear(*this, alpha, false);
    return {kValueArgument};
  }
};

// Differs from elu only in dividing x by alpha before the exponential.
class celu : public QYOp {
 public:
  using QYOp::QYOp;
  std::vector<int> addLayerInternal() override {
    QY_OP_CHECK("celu", IS_CONST(1));
    addExpLinear(*this, TO_FLOAT(1), true);
    return {kValueArgument};
  }
};

// Has no operands besides the input, so both factors are written into the chain. For x = -1 the
// inner term is -0.632 * 1.6732632 = -1.058, and the final scale makes it -1.111.
class selu : public QYOp {
 public:
  using QYOp::QYOp;
  std::vector<int> addLayerInternal() override {
    const std::vector<int> shape = ISV(0);
    const std::string in = getInputTaggedName(0);
    addConstBinary(in, desc("max"), shape, 0.0f, BINARY_MAX, false);
    addUnary(in, desc("exp"), shape, qycompiler::ACTIVE_EXP, {});
    addConstBinary(desc("exp"), desc("exp-1"), shape, 1.0f, BINARY_SUB, false);
    addConstBinary(desc("exp-1"), desc("a(exp-1)"), shape, 1.6732632f, BINARY_MUL, false);
    addConstBinary(desc("a(exp-1)"), desc("min"), shape, 0.0f, BINARY_MIN, false);
    addBinary(desc("max"), shape, desc("min"), shape, desc("max+min"), BINARY_ADD);
    // The scale applies to the sum, so positive elements are scaled too: x = 1 gives 1.050701.
    addConstBinary(desc("max+min"), getOutputTaggedName(0), shape, 1.050701f, BINARY_MUL, false);
    return {kValueArgument};
  }
};

class softplus : public QYOp {
 public:
  using QYOp::QYOp;
  std::vector<int> addLayerInternal() override {
    // Beta and threshold become parameters of the layer, in that order, so neither can be computed
    // by the network.
    QY_OP_CHECK("softplus", IS_CONST(1));
    QY_OP_CHECK("softplus", IS_CONST(2));
    const float beta = TO_FLOAT(1);
    const float threshold = TO_FLOAT(2);
    addUnary(getInputTaggedName(0), getOutputTaggedName(0), ISV(0), qycompiler::ACTIVE_SOFT_PLUS,
             {beta, threshold});
    return {kValueArgument};
  }
};

QY_REGISTER_ATEN_BOTH(elu, elu)
QY_REGISTER_ATEN_BOTH(celu, celu)
QY_REGISTER_ATEN_BOTH(selu, selu)
QY_REGISTER_ATEN_BOTH(softplus, softplus)

}  // namespace qy
