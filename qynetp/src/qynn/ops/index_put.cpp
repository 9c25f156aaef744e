// index_put with one index tensor or one mask: a host INDEX_PUT layer that
// writes (or adds) the values into a copy of the data.
#include <torch/script.h>

#include <string>
#include <vector>

#include "layers/qycompiler_cpu_layer_type.h"
#include "qycpu_params.h"
#include "qynn/framework/handle.h"
#include "qynn/framework/util.h"
#include "qynn/framework/wrapper.h"
#include "qynn/ops/converter_checks.h"
#include "qynn/ops/shape_op_util.h"

namespace qy {

class index_put : public QYOp {
 public:
  using QYOp::QYOp;
  std::vector<int> addLayerInternal() override {
    tryAddConstant(0);
    tryAddConstant(2);
    const std::vector<std::string> ns = getTensorNames(getInputTaggedName(1));
    QY_SHAPE_OP_CHECK(ns.size() == 1, "index_put", __LINE__, "getTensorNames(IN(1)).size() == 1");
    const std::string& xn = ns[0];
    const ValueInfo& v = getValue(xn);
    const bool isTensor = v.val != nullptr && v.val->isTensor();
    const at::ScalarType type = isTensor ? v.val->toTensor().scalar_type() : at::kFloat;
    QY_SHAPE_OP_CHECK(isTensor && (type == at::kBool || type == at::kLong), "index_put", __LINE__,
                      "idx.scalar_type() == ScalarType::Bool || idx.scalar_type() == "
                      "ScalarType::Long");
    const std::vector<int> s = convertShapeType(v.val->toTensor().sizes());
    if (isConstant(v.flags)) addConst(xn, s, dtype(v.val), copyData(v.val).get());
    const bool mask = type == at::kBool;
    const cpu_index_put_param p{mask ? 0 : 1, IVALUE(3)->toBool() ? 1 : 0};
    addCpu({getInputTaggedName(0), xn, getInputTaggedName(2)},
           {operandShape(IVALUE(0)), s, operandShape(IVALUE(2))},
           {DTYPE_FP32, mask ? DTYPE_FP32 : DTYPE_INT32, DTYPE_FP32}, {getOutputTaggedName(0)},
           {convertShapeType(getOutputShape(0))}, {DTYPE_FP32}, CPU_INDEX_PUT, &p, sizeof(p));
    return {kValueArgument};
  }
};

QY_REGISTER_OP(register_aten_index_put, "aten::index_put", index_put)
QY_REGISTER_OP(register_aten_inplace_index_put, "aten::index_put_", index_put)

}  // namespace qy
