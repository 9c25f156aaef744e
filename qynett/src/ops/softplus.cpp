#include "ops/unary.h"

namespace qy {

// beta 1, threshold 20 (TensorFlow's kernel switches to x above it too).
class Softplus : public Unary {
 public:
  explicit Softplus(const tensorflow::NodeDef& node) : Unary(node, 33, {1.0f, 20.0f}) {}
};

QYTF_REGISTER(Softplus, Softplus);

}  // namespace qy
