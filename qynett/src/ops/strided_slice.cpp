#include "framework/op.h"
#include "interface/qycompiler_if_lite.h"

namespace qy {

// StridedSlice: begin, end and strides as tensors; the masks go to the
// layer as read, the layer does the mask arithmetic.
class StridedSlice : public QYOp {
 public:
  explicit StridedSlice(const tensorflow::NodeDef& node) : QYOp(node) {
    getAttr("begin_mask", &begin_mask_);
    getAttr("end_mask", &end_mask_);
    getAttr("ellipsis_mask", &ellipsis_mask_);
    getAttr("new_axis_mask", &new_axis_mask_);
    getAttr("shrink_axis_mask", &shrink_axis_mask_);
  }
  std::vector<int> addLayerInternal(void* handle) override {
    for (int i = 1; i <= 3; ++i) {
      if (IS_CONST(i)) addConstantTensor(handle, i);
    }
    const std::string out = getOutputName(0);
    qy_add_stride_slice_layer(handle, getInputName(0).c_str(), getInputName(1).c_str(),
                              getInputName(2).c_str(), getInputName(3).c_str(), out.c_str(),
                              begin_mask_, end_mask_, ellipsis_mask_, new_axis_mask_,
                              shrink_axis_mask_);
    return {kValueFlag};
  }

 private:
  int32_t begin_mask_ = 0, end_mask_ = 0, ellipsis_mask_ = 0, new_axis_mask_ = 0,
          shrink_axis_mask_ = 0;
};

QYTF_REGISTER(StridedSlice, StridedSlice);

}  // namespace qy
