#include "framework/op.h"
#include "interface/qycompiler_if.h"

namespace qy {

// Split: split_dim is consumed here; one size entry asks the layer for an
// even split into num_split parts.
class Split : public QYOp {
 public:
  explicit Split(const tensorflow::NodeDef& node) : QYOp(node) { getAttr("num_split", &num_split_); }
  int getOutputNum() const override { return num_split_; }
  std::vector<int> addLayerInternal(void* handle) override {
    QYTF_CHECK(IS_CONST(0));
    const int rank = IN_DIMS(1);
    int axis = SCALAR_INT32(0);
    if (axis < 0) axis += rank;
    std::vector<std::vector<int>> shapes;
    std::vector<std::string> names;
    for (int j = 0; j < num_split_; ++j) {
      shapes.push_back(OUT_SHAPE(j));
      names.push_back(getOutputName(j));
    }
    std::vector<const int*> shape_ptrs;
    std::vector<int> ranks(num_split_, rank);
    std::vector<const char*> name_ptrs;
    for (int j = 0; j < num_split_; ++j) {
      shape_ptrs.push_back(shapes[j].data());
      name_ptrs.push_back(names[j].c_str());
    }
    const std::vector<int> in_shape = IN_SHAPE(1);
    const int sizes[1] = {num_split_};
    add_tf_split_layer(handle, in_shape.data(), rank, getInputName(1).c_str(), num_split_,
                       shape_ptrs.data(), ranks.data(), name_ptrs.data(), rank, axis, sizes, 1);
    return std::vector<int>(num_split_, kValueFlag);
  }

 private:
  int32_t num_split_ = 0;
};

QYTF_REGISTER(Split, Split);

}  // namespace qy
