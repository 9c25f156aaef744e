// Shorthands of the converters' checks. A failed check logs "Check failed: "
// and the condition exactly as the converter wrote it (so the shorthands are
// macros: their names appear in the message), then ends the process.
#ifndef QYNETP_OPS_CONVERTER_CHECKS_H_
#define QYNETP_OPS_CONVERTER_CHECKS_H_

#include <torch/script.h>

#include <vector>

#include "qynn/framework/fatal.h"
#include "qynn/framework/op.h"
#include "qynn/framework/util.h"

// Only inside a qy::QYOp member: input i of the node.
#define IS_CONST(i) isInputConstant(i)
#define IVALUE(i) getInputValue(i).val
#define TO_BOOL(i) IVALUE(i)->toBool()
#define TO_INT(i) IVALUE(i)->toInt()
#define TO_FLOAT(i) static_cast<float>(IVALUE(i)->toScalar().to<double>())
#define TO_STRING(i) IVALUE(i)->toStringRef()
#define ID(i) static_cast<int>(getInputShape(i).size())
#define IDT(i) ::qy::dtype(IVALUE(i))
#define ISV(i) ::qy::valueShape(IVALUE(i))
// The sizes of output k's stored reference tensor.
#define OSV(k) ::qy::convertShapeType(getOutputShape(k))
#define INT(x) static_cast<int>(x)

// `unit` names the converter's source in the fatal line.
#define QY_OP_CHECK(unit, cond)                                             \
  do {                                                                      \
    if (!(cond)) QY_FATAL_AT(unit, __LINE__) << "Check failed: " #cond " "; \
  } while (0)

// Operands a converter cannot read: the process ends naming the node (only
// inside a qy::QYOp member).
#define QY_NODE_FATAL(unit) \
  QY_FATAL_AT(unit, __LINE__) << "node " << ::qy::getNodeName(&getNode()) << ": "

namespace qy {

// The registry's factory of a converter class.
template <typename T>
QYOp* makeOp(const torch::jit::Node& node) {
  return new T(node);
}

}  // namespace qy

#endif  // QYNETP_OPS_CONVERTER_CHECKS_H_
