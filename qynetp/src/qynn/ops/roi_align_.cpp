// Caffe2's ROI align, exported by detectors: the same host CPU layer as
// torchvision's, its arguments one position further on behind the layout.
#include <torch/script.h>

#include <vector>

#include "qycpu_params.h"
#include "qynn/framework/handle.h"
#include "qynn/framework/op.h"
#include "qynn/ops/converter_checks.h"
#include "qynn/ops/roi_align.h"

namespace qy {

class RoIAlign : public QYOp {
 public:
  using QYOp::QYOp;
  std::vector<int> addLayerInternal() override {
    tryAddConstant(0);
    tryAddConstant(1);
    QY_OP_CHECK("roi_align_", TO_STRING(2) == "NCHW");
    cpu_pytorch_roi_align_param param{};
    param.pooled_height = static_cast<int32_t>(TO_INT(4));
    param.pooled_width = static_cast<int32_t>(TO_INT(5));
    param.spatial_scale = TO_FLOAT(3);
    param.sampling_ratio = static_cast<int32_t>(TO_INT(6));
    param.aligned = TO_BOOL(7) ? 1 : 0;
    addRoiAlignLayer(*this, param);
    return {kValueArgument};
  }
};

static OperationRegister register_caffe2_RoIAlign("_caffe2::RoIAlign", makeOp<RoIAlign>);

}  // namespace qy
