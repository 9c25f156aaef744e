#include "framework/op.h"

namespace qy {

// Its node never reaches a layer; the converter makes the op type supported.
class NoOp : public QYOp {
 public:
  using QYOp::QYOp;
  std::vector<int> addLayerInternal(void* handle) override { LOG(FATAL); }
};

QYTF_REGISTER(NoOp, NoOp);

}  // namespace qy
