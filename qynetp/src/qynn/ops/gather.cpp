// gather along a constant dim: a host CPU layer with PyTorch's semantics;
// the axis is recorded as the node gives it (negative stays negative).
#include <torch/script.h>

#include <cstdint>
#include <vector>

#include "layers/qycompiler_cpu_layer_type.h"
#include "qycpu_params.h"
#include "qynn/framework/handle.h"
#include "qynn/framework/util.h"
#include "qynn/framework/wrapper.h"
#include "qynn/ops/op_register.h"
#include "qynn/ops/shape_op_util.h"

namespace qy {

class gather : public QYOp {
 public:
  using QYOp::QYOp;
  std::vector<int> addLayerInternal() override {
    tryAddConstant(0);
    QY_SHAPE_OP_CHECK(IS_CONST(1), Stop::gather_const_1, "IS_CONST(1)");
    tryAddConstant(2);
    const cpu_gather_pt_param axis{toInt32(IVALUE(1))};
    addCpu({getInputTaggedName(0), getInputTaggedName(2)},
           {operandShape(IVALUE(0)), operandShape(IVALUE(2))}, {IDT(0), DTYPE_INT32},
           {getOutputTaggedName(0)}, {convertShapeType(getOutputShape(0))},
           {dtype(getOutputValue(0).val)}, CPU_GATHER_PT, &axis, sizeof(axis));
    return {kValueArgument};
  }
};

QY_REGISTER_ATEN(gather, gather)

}  // namespace qy
