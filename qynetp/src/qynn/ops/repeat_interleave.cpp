// repeat_interleave: one count for every element is a repeat (tile) layer;
// per-element counts run on the host. Without a dim the input is flattened.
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

// Validates a float32 tensor input, settles the axis, then branches on whether the repeats input
// is a tensor. INT32_MAX in dim stands for a missing axis in both branches, and each turns it into
// axis 0 of a flattened tensor before emitting its layer. The branch looks at the kind of value
// and not at its length, so a one-element tensor of repeats still goes to the host layer.
#define IS_TENSOR(i) IVALUE(i)->isTensor()

namespace qy {

class repeat_interleave : public QYOp {
 public:
  using QYOp::QYOp;
  std::vector<int> addLayerInternal() override {
    QY_SHAPE_OP_CHECK(IS_TENSOR(0), Stop::repeat_interleave_tensor_0, "IS_TENSOR(0)");
    QY_SHAPE_OP_CHECK(IS_CONST(1) || IS_TENSOR(1), Stop::repeat_interleave_repeats,
                      "IS_CONST(1) || IS_TENSOR(1)");
    QY_SHAPE_OP_CHECK(IDT(0) == DTYPE_FP32, Stop::repeat_interleave_fp32, "IDT(0) == DTYPE_FP32");
    const std::vector<int> shape = operandShape(IVALUE(0));
    int dim = INT32_MAX;  // no dim: the flattened tensor
    // A None dim fails isInt and leaves the marker in place, just like an absent input.
    if (getInputNum() > 2 && IVALUE(2)->isInt()) {
      dim = normaliseDim(toInt32(IVALUE(2)), static_cast<int>(shape.size()));
    }
    const std::string in = getInputTaggedName(0), out = getOutputTaggedName(0);
    // The flattened length is declared as int32.
    int64_t numel = 1;
    // Testing after each factor keeps the int64 product from overflowing: both operands stay below
    // 2^31, so it stays below 2^62. With a dim given, numel goes unused and no limit applies.
    for (const int d : shape) {
      numel *= d;
      if (dim == INT32_MAX) {
        QY_SHAPE_OP_CHECK(numel <= INT32_MAX, Stop::repeat_interleave_numel, "numel <= INT32_MAX");
      }
    }
    if (!IS_TENSOR(1)) {
      const int r = toInt32(IVALUE(1));
      // Shape [2, 3] with r = 2 and no dim is flattened to {6} and repeated along axis 0, giving
      // 12 elements.
      if (dim == INT32_MAX) {
        addReshape(in, shape, desc("flatten"), {-1});
        addRepeat1d(desc("flatten"), out, {static_cast<int>(numel)}, IDT(0), r, 0);
      } else {
        addRepeat1d(in, out, shape, IDT(0), r, dim);
      }
      return {kValueArgument};
    }
    tryAddConstant(0);
    tryAddConstant(1);
    // May still hold the INT32_MAX marker here; the flattening below must overwrite it before the
    // struct is handed to addCpu.
    cpu_repeat_interleave_param axis{dim};
    std::string source = in;
    std::vector<int> sourceShape = shape;
    if (dim == INT32_MAX) {
      QY_SHAPE_OP_CHECK(1 == ID(1), Stop::repeat_interleave_rank_1, "1 == ID(1)");
      addReshape(in, shape, desc("flatten"), {-1});
      source = desc("flatten");
      sourceShape = {static_cast<int>(numel)};
      axis.axis = 0;
    }
    addCpu({source, getInputTaggedName(1)}, {sourceShape, operandShape(IVALUE(1))},
           {IDT(0), DTYPE_INT32}, {out}, {convertShapeType(getOutputShape(0))}, {IDT(0)},
           CPU_REPEAT_INTERLEAVE, &axis, sizeof(axis));
    return {kValueArgument};
  }
};

QY_REGISTER_ATEN(repeat_interleave, repeat_interleave)

}  // namespace qy
