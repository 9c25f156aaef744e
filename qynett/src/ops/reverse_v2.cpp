#include "framework/op.h"
#include "interface/qycompiler_if.h"

namespace qy {

// ReverseV2 along one constant axis: one reverse layer.
class ReverseV2 : public QYOp {
 public:
  explicit ReverseV2(const tensorflow::NodeDef& node) : QYOp(node), tidx_(getDataType("Tidx")) {}
  std::vector<int> addLayerInternal(void* handle) override {
    QYTF_CHECK(IS_CONST(1));
    const tensorflow::Tensor* a = getInputTensor(1);
    QYTF_REFUSE_UNLESS(a->NumElements() == 1)
        << "ReverseV2 over " << a->NumElements() << " axes; one axis is supported";
    int axis = tidx_ == tensorflow::DT_INT32 ? a->flat<int32_t>()(0)
                                             : static_cast<int>(a->flat<int64_t>()(0));
    if (axis < 0) axis += IN_DIMS(0);
    const std::vector<int> in = IN_SHAPE(0), out = OUT_SHAPE(0);
    const std::string oname = getOutputName(0);
    add_reverse_layer(handle, in.data(), static_cast<int>(in.size()), getInputName(0).c_str(),
                      out.data(), static_cast<int>(out.size()), oname.c_str(), axis);
    return {kValueFlag};
  }

 private:
  tensorflow::DataType tidx_;
};

QYTF_REGISTER(ReverseV2, ReverseV2);

}  // namespace qy
