// The element-wise remainder: the floor modulo of self by other, whose sign
// follows the divisor as PyTorch's remainder does.
#include <torch/script.h>

#include <vector>

#include "qycompiler_utils.h"
#include "qynn/framework/handle.h"
#include "qynn/framework/op.h"
#include "qynn/framework/wrapper.h"
#include "qynn/ops/converter_checks.h"
#include "qynn/ops/op_register.h"

namespace qy {

class remainder : public QYOp {
 public:
  explicit remainder(const torch::jit::Node& node) : QYOp(node) {}
  std::vector<int> addLayerInternal() override {
    tryAddConstant(0);
    tryAddConstant(1);
    addBinary(getInputTaggedName(0), valueShape(IVALUE(0)), getInputTaggedName(1),
              valueShape(IVALUE(1)), getOutputTaggedName(0), BINARY_FLOOR_MOD);
    return {kValueArgument};
  }
};

QY_REGISTER_ATEN_BOTH(remainder, remainder)

}  // namespace qy
