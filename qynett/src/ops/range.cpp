/*
 * Turns a start, limit and delta node with int32 or int64 indices into one shape-range layer.
 * Constant inputs are added as tensors first, because the layer takes all three by name. Start 2,
 * limit 10 and delta 3 give 2, 5, 8.
 */
#include "framework/op.h"
#include "interface/qycompiler_if_shape.h"

namespace qy {

using tensorflow::DT_INT32;
using tensorflow::DT_INT64;

class Range : public QYOp {
 public:
  explicit Range(const tensorflow::NodeDef& node) : QYOp(node), tidx_(getDataType("Tidx")) {}
  std::vector<int> addLayerInternal(void* handle) override {
    QYTF_CHECK(tidx_ == DT_INT32 || tidx_ == DT_INT64);
    for (int i = 0; i < 3; ++i) {
      if (isInputConstant(i)) addConstantTensor(handle, i);
    }
    const std::string out = getOutputName(0);
    // The shape-range layer takes start, delta, limit.
    add_shape_range_layer(handle, getInputName(0).c_str(), getInputName(2).c_str(),
                          getInputName(1).c_str(), out.c_str());
    return {kValueFlag};
  }

 private:
  tensorflow::DataType tidx_;
};

QYTF_REGISTER(Range, Range);

}  // namespace qy
