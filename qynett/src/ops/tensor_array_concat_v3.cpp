#include "ops/tensor_array.h"

namespace qy {

// TensorArrayConcatV3: not held back by the passes, so a concat ready
// before any write to its array stops here. Only the value output has a
// layer (the lengths output has none).
class TensorArrayConcatV3 : public QYOp {
 public:
  explicit TensorArrayConcatV3(const tensorflow::NodeDef& node) : QYOp(node) {}
  std::vector<int> addLayerInternal(void* handle) override {
    QYTF_CHECK(isFlowValid(INAME_STR(1)));
    const std::string out = getOutputName(0);
    qy_add_ta_concat_layer(handle, getInputName(0).c_str(), getInputName(1).c_str(), out.c_str());
    return {kValueFlag};
  }
};

QYTF_REGISTER(TensorArrayConcatV3, TensorArrayConcatV3);

}  // namespace qy
