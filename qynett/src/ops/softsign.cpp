#include "framework/op.h"
#include "interface/qycompiler_if.h"

namespace qy {

// x / (|x| + 1)
class Softsign : public QYOp {
 public:
  using QYOp::QYOp;
  std::vector<int> addLayerInternal(void* handle) override {
    std::vector<int> shape = IN_SHAPE(0);
    const int dims = IN_DIMS(0);
    const std::string in = getInputName(0), abs = desc("abs"), denom = desc("abs(x)+1");
    add_active_layer(handle, shape.data(), dims, in.c_str(), shape.data(), dims, abs.c_str(), 8);
    add_const_binary_layer(handle, abs.c_str(), shape.data(), dims, denom.c_str(), 1.0f, 0, 0);
    add_binary_layer(handle, in.c_str(), shape.data(), 0, nullptr, denom.c_str(), shape.data(), 0,
                     nullptr, dims, getOutputName(0).c_str(), 3);
    return {kValueFlag};
  }
};

QYTF_REGISTER(Softsign, Softsign);

}  // namespace qy
