/*
 * Lowers Expm1 to two chained layers: an exponential into an intermediate tensor, then the
 * subtraction of the constant 1 into the output. Both keep the input's shape.
 */
#include "framework/op.h"
#include "interface/qycompiler_if.h"

namespace qy {

// e^x - 1
class Expm1 : public QYOp {
 public:
  using QYOp::QYOp;
  std::vector<int> addLayerInternal(void* handle) override {
    std::vector<int> shape = IN_SHAPE(0);
    const int dims = IN_DIMS(0);
    const std::string exp = desc("exp");
    add_active_layer(handle, shape.data(), dims, getInputName(0).c_str(), shape.data(), dims,
                     exp.c_str(), 3);
    // For x = 0 the first layer yields 1 and this one 0.
    add_const_binary_layer(handle, exp.c_str(), shape.data(), dims, getOutputName(0).c_str(),
                           1.0f, 1, 0);
    return {kValueFlag};
  }
};

QYTF_REGISTER(Expm1, Expm1);

}  // namespace qy
