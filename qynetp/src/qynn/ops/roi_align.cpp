// torchvision's ROI align: a host CPU layer; the pooling geometry must be
// known when the net is compiled.
#include "qynn/ops/roi_align.h"

#include <torch/script.h>

#include <vector>

#include "qycpu_params.h"
#include "qynn/framework/handle.h"
#include "qynn/framework/op.h"
#include "qynn/ops/converter_checks.h"

namespace qy {

class roi_align : public QYOp {
 public:
  using QYOp::QYOp;
  std::vector<int> addLayerInternal() override {
    tryAddConstant(0);
    tryAddConstant(1);
    for (size_t i = 2; i <= 5; ++i) QY_OP_CHECK("roi_align", IS_CONST(i));
    cpu_pytorch_roi_align_param param{};
    param.pooled_height = static_cast<int32_t>(TO_INT(3));
    param.pooled_width = static_cast<int32_t>(TO_INT(4));
    param.spatial_scale = TO_FLOAT(2);
    param.sampling_ratio = static_cast<int32_t>(TO_INT(5));
    param.aligned = TO_BOOL(6) ? 1 : 0;
    addRoiAlignLayer(*this, param);
    return {kValueArgument};
  }
};

static OperationRegister register_torchvision_roi_align("torchvision::roi_align",
                                                        makeOp<roi_align>);

}  // namespace qy
