/*
 * Adds one transpose layer per node and picks its form by whether input 1, the permutation, is
 * constant while the graph is converted.
 */
#include "framework/op.h"
#include "interface/qycompiler_if.h"

namespace qy {

// Transpose: a constant permutation is passed as numbers, a computed one by
// its tensor name.
class Transpose : public QYOp {
 public:
  explicit Transpose(const tensorflow::NodeDef& node) : QYOp(node) {}
  std::vector<int> addLayerInternal(void* handle) override {
    const std::vector<int> in_shape = IN_SHAPE(0);
    const std::string out = getOutputName(0);
    if (IS_CONST(1)) {
      // Kept in a local because the call takes a raw pointer into it: {0, 2, 1} swaps the last two
      // axes of a 3-D input.
      const std::vector<int> order = convertIntegerFlat(getInputTensor(1));
      add_transpose_layer(handle, getInputName(0).c_str(), out.c_str(), in_shape.data(),
                          order.data(), IN_DIMS(0));
    } else {
      add_transpose_layer_v2(handle, getInputName(0).c_str(), in_shape.data(), IN_DIMS(0),
                             getDataType(0), out.c_str(), getInputName(1).c_str(), nullptr);
    }
    return {kValueFlag};
  }
};

QYTF_REGISTER(Transpose, Transpose);

}  // namespace qy
