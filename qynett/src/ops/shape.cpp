#include "framework/op.h"
#include "interface/qycompiler_if_shape.h"

namespace qy {

class Shape : public QYOp {
 public:
  using QYOp::QYOp;
  std::vector<int> addLayerInternal(void* handle) override {
    std::vector<int> shape = IN_SHAPE(0);
    add_shape_ref_layer(handle, getInputName(0).c_str(), shape.data(), IN_DIMS(0),
                        getOutputName(0).c_str());
    return {kValueFlag};
  }
};

QYTF_REGISTER(Shape, Shape);

}  // namespace qy
