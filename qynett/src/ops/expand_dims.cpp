/*
 * Lowers ExpandDims to a single layer, reading the new axis from input 1 while the graph is built,
 * so that input must be a constant.
 */
#include "framework/op.h"
#include "interface/qycompiler_if.h"

namespace qy {

class ExpandDims : public QYOp {
 public:
  explicit ExpandDims(const tensorflow::NodeDef& node) : QYOp(node), tdim_(getDataType("Tdim")) {}
  std::vector<int> addLayerInternal(void* handle) override {
    QYTF_CHECK(IS_CONST(1));
    const tensorflow::Tensor* dim = getInputTensor(1);
    int axis = tdim_ == tensorflow::DT_INT32 ? dim->flat<int32_t>()(0)
                                              : static_cast<int>(dim->flat<int64_t>()(0));
    const int rank = IN_DIMS(0);
    // A negative axis counts from the end of the output, which has one axis more than the input:
    // for rank 3, -1 becomes 3 and appends an axis.
    if (axis < 0) axis += rank + 1;
    std::vector<int> shape = IN_SHAPE(0);
    add_expand_dims_layer(handle, getInputName(0).c_str(), shape.data(), rank, axis,
                          getOutputName(0).c_str());
    return {kValueFlag};
  }

 private:
  tensorflow::DataType tdim_;
};

QYTF_REGISTER(ExpandDims, ExpandDims);

}  // namespace qy
