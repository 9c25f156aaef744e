// The element-wise remainder: the floor modulo of self by other, whose sign
// follows the divisor as PyTorch's remainder does; a host layer, since the
// chip has no kernel for it.
#include <torch/script.h>

#include <vector>

#include "qycompiler_utils.h"
#include "qycpu_params.h"
#include "qynn/framework/handle.h"
#include "qynn/framework/op.h"
#include "qynn/framework/wrapper.h"
#include "qynn/ops/binary.h"
#include "qynn/ops/converter_checks.h"
#include "qynn/ops/op_register.h"

namespace qy {

class remainder : public QYOp {
 public:
  explicit remainder(const torch::jit::Node& node) : QYOp(node) {}
  std::vector<int> addLayerInternal() override {
    addFloorBinary(*this, CPU_BINARY_FLOOR_MOD, "remainder");
    return {kValueArgument};
  }
};

QY_REGISTER_ATEN_BOTH(remainder, remainder)

}  // namespace qy
