// tril: keeps the lower triangle.
#include "qynn/ops/op_register.h"
#include "qynn/ops/tri.h"

namespace qy {

class tril : public tri {
 public:
  explicit tril(const torch::jit::Node& node) : tri(node, false) {}
  ~tril() override = default;
};

QY_REGISTER_ATEN_BOTH(tril, tril)

}  // namespace qy
