// index_select along a constant dim: one index-select layer.
#include <torch/script.h>

#include <vector>

#include "qynn/framework/handle.h"
#include "qynn/framework/util.h"
#include "qynn/framework/wrapper.h"
#include "qynn/ops/op_register.h"
#include "qynn/ops/shape_op_util.h"

namespace qy {

// Passes the data and the index tensor to one layer, with the axis as a plain integer parameter.
class index_select : public QYOp {
 public:
  using QYOp::QYOp;
  std::vector<int> addLayerInternal() override {
    tryAddConstant(0);
    // The axis becomes part of the layer itself, so one computed at run time cannot be expressed
    // and is refused before the layer is added.
    QY_SHAPE_OP_CHECK(IS_CONST(1), Stop::index_select_const_1, "IS_CONST(1)");
    tryAddConstant(2);
    // The data, the index and the output each state their own type.
    addIndexSelect({getInputTaggedName(0), getInputTaggedName(2)},
                   {operandShape(IVALUE(0)), operandShape(IVALUE(2))}, {IDT(0), IDT(2)},
                   getOutputTaggedName(0), convertShapeType(getOutputShape(0)),
                   dtype(getOutputValue(0).val), toInt32(IVALUE(1)));
    return {kValueArgument};
  }
};

QY_REGISTER_ATEN_BOTH(index_select, index_select)

}  // namespace qy
