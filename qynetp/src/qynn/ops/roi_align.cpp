// torchvision's ROI align: a host CPU layer; the pooling geometry must be
// known when the net is compiled.
#include "qynn/ops/roi_align.h"

#include <torch/script.h>

#include <vector>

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
    addRoiAlignLayer(*this, 2);
    return {kValueArgument};
  }
};

static OperationRegister register_torchvision_roi_align("torchvision::roi_align",
                                                        makeOp<roi_align>);

}  // namespace qy
