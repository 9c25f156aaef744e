#include "interface/qycompiler_if_lite.h"
#include "ops/control_flow.h"

namespace qy {

bool Switch::isOutputValid(int i) const {
  if (!isInputConstant(1)) return true;
  const bool pred = SCALAR_BOOL(1);
  return i == 1 ? pred : !pred;
}

std::vector<int> Switch::addLayerInternal(void* handle) {
  if (isInputConstant(0)) addConstantTensor(handle, 0);
  const std::string out0 = getOutputName(0);
  const std::string out1 = getOutputName(1);
  if (isInputConstant(1)) {
    const std::string live = SCALAR_BOOL(1) ? out1 : out0;
    qy_add_identity_layer(handle, getInputName(0).c_str(), live.c_str());
    if (!isInput(live)) qy_disable_output(handle, live.c_str());
  } else {
    qy_add_switch_layer(handle, getInputName(1).c_str(), getInputName(0).c_str(), out0.c_str(),
                        out1.c_str());
  }
  const int kind = forwardKind(*this, 0, {out0, out1}, true);
  return {kind, kind};
}

QYTF_REGISTER(Switch, Switch);

}  // namespace qy
