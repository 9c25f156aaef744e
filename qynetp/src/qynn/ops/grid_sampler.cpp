// Grid sampling: a host CPU layer; the framework's interpolation and padding
// codes pass unchanged.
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

// Packs the two modes and the corner flag into a parameter block and adds one float layer that
// reads the data and the grid.
class grid_sampler : public QYOp {
 public:
  using QYOp::QYOp;
  std::vector<int> addLayerInternal() override {
    tryAddConstant(0);
    tryAddConstant(1);
    // The modes and the flag are stored in the layer's parameters rather than passed as tensors,
    // so they must be known at conversion; the data and the grid may be computed at run time.
    for (size_t i = 2; i <= 4; ++i) QY_OP_CHECK("grid_sampler", IS_CONST(i));
    cpu_grid_sampler_param param{};
    param.interpolation_mode = static_cast<int32_t>(TO_INT(2));
    param.padding_mode = static_cast<int32_t>(TO_INT(3));
    param.align_corners = TO_BOOL(4) ? 1 : 0;
    addCpu({getInputTaggedName(0), getInputTaggedName(1)}, {ISV(0), ISV(1)},
           {DTYPE_FP32, DTYPE_FP32}, {getOutputTaggedName(0)}, {OSV(0)}, {DTYPE_FP32},
           CPU_GRID_SAMPLER, &param, sizeof(param));
    return {kValueArgument};
  }
};

static OperationRegister register_aten_grid_sampler("aten::grid_sampler", makeOp<grid_sampler>);

}  // namespace qy
