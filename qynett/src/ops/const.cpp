#include "framework/op.h"

namespace qy {

// Without inputs the node is always folded: its value is a constant.
class Const : public QYOp {
 public:
  using QYOp::QYOp;
  std::vector<int> addLayerInternal(void* handle) override { LOG(FATAL); }
};

QYTF_REGISTER(Const, Const);

}  // namespace qy
