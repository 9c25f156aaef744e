// Reshape, view, view_as and flatten. The target sizes of reshape and view
// travel as a tensor to a shape-assign layer, so static and run-time shapes
// take one road; flatten's constant dims make one flatten layer.
#include <torch/script.h>

#include <vector>

#include "qynn/framework/fatal.h"
#include "qynn/framework/handle.h"
#include "qynn/framework/op.h"
#include "qynn/framework/wrapper.h"
#include "qynn/ops/converter_checks.h"
#include "qynn/ops/op_register.h"

namespace qy {

// Each converter here gives a tensor a new shape through addShapeAssign or addFlatten. The first
// two name a shape tensor as an operand: reshape uses input 1 itself, while view_as derives one
// from the shape of its second input. The flatten converter passes plain integers instead, after
// wrapping negative dims by the rank.
class reshape : public QYOp {
 public:
  explicit reshape(const torch::jit::Node& node) : QYOp(node) {}
  std::vector<int> addLayerInternal() override {
    tryAddConstant(0);
    tryAddConstant(1);
    addShapeAssign(getInputTaggedName(0), getInputTaggedName(1), getOutputTaggedName(0),
                   valueShape(IVALUE(0)));
    return {kValueArgument};
  }
};

class view_as : public QYOp {
 public:
  explicit view_as(const torch::jit::Node& node) : QYOp(node) {}
  std::vector<int> addLayerInternal() override {
    tryAddConstant(0);
    tryAddConstant(1);
    // Only the shape of input 1 matters, not its data. This layer produces the tensor that the
    // shape assign below reads by name, so it comes first.
    addShapeRef(getInputTaggedName(1), desc("shape"), valueShape(IVALUE(1)));
    addShapeAssign(getInputTaggedName(0), desc("shape"), getOutputTaggedName(0),
                   valueShape(IVALUE(0)));
    return {kValueArgument};
  }
};

class flatten : public QYOp {
 public:
  explicit flatten(const torch::jit::Node& node) : QYOp(node) {}
  std::vector<int> addLayerInternal() override {
    // Both dims become plain integers of the layer, so neither may be computed at run time.
    if (!IS_CONST(1)) QY_FATAL(Stop::flatten_const_1) << "Check failed: IS_CONST(1) ";
    if (!IS_CONST(2)) QY_FATAL(Stop::flatten_const_2) << "Check failed: IS_CONST(2) ";
    const int rank = static_cast<int>(getInputShape(0).size());
    int end = static_cast<int>(TO_INT(2));
    // PyTorch's end dim is inclusive, the bound passed on is one past it: at rank 4, -1 becomes 4
    // and 2 becomes 3.
    end = end < 0 ? end + rank + 1 : end + 1;
    int start = static_cast<int>(TO_INT(1));
    // The start is inclusive already and only wraps: at rank 4, -2 becomes 2.
    if (start < 0) start += rank;
    addFlatten(getInputTaggedName(0), getOutputTaggedName(0), valueShape(IVALUE(0)), start, end);
    return {kValueArgument};
  }
};

QY_REGISTER_ATEN_BOTH(reshape, reshape)
QY_REGISTER_ATEN_BOTH(view, reshape)
QY_REGISTER_ATEN_BOTH(view_as, view_as)
QY_REGISTER_ATEN(flatten, flatten)

}  // namespace qy
