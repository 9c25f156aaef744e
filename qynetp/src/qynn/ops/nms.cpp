// torchvision's non-maximum suppression: the compiler's NMS layer in its CPU
// form; the kept indices' count is the reference run's.
#include <torch/script.h>

#include <vector>

#include "qynn/framework/handle.h"
#include "qynn/framework/op.h"
#include "qynn/framework/util.h"
#include "qynn/framework/wrapper.h"
#include "qynn/ops/converter_checks.h"

namespace qy {

class nms : public QYOp {
 public:
  using QYOp::QYOp;
  std::vector<int> addLayerInternal() override {
    tryAddConstant(0);
    tryAddConstant(1);
    const float threshold = TO_FLOAT(2);
    // The framework's int64 indices are INT32 to the compiler.
    const DATA_TYPE_T outputType = dtype(getOutputValue(0).val);
    addNMS({getInputTaggedName(0), getInputTaggedName(1)}, {ISV(0), ISV(1)}, {IDT(0), IDT(1)},
           getOutputTaggedName(0), OSV(0), outputType, threshold);
    return {kValueArgument};
  }
};

static OperationRegister register_torchvision_nms("torchvision::nms", makeOp<nms>);

}  // namespace qy
