#include "framework/op.h"

namespace qy {

// The assertion is not evaluated by the compiled net: no layer.
class Assert : public QYOp {
 public:
  using QYOp::QYOp;
  int getOutputNum() const override { return 0; }
  std::vector<int> addLayerInternal(void* handle) override { return {}; }
};

QYTF_REGISTER(Assert, Assert);

}  // namespace qy
