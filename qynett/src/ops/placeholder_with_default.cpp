#include "framework/op.h"
#include "interface/qycompiler_if_lite.h"
#include "interface/qycompiler_if_shape.h"

namespace qy {

// Always forwards its default, input 0.
class PlaceholderWithDefault : public QYOp {
 public:
  using QYOp::QYOp;
  std::vector<int> addLayerInternal(void* handle) override {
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
};

QYTF_REGISTER(PlaceholderWithDefault, PlaceholderWithDefault);

}  // namespace qy
