// Negation, reciprocal and the complement of a boolean tensor, each one
// tensor-scalar layer.
#include <torch/script.h>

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

class neg : public QYOp {
 public:
  explicit neg(const torch::jit::Node& node) : QYOp(node) {}
  std::vector<int> addLayerInternal() override {
    // Computes 0 - x: the true flag puts the scalar on the left, so 3 becomes -3; with the
    // operands the other way round, x - 0 would return the input unchanged. The input's own type
    // is passed along with its name.
    addScalarBinary(*this, getInputTaggedName(0), IDT(0), getOutputTaggedName(0),
                    valueShape(IVALUE(0)), 0.0f, BINARY_SUB, true, "zero");
    return {kValueArgument};
  }
};

class reciprocal : public QYOp {
 public:
  explicit reciprocal(const torch::jit::Node& node) : QYOp(node) {}
  std::vector<int> addLayerInternal() override {
    // The scalar is the dividend, 1 / x, so 4 gives 0.25; with the flag false the layer would
    // compute x / 1, which is x itself.
    addConstBinary(getInputTaggedName(0), getOutputTaggedName(0), valueShape(IVALUE(0)), 1.0f,
                   BINARY_DIV, true);
    return {kValueArgument};
  }
};

// x == 0 is the complement of a boolean tensor only: of an integer it is no
// bitwise not, so integers are refused.
class bitwise_not : public QYOp {
 public:
  explicit bitwise_not(const torch::jit::Node& node) : QYOp(node) {}
  std::vector<int> addLayerInternal() override {
    const c10::IValue* x = IVALUE(0);
    // The tensor test comes first because toTensor() fails on a value that is no tensor; the
    // message below makes the same distinction, naming the scalar type of a tensor and the kind of
    // anything else.
    if (!x->isTensor() || x->toTensor().scalar_type() != at::kBool) {
      QY_FATAL(Stop::bitwise_not_type)
          << "aten::bitwise_not is converted for boolean tensors only, not for "
          << (x->isTensor() ? c10::toString(x->toTensor().scalar_type()) : x->tagKind()) << " "
          << getInputTaggedName(0);
    }
    // True, held as 1, gives 0 and false gives 1. For the integer 5 the comparison would give 0,
    // where a bitwise not gives -6.
    addConstBinary(getInputTaggedName(0), getOutputTaggedName(0), valueShape(x), 0.0f, BINARY_EQ,
                   false);
    return {kValueArgument};
  }
};

QY_REGISTER_ATEN_BOTH(neg, neg)
QY_REGISTER_ATEN_BOTH(reciprocal, reciprocal)
QY_REGISTER_ATEN(bitwise_not, bitwise_not)

}  // namespace qy
