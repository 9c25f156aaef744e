// Sampling grids of spatial transformers: a host CPU layer that builds the
// grid from the affine matrices and the requested size.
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

class affine_grid_generator : public QYOp {
 public:
  using QYOp::QYOp;
  std::vector<int> addLayerInternal() override {
    tryAddConstant(0);
    tryAddConstant(1);
    QY_OP_CHECK("affine_grid_generator", IS_CONST(2));
    const std::vector<int> size = convertListToVec(IVALUE(1)->toIntList());
    cpu_affine_grid_generator_param param{};
    param.align_corners = TO_BOOL(2) ? 1 : 0;
    // [N, C, H, W] or [N, C, D, H, W]: the depth is not handed over.
    param.batch = size.at(0);
    param.height = size.at(size.size() - 2);
    param.width = size.at(size.size() - 1);
    addCpu({getInputTaggedName(0), getInputTaggedName(1)}, {ISV(0), ISV(1)},
           {DTYPE_FP32, DTYPE_INT32}, {getOutputTaggedName(0)}, {OSV(0)}, {DTYPE_FP32},
           CPU_AFFINE_GRID_GENERATOR, &param, sizeof(param));
    return {kValueArgument};
  }
};

static OperationRegister register_aten_affine_grid_generator("aten::affine_grid_generator",
                                                             makeOp<affine_grid_generator>);

}  // namespace qy
