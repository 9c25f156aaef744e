// masked_select: one masked-select layer; its declared length is what the
// reference mask selects.
#include <torch/script.h>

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
    addMaskedSelect({getInputTaggedName(0), getInputTaggedName(1)},
                    {operandShape(IVALUE(0)), operandShape(IVALUE(1))}, {IDT(0), IDT(1)}, c0, c1,
                    getOutputTaggedName(0), convertShapeType(getOutputShape(0)),
                    dtype(getOutputValue(0).val));
    return {kValueArgument};
  }
};

QY_REGISTER_ATEN(masked_select, masked_select)

}  // namespace qy
