/*
 * Maps an operator type string to the factory that builds its converter, and answers lookups on
 * that map. Registration objects fill it through their constructor, and the lookup functions then
 * read the same single registry. A lookup sees only what has been registered by the time it runs,
 * so one made from another static initialiser may miss types that are registered later.
 */
#include "framework/register.h"

#include <glog/logging.h>

#include <iostream>

namespace qy {

// The static local is built inside the first call, so an OpReg constructed in any unit finds a
// usable registry. Because that construction finishes before the first OpReg's constructor
// returns, the registry is also destroyed after every static OpReg at exit.
OpRegistry& getOpMap() {
  static OpRegistry ops;
  return ops;
}

// add() reports false when the type is already taken, and the fatal line then ends the process.
// For a static OpReg this happens before main runs. Only the factory is moved from, so type is
// still intact for the message. The line carries the table's position, "register:9]", whatever
// line this code sits on.
OpReg::OpReg(const std::string& type, OpFactory factory) {
  if (!getOpMap().add(type, std::move(factory)))
    QYPD_FATAL_AT(Stop::register_duplicate_op) << "Op " + type + " has already registered.";
}

// The operator must not be null, since its type is read before the lookup. The factory gets the
// unique_ptr by const reference, so the caller keeps ownership of the operator and receives a
// separate converter. A null result is the normal answer for an unregistered type and logs
// nothing, so callers need to test for it.
QYOp* getOp(const std::unique_ptr<pd::OperatorBase>& op) {
  const OpFactory* factory = getOpMap().find(op->Type());
  return factory == nullptr ? nullptr : (*factory)(op);
}

// Looks the type up without building a converter, so there is nothing to delete afterwards. It
// reads the same registry as getOp, so true here means getOp will find a factory for that type.
bool isSupported(const std::string& type) { return getOpMap().contains(type); }

void dumpOps() { getOpMap().list(std::cout); }

}  // namespace qy
