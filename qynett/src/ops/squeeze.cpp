#include <algorithm>

#include "framework/op.h"
#include "interface/qycompiler_if.h"

namespace qy {

class Squeeze : public QYOp {
 public:
  explicit Squeeze(const tensorflow::NodeDef& node) : QYOp(node) {
    getAttr("squeeze_dims", &squeeze_dims_);
  }
  std::vector<int> addLayerInternal(void* handle) override {
    const int rank = IN_DIMS(0);
    // Normalised first, then each axis once: [-1, 3] on rank 4 is one axis.
    std::vector<int> axes;
    for (int64_t a : squeeze_dims_) {
      const int axis = static_cast<int>(a < 0 ? a + rank : a);
      if (std::find(axes.begin(), axes.end(), axis) == axes.end()) axes.push_back(axis);
    }
    std::vector<int> shape = IN_SHAPE(0);
    // No axes: TensorFlow drops every axis of extent 1; the squeeze layer
    // given none would keep them all.
    if (squeeze_dims_.empty())
      for (int i = 0; i < rank; ++i)
        if (shape[i] == 1) axes.push_back(i);
    add_squeeze_layer(handle, getInputName(0).c_str(), shape.data(), rank, axes.data(),
                      static_cast<int>(axes.size()), getOutputName(0).c_str());
    return {kValueFlag};
  }

 private:
  std::vector<int64_t> squeeze_dims_;
};

QYTF_REGISTER(Squeeze, Squeeze);

}  // namespace qy
