// aten::__and__ of two masks holding 0 and 1: their element-wise product.
// Integer operands would give a product, not a bitwise and: refused.
#include <torch/script.h>

#include <vector>

#include "qycompiler_utils.h"
#include "qynn/framework/fatal.h"
#include "qynn/framework/handle.h"
#include "qynn/framework/util.h"
#include "qynn/framework/wrapper.h"
#include "qynn/ops/converter_checks.h"

namespace qy {

class __and__ : public QYOp {
 public:
  using QYOp::QYOp;
  std::vector<int> addLayerInternal() override {
    if (IDT(0) != DTYPE_FP32 || IDT(1) != DTYPE_FP32) {
      QY_FATAL(Stop::and_integer_operands)
          << "aten::__and__ of integer operands (" << getInputTaggedName(0) << ", "
          << getInputTaggedName(1) << ") is not supported (only boolean masks are)";
    }
    // A mask folded to a constant (made of a buffer) has no tensor yet.
    tryAddConstant(0);
    tryAddConstant(1);
    addBinary(getInputTaggedName(0), ISV(0), getInputTaggedName(1), ISV(1), getOutputTaggedName(0),
              BINARY_MUL);
    return {kValueArgument};
  }
};

static OperationRegister register_aten___and__("aten::__and__", makeOp<__and__>);

}  // namespace qy
