// nonzero as a host WHERE layer. The layer's result keeps the largest row
// count the input can give, rows of zeros after the positions it found, so
// it equals PyTorch's only where every element is non-zero: the node is
// converted only when its input is a constant, and refused where the input
// is computed from the net's inputs (the count, so the result, then depends
// on the values).
#include <torch/script.h>

#include <vector>

#include "layers/qycompiler_cpu_layer_type.h"
#include "qynn/framework/handle.h"
#include "qynn/framework/refused_forms.h"
#include "qynn/framework/util.h"
#include "qynn/framework/wrapper.h"
#include "qynn/ops/converter_checks.h"
#include "qynn/ops/shape_op_util.h"

namespace qy {

class nonzero : public QYOp {
 public:
  using QYOp::QYOp;

  // Refused before the node runs, so no reference is kept for a result the
  // layer would not give.
  const c10::IValue* adjustInput(const c10::IValue* value, int) const override {
    const at::Tensor t = value->toTensor();
    if (t.scalar_type() != at::kFloat && t.scalar_type() != at::kBool) {
      QY_FATAL_AT("nonzero", __LINE__) << "Unsupported scalar type " << t.scalar_type();
    }
    if (!isInputConstant(0)) {
      QY_NODE_FATAL("nonzero") << kComputedNonzero;
    }
    return value;
  }

  std::vector<int> addLayerInternal() override {
    if (getOutputShape(0)[0] != IVALUE(0)->toTensor().numel()) {
      QY_NODE_FATAL("nonzero") << kZeroAmongConstants;
    }
    addCpu({getInputTaggedName(0)}, {operandShape(IVALUE(0))}, {DTYPE_FP32},
           {getOutputTaggedName(0)}, {convertShapeType(getOutputShape(0))}, {DTYPE_INT32},
           CPU_WHERE, nullptr, 0);
    return {kValueArgument};
  }
};

QY_REGISTER_OP(register_aten_nonzero, "aten::nonzero", nonzero)

}  // namespace qy
