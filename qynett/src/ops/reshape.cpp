#include "framework/op.h"
#include "interface/qycompiler_if_shape.h"

namespace qy {

// Input 0 given the shape that input 1 holds (at compile or run time).
class Reshape : public QYOp {
 public:
  using QYOp::QYOp;
  std::vector<int> addLayerInternal(void* handle) override {
    if (isInputConstant(1)) addConstantTensor(handle, 1);
    std::vector<int> shape = IN_SHAPE(0);
    add_shape_assign_layer(handle, getInputName(0).c_str(), shape.data(), IN_DIMS(0),
                           getInputName(1).c_str(), getOutputName(0).c_str());
    return {kValueFlag};
  }
};

QYTF_REGISTER(Reshape, Reshape);

}  // namespace qy
