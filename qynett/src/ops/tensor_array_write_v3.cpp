#include "ops/tensor_array.h"

namespace qy {

// TensorArrayWriteV3: a write to the array; the new flow joins the group of the flow it
// comes from, and the group is written from now on.
class TensorArrayWriteV3 : public QYOp {
 public:
  explicit TensorArrayWriteV3(const tensorflow::NodeDef& node) : QYOp(node) {}
  std::vector<int> addLayerInternal(void* handle) override {
    for (int i : {2, 1}) {
      if (IS_CONST(i)) addConstantTensor(handle, i);
    }
    const std::string out = getOutputName(0);
    qy_add_ta_write_layer(handle, getInputName(0).c_str(), getInputName(1).c_str(),
                          getInputName(2).c_str(), getInputName(3).c_str(), out.c_str());
    insertFlow(getInputName(3), out);
    updateFlow(out);
    return {kFlowFlag};
  }
};

QYTF_REGISTER(TensorArrayWriteV3, TensorArrayWriteV3);

}  // namespace qy
