#include "ops/tensor_array.h"

namespace qy {

// TensorArraySizeV3: the array's element count; it waits for nothing but
// its inputs.
class TensorArraySizeV3 : public QYOp {
 public:
  explicit TensorArraySizeV3(const tensorflow::NodeDef& node) : QYOp(node) {}
  std::vector<int> addLayerInternal(void* handle) override {
    const std::string out = getOutputName(0);
    qy_add_ta_size_layer(handle, getInputName(0).c_str(), getInputName(1).c_str(), out.c_str());
    return {kValueFlag};
  }
};

QYTF_REGISTER(TensorArraySizeV3, TensorArraySizeV3);

}  // namespace qy
