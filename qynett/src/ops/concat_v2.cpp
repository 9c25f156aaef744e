#include "framework/op.h"
#include "interface/qycompiler_if.h"

namespace qy {

// ConcatV2: N values, then the axis (a constant single element of type Tidx).
class ConcatV2 : public QYOp {
 public:
  explicit ConcatV2(const tensorflow::NodeDef& node)
      : QYOp(node), tidx_(getDataType("Tidx")) {
    getAttr("N", &N_);
  }
  std::vector<int> addLayerInternal(void* handle) override {
    QYTF_CHECK(IS_CONST(N_));
    const tensorflow::Tensor* axis_t = getInputTensor(N_);
    QYTF_CHECK(axis_t->NumElements() == 1) << "(the axis is not a single element)";
    int axis = tidx_ == tensorflow::DT_INT32
                   ? axis_t->flat<int32_t>()(0)
                   : static_cast<int32_t>(axis_t->flat<int64_t>()(0));
    if (axis < 0) axis += IN_DIMS(0);
    std::vector<std::vector<int>> shapes;
    std::vector<int> ranks;
    std::vector<const char*> names;
    for (int i = 0; i < N_; ++i) {
      shapes.push_back(IN_SHAPE(i));
      ranks.push_back(IN_DIMS(i));
      names.push_back(getInputName(i).c_str());
      if (IS_CONST(i)) addConstantTensor(handle, i);
    }
    std::vector<const int*> shape_ptrs;
    for (const auto& s : shapes) shape_ptrs.push_back(s.data());
    const std::vector<int> out_shape = OUT_SHAPE(0);
    const std::string out = getOutputName(0);
    add_concat_layer(handle, N_, shape_ptrs.data(), ranks.data(), names.data(), out_shape.data(),
                     OUT_DIMS(0), out.c_str(), axis);
    return {kValueFlag};
  }

 private:
  tensorflow::DataType tidx_;
  int32_t N_ = 0;
};

QYTF_REGISTER(ConcatV2, ConcatV2);

}  // namespace qy
