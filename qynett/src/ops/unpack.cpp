/*
 * Adds one split layer whose num_ pieces go to private names from desc, then one squeeze per piece
 * that writes the node's real output, so the split has to come first.
 */
#include "framework/op.h"
#include "interface/qycompiler_if.h"

namespace qy {

// An even split along the axis, then a squeeze of the axis in each output.
class Unpack : public QYOp {
 public:
  explicit Unpack(const tensorflow::NodeDef& node) : QYOp(node) {
    getAttr("num", &num_);
    getAttr("axis", &axis_);
  }
  int getOutputNum() const override { return num_; }
  std::vector<int> addLayerInternal(void* handle) override {
    const int rank = IN_DIMS(0);
    // Counts a negative axis from the end: -1 at rank 4 becomes 3. The squeeze below reads this
    // same member, so it gets the corrected value.
    if (axis_ < 0) axis_ += rank;
    std::vector<int> shape = IN_SHAPE(0);
    std::vector<std::vector<int>> split_shapes(num_, shape);
    std::vector<int> split_dims(num_, rank);
    std::vector<std::string> split_names(num_);
    std::vector<const int*> shape_ptrs(num_);
    std::vector<const char*> name_ptrs(num_);
    for (int i = 0; i < num_; ++i) {
      split_names[i] = desc("split" + std::to_string(i));
      // {2, 3, 4} with axis 1 and num_ 3 gives three pieces {2, 1, 4}, each squeezed to {2, 4}.
      split_shapes[i][axis_] = 1;
      shape_ptrs[i] = split_shapes[i].data();
      name_ptrs[i] = split_names[i].c_str();
    }
    const int sizes[] = {num_};
    add_tf_split_layer(handle, shape.data(), rank, getInputName(0).c_str(), num_,
                       shape_ptrs.data(), split_dims.data(), name_ptrs.data(), rank, axis_, sizes,
                       1);
    for (int k = 0; k < num_; ++k)
      add_squeeze_layer(handle, split_names[k].c_str(), split_shapes[k].data(), rank, &axis_, 1,
                        getOutputName(k).c_str());
    return std::vector<int>(num_, kValueFlag);
  }

 private:
  int num_ = 0;
  int axis_ = 0;
};

QYTF_REGISTER(Unpack, Unpack);

}  // namespace qy
