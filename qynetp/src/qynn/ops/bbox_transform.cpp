// Caffe2's box transform: regions of interest decoded by per-class deltas,
// on the host.
#include <torch/script.h>

#include <vector>

#include "layers/qycompiler_cpu_layer_type.h"
#include "qycpu_params.h"
#include "qynn/framework/handle.h"
#include "qynn/framework/op.h"
#include "qynn/framework/util.h"
#include "qynn/framework/wrapper.h"
#include "qynn/ops/converter_checks.h"

namespace qy {

// Inputs 0 to 2 become operands of one host layer, while inputs 3 to 10 are read during conversion
// and travel inside its parameter block.
class BBoxTransform : public QYOp {
 public:
  using QYOp::QYOp;
  std::vector<int> addLayerInternal() override {
    for (size_t i = 0; i < 3; ++i) tryAddConstant(i);
    // Value-initialised, so a field not assigned below reaches the layer as zero.
    cpu_bbox_transform_param param{};
    // A list shorter than four ends the conversion with its range error.
    const c10::List<double> weights = IVALUE(3)->toDoubleList();
    // Narrows the doubles to the block's floats; entries after the fourth are ignored.
    for (size_t k = 0; k < 4; ++k) param.weights[k] = static_cast<float>(weights.get(k));
    param.apply_scale = TO_BOOL(4) ? 1 : 0;
    param.rotated = TO_BOOL(5) ? 1 : 0;
    param.angle_bound_on = TO_BOOL(6) ? 1 : 0;
    param.angle_bound_lo = static_cast<int32_t>(TO_INT(7));
    param.angle_bound_hi = static_cast<int32_t>(TO_INT(8));
    param.clip_angle_threshold = TO_FLOAT(9);
    param.legacy_plus_one = TO_BOOL(10) ? 1 : 0;
    // Operand order and the FP32 tags are fixed here rather than taken from the node's values; the
    // block is passed as an address with its byte size.
    addCpu({getInputTaggedName(0), getInputTaggedName(1), getInputTaggedName(2)},
           {ISV(0), ISV(1), ISV(2)}, {DTYPE_FP32, DTYPE_FP32, DTYPE_FP32},
           {getOutputTaggedName(0), getOutputTaggedName(1)}, {OSV(0), OSV(1)},
           {DTYPE_FP32, DTYPE_FP32}, CPU_BBOX_TRANSFORM, &param, sizeof(param));
    // One entry for each of the two outputs, in order.
    return {kValueArgument, kValueArgument};
  }
};

static OperationRegister register_caffe2_BBoxTransform("_caffe2::BBoxTransform",
                                                       makeOp<BBoxTransform>);

}  // namespace qy
