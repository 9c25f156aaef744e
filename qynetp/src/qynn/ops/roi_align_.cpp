// Caffe2's ROI align, exported by detectors: the same host CPU layer as
// torchvision's, its arguments one position further on behind the layout.
#include <torch/script.h>

#include <vector>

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
    addRoiAlignLayer(*this, 3);
    return {kValueArgument};
  }
};

static OperationRegister register_caffe2_RoIAlign("_caffe2::RoIAlign", makeOp<RoIAlign>);

}  // namespace qy
