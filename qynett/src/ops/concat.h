// What Concat and ConcatV2 share: one concat layer of the core over the N
// values, whichever input holds the axis.
#ifndef QYNETT_OPS_CONCAT_H_
#define QYNETT_OPS_CONCAT_H_

#include <string>
#include <vector>

#include "framework/op.h"
#include "interface/qycompiler_if.h"

namespace qy {

class ConcatOp : public QYOp {
 public:
  explicit ConcatOp(const tensorflow::NodeDef& node) : QYOp(node) {}

 protected:
  // The layer of the N values from input `first` on, along `axis` (not
  // negative); a constant value is added as a constant tensor first.
  std::vector<int> addConcat(void* handle, int first, int axis) {
    std::vector<std::vector<int>> shapes;
    std::vector<int> ranks;
    std::vector<const char*> names;
    for (int i = first; i < first + N_; ++i) {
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

  int32_t N_ = 0;  // read by the member, in its order of attributes
};

}  // namespace qy

#endif  // QYNETT_OPS_CONCAT_H_
