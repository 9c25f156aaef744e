#include "framework/op.h"

namespace qy {

// SparseToDense converts only when all its inputs are constant (the base
// then folds it); on run-time values there is no layer for it.
class SparseToDense : public QYOp {
 public:
  explicit SparseToDense(const tensorflow::NodeDef& node) : QYOp(node) {}
  std::vector<int> addLayerInternal(void*) override {
    QYTF_FAIL() << "SparseToDense on run-time values is not supported";
    return {};
  }
};

QYTF_REGISTER(SparseToDense, SparseToDense);

}  // namespace qy
