#include "framework/op.h"
#include "interface/qycompiler_if_lite.h"

namespace qy {

// Slice: begin and size reach the layer as tensors.
class Slice : public QYOp {
 public:
  explicit Slice(const tensorflow::NodeDef& node) : QYOp(node) {}
  std::vector<int> addLayerInternal(void* handle) override {
    for (int i = 1; i <= 2; ++i) {
      if (IS_CONST(i)) addConstantTensor(handle, i);
    }
    const std::string out = getOutputName(0);
    qy_add_slice_layer(handle, getInputName(0).c_str(), getInputName(1).c_str(),
                       getInputName(2).c_str(), out.c_str());
    return {kValueFlag};
  }
};

QYTF_REGISTER(Slice, Slice);

}  // namespace qy
