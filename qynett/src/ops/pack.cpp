/*
 * Stacks N inputs by emitting one expand-dims layer for each and a single concat layer over the
 * results.
 */
#include "framework/op.h"
#include "interface/qycompiler_if.h"

namespace qy {

// Each input gains the new axis, then all are joined along it.
class Pack : public QYOp {
 public:
  explicit Pack(const tensorflow::NodeDef& node) : QYOp(node) {
    getAttr("axis", &axis_);
    getAttr("N", &n_);
  }
  std::vector<int> addLayerInternal(void* handle) override {
    // A negative axis counts from the output rank, one more than the input's: -1 with 2-D inputs
    // becomes 2.
    if (axis_ < 0) axis_ += IN_DIMS(0) + 1;
    std::vector<std::vector<int>> shapes(n_);
    std::vector<int> dims(n_);
    std::vector<std::string> names(n_);
    for (int i = 0; i < n_; ++i) {
      names[i] = desc("expand" + std::to_string(i));
      shapes[i] = IN_SHAPE(i);
      dims[i] = IN_DIMS(i) + 1;
      if (isInputConstant(i)) addConstantTensor(handle, i);
      add_expand_dims_layer(handle, getInputName(i).c_str(), shapes[i].data(), IN_DIMS(i), axis_,
                            names[i].c_str());
      // The unexpanded shape was needed by the call above; from here on the concat shape is kept,
      // so [2,3] with axis 1 becomes [2,1,3].
      shapes[i].insert(shapes[i].begin() + axis_, 1);
    }
    // Pointers are collected only now, since the insert above may reallocate a shape's storage.
    std::vector<const int*> shape_ptrs(n_);
    std::vector<const char*> name_ptrs(n_);
    for (int i = 0; i < n_; ++i) {
      shape_ptrs[i] = shapes[i].data();
      name_ptrs[i] = names[i].c_str();
    }
    std::vector<int> out_shape = OUT_SHAPE(0);
    add_concat_layer(handle, n_, shape_ptrs.data(), dims.data(), name_ptrs.data(),
                     out_shape.data(), OUT_DIMS(0), getOutputName(0).c_str(), axis_);
    return {kValueFlag};
  }

 private:
  int axis_ = 0;
  int n_ = 0;
};

QYTF_REGISTER(Pack, Pack);

}  // namespace qy
