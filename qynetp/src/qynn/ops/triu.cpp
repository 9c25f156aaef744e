// triu: keeps the upper triangle.
#include "qynn/ops/op_register.h"
#include "qynn/ops/tri.h"

namespace qy {

class triu : public tri {
 public:
  explicit triu(const torch::jit::Node& node) : tri(node, true) {}
  ~triu() override = default;
};

QY_REGISTER_ATEN_BOTH(triu, triu)

}  // namespace qy
