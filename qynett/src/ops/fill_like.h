// What OnesLike and ZerosLike share: a constant fill of the input's shape,
// the shape read by a shape layer.
#ifndef QYNETT_OPS_FILL_LIKE_H_
#define QYNETT_OPS_FILL_LIKE_H_

#include <string>
#include <vector>

#include "framework/op.h"
#include "interface/qycompiler_if_shape.h"

namespace qy {

class FillLike : public QYOp {
 public:
  explicit FillLike(const tensorflow::NodeDef& node) : QYOp(node), t_(getDataType("T")) {}

 protected:
  // The shape layer of the input (not a constant) and the fill of `value`
  // (a 32-bit integer or float as the type T wants).
  std::vector<int> addFill(void* handle, const void* value) {
    std::vector<int> shape = IN_SHAPE(0);
    const std::string shape_name = desc("shape");
    add_shape_ref_layer(handle, getInputName(0).c_str(), shape.data(),
                        static_cast<int>(shape.size()), shape_name.c_str());
    const std::string out = getOutputName(0);
    add_constant_fill_layer_v2(handle, shape_name.c_str(), out.c_str(), value,
                               static_cast<DATA_TYPE_T>(convertDataType(t_)));
    return {kValueFlag};
  }

  tensorflow::DataType t_;
};

}  // namespace qy

#endif  // QYNETT_OPS_FILL_LIKE_H_
