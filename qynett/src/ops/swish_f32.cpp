#include "framework/op.h"
#include "interface/qycompiler_if.h"

namespace qy {

// x * sigmoid(x): Keras's swish function as a node of its own.
class swish_f32 : public QYOp {
 public:
  using QYOp::QYOp;
  std::vector<int> addLayerInternal(void* handle) override {
    std::vector<int> shape = IN_SHAPE(0);
    const int dims = IN_DIMS(0);
    const std::string in = getInputName(0), sig = desc("sigmoid");
    add_active_layer(handle, shape.data(), dims, in.c_str(), shape.data(), dims, sig.c_str(), 1);
    add_binary_layer_v2(handle, in.c_str(), shape.data(), dims, 0, nullptr, sig.c_str(),
                        shape.data(), dims, 0, nullptr, getOutputName(0).c_str(), 2);
    return {kValueFlag};
  }
};

QYTF_REGISTER(swish_f32, swish_f32);

}  // namespace qy
