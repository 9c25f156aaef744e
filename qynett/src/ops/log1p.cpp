/*
 * Lowers Log1p to two chained layers: the constant 1 is added into an intermediate tensor, whose
 * logarithm becomes the output. Both keep the input's shape.
 */
#include "framework/op.h"
#include "interface/qycompiler_if.h"

namespace qy {

// ln(1 + x)
class Log1p : public QYOp {
 public:
  using QYOp::QYOp;
  std::vector<int> addLayerInternal(void* handle) override {
    std::vector<int> shape = IN_SHAPE(0);
    const int dims = IN_DIMS(0);
    const std::string plus = desc("1+x");
    // For x = 0 this yields 1, whose logarithm is 0.
    add_const_binary_layer(handle, getInputName(0).c_str(), shape.data(), dims, plus.c_str(),
                           1.0f, 0, 0);
    add_active_layer(handle, shape.data(), dims, plus.c_str(), shape.data(), dims,
                     getOutputName(0).c_str(), 9);
    return {kValueFlag};
  }
};

QYTF_REGISTER(Log1p, Log1p);

}  // namespace qy
