// Caffe2's RPN proposal collection: the proposals and scores of five pyramid
// levels (ten tensors of one list) joined by a host CPU layer.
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

class CollectRpnProposals : public QYOp {
 public:
  using QYOp::QYOp;
  // Reads the list by its element names, registers the constant elements, then hands all ten names
  // to a single host layer. Names and shapes must stay in list order, since the layer receives
  // them as parallel lists.
  std::vector<int> addLayerInternal() override {
    const std::vector<std::string> ns = getTensorNames(getInputTaggedName(0));
    QY_OP_CHECK("collect_rpn_proposals", ns.size() == 10);
    Shapes shapes;
    for (const std::string& name : ns) {
      const ValueInfo& v = getValue(name);
      shapes.push_back(convertShapeType(v.val->toTensor().sizes()));
      // The host layer refers to its inputs by name only, so an element known at compile time has
      // to be added as a constant tensor before addCpu uses that name.
      if (isConstant(v.flags)) addConst(name, shapes.back(), dtype(v.val), copyData(v.val).get());
    }
    // Zero-initialised because the struct is handed over as raw bytes with its size: a field not
    // assigned below goes in as 0.
    cpu_collect_rpn_proposals_param param{};
    param.rpn_max_level = static_cast<int32_t>(TO_INT(1));
    param.rpn_min_level = static_cast<int32_t>(TO_INT(2));
    param.rpn_post_nms_top_n = static_cast<int32_t>(TO_INT(3));
    // Every input is declared float32, and the output takes the shape recorded in the reference
    // run.
    addCpu(ns, shapes, Types(ns.size(), DTYPE_FP32), {getOutputTaggedName(0)}, {OSV(0)},
           {DTYPE_FP32}, CPU_COLLECT_RPN_PROPOSALS, &param, sizeof(param));
    return {kValueArgument};
  }
};

static OperationRegister register_caffe2_CollectRpnProposals("_caffe2::CollectRpnProposals",
                                                             makeOp<CollectRpnProposals>);

}  // namespace qy
