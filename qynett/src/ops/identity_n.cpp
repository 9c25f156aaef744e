#include "framework/op.h"
#include "interface/qycompiler_if_shape.h"

namespace qy {

// Every input i goes to output i (a consumer of "n:1" needs its tensor).
class IdentityN : public QYOp {
 public:
  using QYOp::QYOp;
  int getOutputNum() const override { return getInputNum(); }
  std::vector<int> addLayerInternal(void* handle) override {
    std::vector<int> kinds;
    for (int i = 0; i < getInputNum(); ++i) {
      std::vector<int> shape = IN_SHAPE(i);
      const std::string out = getOutputName(i);
      add_identity_layer(handle, getInputName(i).c_str(), shape.empty() ? nullptr : shape.data(),
                         static_cast<int>(shape.size()), out.c_str());
      kinds.push_back(kValueFlag);
    }
    return kinds;
  }
};

QYTF_REGISTER(IdentityN, IdentityN);

}  // namespace qy
