#include "ops/tensor_array.h"

namespace qy {

// TensorArrayV3: the array's handle (output 0) and its first flow
// (output 1), which opens the array's flow group. The element shape is read
// but the layer takes none.
class TensorArrayV3 : public QYOp {
 public:
  explicit TensorArrayV3(const tensorflow::NodeDef& node)
      : QYOp(node), dtype_(getDataType("dtype")) {
    getAttr("tensor_array_name", &array_name_);
    getAttr("element_shape", &element_shape_);
    getAttr("clear_after_read", &clear_after_read_);
    getAttr("dynamic_size", &dynamic_size_);
    if (!tryAttr("identical_element_shapes", &identical_element_shapes_).ok())
      identical_element_shapes_ = true;
  }
  bool isInputConstant(int) const override { return false; }
  int getOutputNum() const override { return 2; }
  std::unordered_map<std::string, tensorflow::AttrValue> getExtraAttrs() const override {
    return {{"identical_element_shapes", genAttr(identical_element_shapes_)}};
  }
  std::vector<int> addLayerInternal(void* handle) override {
    if (QYOp::isInputConstant(0)) addConstantTensor(handle, 0);
    const auto dtype = static_cast<DATA_TYPE_T>(convertDataType(dtype_));
    const std::string handle_out = getOutputName(0), flow_out = getOutputName(1);
    qy_add_tensor_array(handle, getInputName(0).c_str(), handle_out.c_str(), flow_out.c_str(),
                        dtype, nullptr, 0, clear_after_read_ ? 1 : 0, dynamic_size_ ? 1 : 0,
                        identical_element_shapes_ ? 1 : 0);
    createFlow(flow_out);
    return {kHandleFlag, kFlowFlag};
  }

 private:
  tensorflow::DataType dtype_;
  std::string array_name_;
  tensorflow::PartialTensorShape element_shape_;
  bool clear_after_read_ = true, dynamic_size_ = false, identical_element_shapes_ = true;
};

QYTF_REGISTER(TensorArrayV3, TensorArrayV3);

}  // namespace qy
