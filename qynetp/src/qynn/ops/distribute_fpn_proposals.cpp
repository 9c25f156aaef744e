// Caffe2's FPN proposal routing: one proposal set split into four pyramid
// levels and the index that restores the incoming order, on the host.
#include <torch/script.h>

#include <string>
#include <vector>

#include "layers/qycompiler_cpu_layer_type.h"
#include "qycpu_params.h"
#include "qynn/framework/handle.h"
#include "qynn/framework/op.h"
#include "qynn/framework/util.h"
#include "qynn/framework/wrapper.h"
#include "qynn/ops/converter_checks.h"

namespace qy {

// Hands the whole routing to one host CPU layer: the five scalar operands are packed into its
// parameter block, and the proposals go in as float data. Outputs 0 to 3 are the float levels and
// output 4 is the int32 restoring index, so names, shapes and types must keep that order.
class DistributeFpnProposals : public QYOp {
 public:
  using QYOp::QYOp;
  std::vector<int> addLayerInternal() override {
    cpu_distribute_fpn_proposals_param param{};
    param.roi_canonical_scale = static_cast<int32_t>(TO_INT(1));
    param.roi_canonical_level = static_cast<int32_t>(TO_INT(2));
    param.roi_max_level = static_cast<int32_t>(TO_INT(3));
    param.roi_min_level = static_cast<int32_t>(TO_INT(4));
    param.legacy_plus_one = TO_BOOL(5) ? 1 : 0;
    Names outputs;
    Shapes shapes;
    // The shapes come from the stored reference outputs, so the number of proposals per level is
    // the one seen there.
    for (size_t k = 0; k < 5; ++k) {
      outputs.push_back(getOutputTaggedName(k));
      shapes.push_back(OSV(k));
    }
    addCpu({getInputTaggedName(0)}, {ISV(0)}, {DTYPE_FP32}, outputs, shapes,
           {DTYPE_FP32, DTYPE_FP32, DTYPE_FP32, DTYPE_FP32, DTYPE_INT32},
           CPU_DISTRIBUTE_FPN_PROPOSALS, &param, sizeof(param));
    return std::vector<int>(5, kValueArgument);
  }
};

static OperationRegister register_caffe2_DistributeFpnProposals("_caffe2::DistributeFpnProposals",
                                                                makeOp<DistributeFpnProposals>);

}  // namespace qy
