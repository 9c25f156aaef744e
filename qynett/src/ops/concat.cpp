#include "ops/concat.h"

namespace qy {

// Concat: the axis first (a constant scalar), then N values.
class Concat : public ConcatOp {
 public:
  explicit Concat(const tensorflow::NodeDef& node) : ConcatOp(node) { getAttr("N", &N_); }
  std::vector<int> addLayerInternal(void* handle) override {
    QYTF_CHECK(IS_CONST(0));
    int axis = SCALAR_INT32(0);
    if (axis < 0) axis += IN_DIMS(1);
    return addConcat(handle, 1, axis);
  }
};

QYTF_REGISTER(Concat, Concat);

}  // namespace qy
