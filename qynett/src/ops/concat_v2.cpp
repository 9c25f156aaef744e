/*
 * Reads the concat axis from the constant input that follows the N values, makes it non-negative
 * and leaves the single layer to addConcat.
 */
#include "ops/concat.h"

namespace qy {

// ConcatV2: N values, then the axis (a constant single element of type Tidx).
class ConcatV2 : public ConcatOp {
 public:
  explicit ConcatV2(const tensorflow::NodeDef& node) : ConcatOp(node), tidx_(getDataType("Tidx")) {
    getAttr("N", &N_);
  }
  std::vector<int> addLayerInternal(void* handle) override {
    QYTF_CHECK(IS_CONST(N_));
    const tensorflow::Tensor* axis_t = getInputTensor(N_);
    QYTF_REFUSE_UNLESS(axis_t->NumElements() == 1) << "the axis is not a single element";
    int axis = tidx_ == tensorflow::DT_INT32 ? axis_t->flat<int32_t>()(0)
                                             : static_cast<int32_t>(axis_t->flat<int64_t>()(0));
    // A negative axis counts back from the first value's rank: -1 on 4-D values becomes 3.
    if (axis < 0) axis += IN_DIMS(0);
    return addConcat(handle, 0, axis);
  }

 private:
  tensorflow::DataType tidx_;
};

QYTF_REGISTER(ConcatV2, ConcatV2);

}  // namespace qy
