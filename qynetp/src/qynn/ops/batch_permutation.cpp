// Caffe2's batch permutation: rows reordered by an index tensor, which is a
// gather along axis 0 on the host.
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

class BatchPermutation : public QYOp {
 public:
  using QYOp::QYOp;
  std::vector<int> addLayerInternal() override {
    tryAddConstant(0);
    tryAddConstant(1);
    cpu_gather param{};
    param.axis = 0;
    addCpu({getInputTaggedName(0), getInputTaggedName(1)}, {ISV(0), ISV(1)}, {IDT(0), DTYPE_INT32},
           {getOutputTaggedName(0)}, {OSV(0)}, {dtype(getOutputValue(0).val)}, CPU_GATHER, &param,
           sizeof(param));
    return {kValueArgument};
  }
};

static OperationRegister register_caffe2_BatchPermutation("_caffe2::BatchPermutation",
                                                          makeOp<BatchPermutation>);

}  // namespace qy
