#include "ops/tensor_array.h"

namespace qy {

// TensorArrayScatterV3: a write to the array; the new flow joins the group of the flow it
// comes from, and the group is written from now on.
class TensorArrayScatterV3 : public QYOp {
 public:
  explicit TensorArrayScatterV3(const tensorflow::NodeDef& node) : QYOp(node) {}
  std::vector<int> addLayerInternal(void* handle) override {
    QYTF_CHECK(!IS_CONST(2));
    for (int i : {1}) {
      if (IS_CONST(i)) addConstantTensor(handle, i);
    }
    const std::string out = getOutputName(0);
    qy_add_ta_scatter_layer(handle, getInputName(0).c_str(), getInputName(1).c_str(),
                            getInputName(2).c_str(), getInputName(3).c_str(), out.c_str());
    insertFlow(getInputName(3), out);
    updateFlow(out);
    return {kFlowFlag};
  }
};

QYTF_REGISTER(TensorArrayScatterV3, TensorArrayScatterV3);

}  // namespace qy
