#include "ops/tensor_array.h"

namespace qy {

// TensorArrayReadV3: held back by the passes until its array is written.
class TensorArrayReadV3 : public QYOp {
 public:
  explicit TensorArrayReadV3(const tensorflow::NodeDef& node) : QYOp(node) {}
  std::vector<int> addLayerInternal(void* handle) override {
    QYTF_CHECK(isFlowValid(INAME_STR(2)));
    if (IS_CONST(1)) addConstantTensor(handle, 1);
    const std::string out = getOutputName(0);
    qy_add_ta_read_layer(handle, getInputName(0).c_str(), getInputName(1).c_str(),
                         getInputName(2).c_str(), out.c_str());
    return {kValueFlag};
  }
};

QYTF_REGISTER(TensorArrayReadV3, TensorArrayReadV3);

}  // namespace qy
