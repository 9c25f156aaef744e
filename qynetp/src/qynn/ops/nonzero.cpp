// nonzero as a host WHERE layer. The reference run sees every element
// non-zero, so the declared row count is the largest the node can give.
#include <torch/script.h>

#include <vector>

#include "layers/qycompiler_cpu_layer_type.h"
#include "qynn/framework/handle.h"
#include "qynn/framework/util.h"
#include "qynn/framework/wrapper.h"
#include "qynn/ops/converter_checks.h"
#include "qynn/ops/shape_op_util.h"

namespace qy {

class nonzero : public QYOp {
 public:
  using QYOp::QYOp;

  const c10::IValue* adjustInput(const c10::IValue* value, int) const override {
    const at::Tensor t = value->toTensor();
    if (t.scalar_type() != at::kFloat && t.scalar_type() != at::kBool) {
      QY_FATAL_AT("nonzero", __LINE__) << "Unsupported scalar type " << t.scalar_type();
    }
    const c10::IValue* substitute = new c10::IValue(at::ones(t.sizes(), t.scalar_type()));
    replaceValue(getInputTaggedName(0), substitute);
    return substitute;
  }

  std::vector<int> addLayerInternal() override {
    addCpu({getInputTaggedName(0)}, {operandShape(IVALUE(0))}, {DTYPE_FP32},
           {getOutputTaggedName(0)}, {convertShapeType(getOutputShape(0))}, {DTYPE_INT32},
           CPU_WHERE, nullptr, 0);
    return {kValueArgument};
  }
};

QY_REGISTER_OP(register_aten_nonzero, "aten::nonzero", nonzero)

}  // namespace qy
