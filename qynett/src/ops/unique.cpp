#include "framework/op.h"

namespace qy {

// Unique converts only when its input is constant (the base then folds
// it); on run-time values there is no layer for it.
class Unique : public QYOp {
 public:
  explicit Unique(const tensorflow::NodeDef& node) : QYOp(node) {}
  int getOutputNum() const override { return 2; }
  std::vector<int> addLayerInternal(void*) override {
    QYTF_FAIL() << "Unique on run-time values is not supported";
    return {};
  }
};

QYTF_REGISTER(Unique, Unique);

}  // namespace qy
