// Embedding converters: host CPU layers. The plain look-up is a gather of
// table rows; the bag form reduces bags of rows (sum, mean or max) given by
// offsets and needs a constant table. Options that only matter for training
// are ignored (look-up) or must be off (bag).
#include <torch/script.h>

#include <memory>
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

class embedding : public QYOp {
 public:
  using QYOp::QYOp;
  std::vector<int> addLayerInternal() override {
    tryAddConstant(0);
    tryAddConstant(1);
    // padding_idx, scale_grad_by_freq and sparse change only training.
    for (size_t i = 2; i <= 4; ++i) QY_OP_CHECK("embedding", IS_CONST(i));
    cpu_gather param{};
    param.axis = 0;
    addCpu({getInputTaggedName(0), getInputTaggedName(1)}, {ISV(0), ISV(1)}, {IDT(0), DTYPE_INT32},
           {getOutputTaggedName(0)}, {convertShapeType(getOutputShape(0))},
           {dtype(getOutputValue(0).val)}, CPU_GATHER, &param, sizeof(param));
    return {kValueArgument};
  }
};

class embedding_bag : public QYOp {
 public:
  using QYOp::QYOp;
  std::vector<int> addLayerInternal() override {
    QY_OP_CHECK("embedding_bag", TO_BOOL(3) == false);
    QY_OP_CHECK("embedding_bag", TO_BOOL(5) == false);
    QY_OP_CHECK("embedding_bag", TO_BOOL(7) == false);
    QY_OP_CHECK("embedding_bag", IDT(0) == DTYPE_FP32);
    QY_OP_CHECK("embedding_bag", ISV(6).size() == 0);
    QY_OP_CHECK("embedding_bag", ISV(1).size() == 1 && ISV(2).size() == 1);
    QY_OP_CHECK("embedding_bag", IS_CONST(0));
    const std::vector<int> table = ISV(0);
    tryAddConstant(1);
    tryAddConstant(2);
    const std::shared_ptr<unsigned char> data = copyData(IVALUE(0));
    addConst(getInputTaggedName(0), table, DTYPE_FP32, data.get());
    // Rows, row width, mode (PyTorch's 0 sum, 1 mean, 2 max).
    cpu_embedding_bag_param_t param{};
    param.values[0] = table.at(0);
    param.values[1] = table.at(1);
    param.values[2] = static_cast<int32_t>(TO_INT(4));
    addCpu({getInputTaggedName(0), getInputTaggedName(1), getInputTaggedName(2)},
           {table, ISV(1), ISV(2)}, {IDT(0), IDT(1), IDT(2)}, {getOutputTaggedName(0)},
           {convertShapeType(getOutputShape(0))}, {dtype(getOutputValue(0).val)}, CPU_EMBEDDING_BAG,
           &param, sizeof(param));
    // Only the pooled bags are produced; the other outputs exist only in
    // the reference run.
    return {kValueArgument, kValueArgument, kValueArgument, kValueArgument};
  }
};

static OperationRegister register_aten_embedding("aten::embedding", makeOp<embedding>);
static OperationRegister register_aten_embedding_bag("aten::embedding_bag", makeOp<embedding_bag>);

}  // namespace qy
