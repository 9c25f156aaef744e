// masked_select: one masked-select layer; its declared length is what the
// reference mask selects.
#include <torch/script.h>

#include <string>
#include <vector>

#include "qynn/framework/handle.h"
#include "qynn/framework/util.h"
#include "qynn/framework/wrapper.h"
#include "qynn/ops/op_register.h"
#include "qynn/ops/shape_op_util.h"

namespace qy {

class masked_select : public QYOp {
 public:
  using QYOp::QYOp;
  std::vector<int> addLayerInternal() override {
    tryAddConstant(0);
    tryAddConstant(1);
    const bool c0 = IS_CONST(0);
    const bool c1 = IS_CONST(1);
    // A scalar operand is its one element: the selection is 1-D either way
    // (the layer read a rank-0 input as holding nothing).
    Shape s0 = operandShape(IVALUE(0)), s1 = operandShape(IVALUE(1));
    std::string n0 = getInputTaggedName(0), n1 = getInputTaggedName(1);
    if (s0.empty() && !c0) {
      addReshape(n0, s0, desc("input_1d"), {1});
      n0 = desc("input_1d");
      s0 = {1};
    }
    if (s1.empty() && !c1) {
      addReshape(n1, s1, desc("mask_1d"), {1});
      n1 = desc("mask_1d");
      s1 = {1};
    }
    addMaskedSelect({n0, n1}, {s0, s1}, {IDT(0), IDT(1)}, c0, c1, getOutputTaggedName(0),
                    convertShapeType(getOutputShape(0)), dtype(getOutputValue(0).val));
    return {kValueArgument};
  }
};

QY_REGISTER_ATEN(masked_select, masked_select)

}  // namespace qy
