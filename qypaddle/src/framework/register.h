// The converter registry: operator type ("box_coder") to the factory of its
// converter, filled by static registration objects before main.
#ifndef QYPADDLE_FRAMEWORK_REGISTER_H_
#define QYPADDLE_FRAMEWORK_REGISTER_H_

#include <functional>
#include <memory>
#include <string>

#include "common/registry.h"
#include "framework/op.h"
#include "qynetpaddle_export.h"

namespace qy {

using OpFactory = std::function<QYOp*(const std::unique_ptr<pd::OperatorBase>&)>;
using OpRegistry = qy_common::Registry<std::string, OpFactory>;

// Made on first use: registrations come from many units' static
// initialisers, in no fixed order. Ascending by type string.
OpRegistry& getOpMap();

class OpReg {
 public:
  // A type registered twice ends the process.
  OpReg(const std::string& type, OpFactory factory);
};

// The factory of a converter class built from the operator alone:
// OpReg qy_register_abs("abs", make_op<qy::abs>).
template <typename T>
QYOp* make_op(const std::unique_ptr<pd::OperatorBase>& op) {
  return new T(op);
}

// A new converter for the operator (the caller deletes it); null for a type
// without one.
QYOp* getOp(const std::unique_ptr<pd::OperatorBase>& op);
QYNETPADDLE_API bool isSupported(const std::string& type);
// Every registered type on its own line, in registry order.
QYNETPADDLE_API void dumpOps();

}  // namespace qy

#endif  // QYPADDLE_FRAMEWORK_REGISTER_H_
