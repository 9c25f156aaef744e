// The converter registry: qualified node kind ("aten::add", "prim::If") to
// the factory of its converter. Converter units fill it from static
// registration objects before main runs.
#ifndef QYNETP_FRAMEWORK_REGISTER_H_
#define QYNETP_FRAMEWORK_REGISTER_H_

#include <functional>
#include <string>

#include "common/registry.h"

namespace torch {
namespace jit {
struct Node;
}
}  // namespace torch

namespace qy {

class QYOp;

using OpFactory = std::function<QYOp*(const torch::jit::Node&)>;
using OpRegistry = qy_common::Registry<std::string, OpFactory>;

// Built on first use: registrations come from the static initialisers of
// many units, in no fixed order.
OpRegistry* getOpMap();

class OperationRegister {
 public:
  // A kind registered twice ends the process.
  OperationRegister(const std::string& name, OpFactory factory);
};

bool hasOperation(const std::string& name);
// A new converter for the node (the caller owns it); null for an
// unregistered kind.
QYOp* getOp(const torch::jit::Node* node);
// Every registered kind on its own line on standard output, ascending.
void dumpOps();

}  // namespace qy

#endif  // QYNETP_FRAMEWORK_REGISTER_H_
