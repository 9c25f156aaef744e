#include "framework/register.h"

#include <glog/logging.h>

#include <iostream>

namespace qy {

std::map<std::string, OpFactory>& getOpMap() {
  static std::map<std::string, OpFactory> ops;
  return ops;
}

OpReg::OpReg(const std::string& type, OpFactory factory) {
  if (getOpMap().count(type) > 0)
    google::LogMessageFatal("register", 9).stream() << "Op " + type + " has already registered.";
  getOpMap().emplace(type, std::move(factory));
}

QYOp* getOp(const std::unique_ptr<pd::OperatorBase>& op) {
  const auto it = getOpMap().find(op->Type());
  return it == getOpMap().end() ? nullptr : it->second(op);
}

bool isSupported(const std::string& type) { return getOpMap().count(type) > 0; }

void dumpOps() {
  for (const auto& entry : getOpMap()) std::cout << entry.first << "\n";
  std::cout.flush();
}

}  // namespace qy
