#include "framework/op.h"
#include "interface/qycompiler_if.h"

namespace qy {

// SplitV: size_splits and split_dim are consumed here; a -1 size reaches
// the layer unchanged (the remainder of the axis).
class SplitV : public QYOp {
 public:
  explicit SplitV(const tensorflow::NodeDef& node) : QYOp(node) {
    if (!tryAttr("num_split", &num_split_).ok()) num_split_ = 1;
  }
  // The count of size_splits; on a dead branch (no reference tensor for
  // size_splits) the node's own num_split, so no output is left unmarked.
  int getOutputNum() const override {
    const tensorflow::Tensor* sizes = getInputTensor(1);
    if (sizes == nullptr) return num_split_;
    return static_cast<int>(convertIntegerFlat(sizes).size());
  }
  std::vector<int> addLayerInternal(void* handle) override {
    QYTF_CHECK(IS_CONST(1));
    QYTF_CHECK(IS_CONST(2));
    const int n = getOutputNum();
    const int rank = IN_DIMS(0);
    int axis = SCALAR_INT32(2);
    if (axis < 0) axis += rank;
    std::vector<std::vector<int>> shapes;
    std::vector<std::string> names;
    for (int j = 0; j < n; ++j) {
      shapes.push_back(OUT_SHAPE(j));
      names.push_back(getOutputName(j));
    }
    std::vector<const int*> shape_ptrs;
    std::vector<int> ranks(n, rank);
    std::vector<const char*> name_ptrs;
    for (int j = 0; j < n; ++j) {
      shape_ptrs.push_back(shapes[j].data());
      name_ptrs.push_back(names[j].c_str());
    }
    const std::vector<int> sizes = convertIntegerFlat(getInputTensor(1));
    const std::vector<int> in_shape = IN_SHAPE(0);
    add_tf_split_layer(handle, in_shape.data(), rank, getInputName(0).c_str(), n,
                       shape_ptrs.data(), ranks.data(), name_ptrs.data(), rank, axis,
                       sizes.data(), n);
    return std::vector<int>(n, kValueFlag);
  }

 private:
  int32_t num_split_ = 1;
};

QYTF_REGISTER(SplitV, SplitV);

}  // namespace qy
