#include "framework/op.h"
#include "interface/qycompiler_if.h"
#include "interface/qycompiler_if_lite.h"

namespace qy {

// Select: a constant condition folds into a copy of the chosen branch; a
// run-time one becomes one select layer (branches of the condition's shape
// or single constants) or the batch-select composite (a condition vector
// along the first dimension).
class Select : public QYOp {
 public:
  explicit Select(const tensorflow::NodeDef& node) : QYOp(node) {}

  bool isOutputConst() const override {
    if (!isInputConstant(0)) return false;
    QYTF_CHECK(IDIM(0) == 0 || INUM_ELTS(0) == 1);
    const bool c = getInputTensor(0)->flat<bool>()(0);
    return c ? isInputConstant(1) : isInputConstant(2);
  }

  std::vector<int> addLayerInternal(void* handle) override {
    const std::string out = getOutputName(0);
    if (isInputConstant(0)) {
      const bool c = getInputTensor(0)->flat<bool>()(0);
      qy_add_identity_layer(handle, getInputName(c ? 1 : 2).c_str(), out.c_str());
      return {kValueFlag};
    }
    const std::vector<int> cond_shape = IN_SHAPE(0);
    const bool fit1 = selectFits(1), fit2 = selectFits(2);
    // A constant branch travels inside the select layer only as a single
    // value; in every other case it becomes a constant tensor first, so the
    // layers name only tensors some layer produces.
    const bool scalar1 = fit1 && fit2 && isScalarConst(1);
    const bool scalar2 = fit1 && fit2 && isScalarConst(2);
    for (int k = 1; k <= 2; ++k) {
      const bool scalar = k == 1 ? scalar1 : scalar2;
      if (isInputConstant(k) && !scalar) addConstantTensor(handle, k);
    }
    if (fit1 && fit2) {
      add_select_layer(handle, getInputName(0).c_str(), cond_shape.data(),
                       getInputName(1).c_str(), scalar1 ? 1 : 0, scalar1 ? scalarOf(1) : 0.0f,
                       getInputName(2).c_str(), scalar2 ? 1 : 0, scalar2 ? scalarOf(2) : 0.0f,
                       out.c_str(), cond_shape.data(), IN_DIMS(0));
    } else {
      qy_add_batch_select_layer(handle, getInputName(0).c_str(), getInputName(1).c_str(),
                                getInputName(2).c_str(), out.c_str());
    }
    return {kValueFlag};
  }

 private:
  int IDIM(int i) const { return getInputShape(i).dims(); }
  int64_t INUM_ELTS(int i) const { return getInputShape(i).num_elements(); }
  bool isScalarConst(int k) const {
    return isInputConstant(k) && (IDIM(k) == 0 || INUM_ELTS(k) == 1);
  }
  // The branch has the condition's shape (read by name) or is one constant
  // value.
  bool selectFits(int k) const {
    return getInputShape(k) == getInputShape(0) || isScalarConst(k);
  }
  float scalarOf(int k) const {
    const tensorflow::Tensor* t = getInputTensor(k);
    if (IDIM(k) == 0) return t->scalar<float>()();
    const std::vector<float> v = convertFloatFlat(t);
    return v.at(0);
  }
};

QYTF_REGISTER(Select, Select);

}  // namespace qy
