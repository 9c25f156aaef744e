/*
 * Lowers AddN to a single eltwise layer that sums its N inputs with weight 1; constant inputs are
 * first added as tensors, since the layer refers to its inputs by name.
 */
#include "framework/op.h"
#include "interface/qycompiler_if.h"

namespace qy {

class AddN : public QYOp {
 public:
  explicit AddN(const tensorflow::NodeDef& node) : QYOp(node) { getAttr("N", &n_); }
  std::vector<int> addLayerInternal(void* handle) override {
    // The eltwise record keeps one coefficient per input, 8 at most.
    QYTF_REFUSE_UNLESS(n_ >= 1 && n_ <= 8) << "AddN of " << n_ << " inputs; at most 8";
    // Sizing by n_ relies on the range check above: a negative count would turn into a huge
    // size_t.
    std::vector<std::vector<int>> shapes(n_);
    std::vector<const int*> shape_ptrs(n_);
    std::vector<int> dims(n_);
    std::vector<std::string> names(n_);
    std::vector<const char*> name_ptrs(n_);
    for (int i = 0; i < n_; ++i) {
      names[i] = getInputName(i);
      shapes[i] = IN_SHAPE(i);
      dims[i] = IN_DIMS(i);
      if (isInputConstant(i)) addConstantTensor(handle, i);
    }
    // These pointers stay valid because no string or shape changes from here on.
    for (int i = 0; i < n_; ++i) {
      shape_ptrs[i] = shapes[i].data();
      name_ptrs[i] = names[i].c_str();
    }
    std::vector<float> coeffs(n_, 1.0f);
    std::vector<int> out_shape = OUT_SHAPE(0);
    add_eltwise_layer(handle, n_, shape_ptrs.data(), dims.data(), name_ptrs.data(),
                      out_shape.data(), OUT_DIMS(0), getOutputName(0).c_str(), 1, coeffs.data());
    return {kValueFlag};
  }

 private:
  int n_ = 0;
};

QYTF_REGISTER(AddN, AddN);

}  // namespace qy
