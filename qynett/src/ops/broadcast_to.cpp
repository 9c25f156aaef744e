/*
 * Turns a BroadcastTo node into an expand layer, first adding the data and the target shape as
 * tensors where they are constant, since the layer refers to both by name.
 */
#include "framework/op.h"
#include "interface/qycompiler_if.h"

namespace qy {

// BroadcastTo: one expand layer reading its target shape from a tensor.
class BroadcastTo : public QYOp {
 public:
  explicit BroadcastTo(const tensorflow::NodeDef& node) : QYOp(node) {}
  std::vector<int> addLayerInternal(void* handle) override {
    for (int i = 0; i < 2; ++i) {
      if (IS_CONST(i)) addConstantTensor(handle, i);
    }
    const std::vector<int> in_shape = IN_SHAPE(0);
    const std::string out = getOutputName(0);
    // The target shape is given only as input 1's name, so it need not be constant.
    add_expand_layer(handle, getInputName(0).c_str(), in_shape.data(), IN_DIMS(0), 0, nullptr, 0,
                     getInputName(1).c_str(), nullptr, 0, out.c_str());
    return {kValueFlag};
  }
};

QYTF_REGISTER(BroadcastTo, BroadcastTo);

}  // namespace qy
