// Shorthands of the converters' bodies (inside a qy::QYOp member), named
// after the checks whose texts the fatal messages quote, for example
// "Check failed: IS_CONST(i) ". Include after every other header.
#ifndef QYNETP_FRAMEWORK_OP_CHECKS_H_
#define QYNETP_FRAMEWORK_OP_CHECKS_H_

#include <memory>

#include "qynn/framework/fatal.h"
#include "qynn/framework/util.h"

// Input i is a constant (the overridable view).
#define IS_CONST(i) isInputConstant(i)
// Input i's reference value is a tensor.
#define IS_TENSOR(i) getInputValue(i).val->isTensor()
// The number of dimensions of input i's reference tensor.
#define ID(i) static_cast<int>(getInputShape(i).size())
// Input i's reference value read as a float, an integer, a bool or a string.
#define TO_FLOAT(i) static_cast<float>(getInputValue(i).val->toScalar().toDouble())
#define TO_INT(i) static_cast<int>(getInputValue(i).val->toScalar().toInt())
#define TO_BOOL(i) getInputValue(i).val->toBool()
#define TO_STRING(i) getInputValue(i).val->toStringRef()
// The value shape of input i and the sizes of the reference output 0.
#define IN_SHAPE(i) ::qy::valueShape(getInputValue(i).val)
#define OUT_SHAPE ::qy::convertShapeType(getOutputShape(0))

// The registrar `register_aten_<name>` of "aten::<name>", creating the
// converter class of that name (QY_REGISTER_ATEN of ops/op_register.h names
// the class apart).
#define QY_REGISTER_ATEN_CLASS(name)             \
  static OperationRegister register_aten_##name( \
      "aten::" #name, [](const torch::jit::Node& node) -> QYOp* { return new name(node); });

namespace qy {

// A copyData buffer of float elements as the layer helpers take it.
inline const float* floatData(const std::shared_ptr<unsigned char>& data) {
  return reinterpret_cast<const float*>(data.get());
}
inline const float* floatData(const std::shared_ptr<const unsigned char>& data) {
  return reinterpret_cast<const float*>(data.get());
}

// Operation codes the converters hand to the helpers.
constexpr int kBinaryAdd = 0;
constexpr int kBinarySub = 1;
constexpr int kBinaryMul = 2;
constexpr int kReduceMean = 0;
constexpr int kReduceSum = 1;

}  // namespace qy

#endif  // QYNETP_FRAMEWORK_OP_CHECKS_H_
