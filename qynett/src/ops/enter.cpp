/*
 * Lowers Enter by forwarding input 0 to output 0 through one enter layer that also carries the
 * is_constant flag. The kind returned for the output comes from forwardKind.
 */
#include "interface/qycompiler_if_lite.h"
#include "ops/control_flow.h"

namespace qy {

using tensorflow::IsRefType;

Enter::Enter(const tensorflow::NodeDef& node) : QYOp(node) {
  // Without a T attribute the type becomes DT_INVALID, which is no reference type and so passes
  // the check in addLayerInternal.
  if (!tryAttr("T", &t_).ok()) t_ = tensorflow::DT_INVALID;
  getAttr("is_constant", &is_constant_);
}

std::vector<int> Enter::addLayerInternal(void* handle) {
  QYTF_CHECK(!IsRefType(t_));
  const std::string out = getOutputName(0);
  const int kind = forwardKind(*this, 0, {out}, false);
  qy_add_enter_layer(handle, getInputName(0).c_str(), out.c_str(), is_constant_);
  return {kind};
}

QYTF_REGISTER(Enter, Enter);

}  // namespace qy
