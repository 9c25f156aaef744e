// topk as a host layer that keeps the k largest elements; k computed at run
// time is accepted only when it keeps the whole axis. PyTorch leaves the
// order of an unsorted top-k open: it is converted, and run for its
// reference, as the sorted one, which holds the same elements.
#include <torch/script.h>

#include <vector>

#include "layers/qycompiler_cpu_layer_type.h"
#include "qycpu_params.h"
#include "qynn/framework/fatal.h"
#include "qynn/framework/handle.h"
#include "qynn/framework/util.h"
#include "qynn/framework/wrapper.h"
#include "qynn/ops/converter_checks.h"
#include "qynn/ops/op_register.h"

namespace qy {

class topk : public QYOp {
 public:
  using QYOp::QYOp;
  const c10::IValue* adjustInput(const c10::IValue* value, int i) const override {
    if (i == 4 && value->isBool() && !value->toBool()) return new c10::IValue(true);
    return value;
  }
  std::vector<int> addLayerInternal() override {
    tryAddConstant(1);
    const std::vector<int> shape = ISV(0);
    if (!IS_CONST(1)) {
      // The schema's default dim is -1: counted from the end.
      const int rank = static_cast<int>(shape.size());
      int dim = INT(TO_INT(2));
      if (dim < 0) dim += rank;
      if (dim < 0 || dim >= rank || TO_INT(1) != shape[dim]) {
        QY_FATAL_AT("topk", __LINE__) << "Check failed: TO_INT(1) == ISV(0)[TO_INT(2)] ";
      }
    }
    QY_OP_CHECK("topk", IS_CONST(2));
    QY_OP_CHECK("topk", IS_CONST(3));
    QY_OP_CHECK("topk", TO_BOOL(3));
    QY_OP_CHECK("topk", IS_CONST(4));
    cpu_topk_param p;
    p.k = -1;
    p.dim = INT(TO_INT(2));
    p.flag = 1;
    p.descending = 1;
    addCpu({getInputTaggedName(0), getInputTaggedName(1)}, {shape, {}}, {DTYPE_FP32, DTYPE_INT32},
           {getOutputTaggedName(0), getOutputTaggedName(1)},
           {convertShapeType(getOutputShape(0)), convertShapeType(getOutputShape(1))},
           {DTYPE_FP32, DTYPE_INT32}, CPU_TOPK, &p, sizeof(p));
    return {kValueArgument, kValueArgument};
  }
};

QY_REGISTER_ATEN(topk, topk)

}  // namespace qy
