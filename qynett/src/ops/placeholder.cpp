#include "framework/op.h"

namespace qy {

// Its node never reaches a layer; the converter makes the op type supported.
class Placeholder : public QYOp {
 public:
  using QYOp::QYOp;
  int getOutputNum() const override { return 0; }
  std::vector<int> addLayerInternal(void* handle) override { LOG(FATAL); }
};

QYTF_REGISTER(Placeholder, Placeholder);

}  // namespace qy
