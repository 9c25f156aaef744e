/*
 * Passes an input on under the node's output name and reports whether it is a value, a flow or a
 * handle. Values get an identity layer with a shape, flows and handles one by name alone; a flow's
 * output also joins its input's flow group. forwardKind makes the same choice for its callers but
 * adds no layer.
 */
#include "ops/control_flow.h"

#include "interface/qycompiler_if_lite.h"
#include "interface/qycompiler_if_shape.h"

namespace qy {

using tensorflow::IsRefType;

int forwardKind(const QYOp& op, int i, const std::vector<std::string>& outputs,
                bool with_constant) {
  const std::string in = normalizeInputName(op.getInputName(i));
  if (op.isInputValue(i)) return kValueFlag;
  if (op.isInputFlow(i)) {
    for (const auto& out : outputs) QYOp::insertFlow(in, out);
    return kFlowFlag;
  }
  if (op.isInputHandle(i)) return kHandleFlag;
  // A constant that is none of the kinds above fails unless the caller set with_constant.
  if (with_constant && op.isInputConstant(i)) return kValueFlag;
  QYTF_FAIL() << "Input " << op.getInputName(i) << " is neither a value, a flow nor a handle";
}

ControlFlow::ControlFlow(const tensorflow::NodeDef& node) : QYOp(node) {
  // LoopCond, for one, has no T attribute; DT_INVALID then passes the reference-type check in
  // addLayerInternal.
  if (!tryAttr("T", &t_).ok()) t_ = tensorflow::DT_INVALID;
}

std::vector<int> ControlFlow::addLayerInternal(void* handle) {
  QYTF_CHECK(!IsRefType(t_));
  const std::string& in = getInputName(0);
  const std::string out = getOutputName(0);
  if (isInputValue(0)) {
    std::vector<int> shape = IN_SHAPE(0);
    add_identity_layer(handle, in.c_str(), shape.empty() ? nullptr : shape.data(),
                       static_cast<int>(shape.size()), out.c_str());
    return {kValueFlag};
  }
  if (isInputFlow(0)) {
    insertFlow(normalizeInputName(in), out);
    qy_add_identity_layer(handle, in.c_str(), out.c_str());
    return {kFlowFlag};
  }
  if (isInputHandle(0)) {
    qy_add_identity_layer(handle, in.c_str(), out.c_str());
    return {kHandleFlag};
  }
  QYTF_FAIL() << "Input " << in << " is neither a value, a flow nor a handle";
}

QYTF_REGISTER(Exit, Exit);
QYTF_REGISTER(LoopCond, LoopCond);
QYTF_REGISTER(NextIteration, NextIteration);

}  // namespace qy
