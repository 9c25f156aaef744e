// start + weight * (end - start), the weight a tensor or a number.
#include <torch/script.h>

#include <string>
#include <vector>

#include "qycompiler_utils.h"
#include "qynn/framework/handle.h"
#include "qynn/framework/util.h"
#include "qynn/framework/wrapper.h"
#include "qynn/ops/converter_checks.h"
#include "qynn/ops/op_register.h"

namespace qy {

// Builds the interpolation from a subtraction, a multiplication and an addition, tracking the
// broadcast shape after each step because any operand may widen it.
class lerp : public QYOp {
 public:
  using QYOp::QYOp;
  std::vector<int> addLayerInternal() override {
    tryAddConstant(0);
    tryAddConstant(1);
    const std::vector<int> lenShape = calcBcastShape(ISV(1), ISV(0));
    addBinary(getInputTaggedName(1), ISV(1), getInputTaggedName(0), ISV(0), desc("len"),
              BINARY_SUB);
    std::vector<int> productShape = lenShape;
    if (IVALUE(2)->isTensor()) {
      tryAddConstant(2);
      // A tensor weight can add axes: a difference of [3, 4] and a weight of [2, 1, 1] give [2, 3,
      // 4].
      productShape = calcBcastShape(lenShape, ISV(2));
      addBinary(desc("len"), lenShape, getInputTaggedName(2), ISV(2), desc("w*len"), BINARY_MUL);
    } else {
      // A number needs no tensor of its own and leaves the shape alone. With start 2, end 10 and
      // weight 0.25, the difference 8 becomes 2 and the result is 4.
      const float w = static_cast<float>(IVALUE(2)->toScalar().toDouble());
      addConstBinary(desc("len"), desc("w*len"), lenShape, w, BINARY_MUL, false);
    }
    addBinary(getInputTaggedName(0), ISV(0), desc("w*len"), productShape, getOutputTaggedName(0),
              BINARY_ADD);
    return {kValueArgument};
  }
};

QY_REGISTER_ATEN_BOTH(lerp, lerp)

}  // namespace qy
