#include "ops/tensor_array.h"

namespace qy {

// TensorArraySplitV3: a write to the array; the new flow joins the group of the flow it
// comes from, and the group is written from now on.
class TensorArraySplitV3 : public QYOp {
 public:
  explicit TensorArraySplitV3(const tensorflow::NodeDef& node) : QYOp(node) {}
  std::vector<int> addLayerInternal(void* handle) override {
    QYTF_CHECK(!IS_CONST(1));
    for (int i : {2}) {
      if (IS_CONST(i)) addConstantTensor(handle, i);
    }
    const std::string out = getOutputName(0);
    qy_add_ta_split_layer(handle, getInputName(0).c_str(), getInputName(1).c_str(),
                          getInputName(2).c_str(), getInputName(3).c_str(), out.c_str());
    insertFlow(getInputName(3), out);
    updateFlow(out);
    return {kFlowFlag};
  }
};

QYTF_REGISTER(TensorArraySplitV3, TensorArraySplitV3);

}  // namespace qy
