// sort as a top-k that keeps the whole axis: k is the axis' extent read from
// the run-time shape. USING_CPU_TOPK (a non-zero integer) sends the work to
// a host layer, whose kind carries the direction.
#include <torch/script.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "layers/qycompiler_cpu_layer_type.h"
#include "qycpu_params.h"
#include "qynn/framework/handle.h"
#include "qynn/framework/util.h"
#include "qynn/framework/wrapper.h"
#include "qynn/ops/converter_checks.h"
#include "qynn/ops/op_register.h"
#include "qynn/ops/reduce.h"

namespace qy {

class sort : public QYOp {
 public:
  using QYOp::QYOp;

  // The reference sort runs on flat positions: increasing data without ties.
  const c10::IValue* adjustInput(const c10::IValue* value, int i) const override {
    return i == 0 ? substituteFlatPositions(*this, value) : value;
  }

  std::vector<int> addLayerInternal() override {
    // sort.stable puts its stable flag before dim and descending: the inputs
    // are found by the argument names of the matched schema.
    const size_t dimAt = argumentIndex("dim", 1);
    const size_t descendingAt = argumentIndex("descending", 2);
    if (!isInputConstant(dimAt)) QY_FATAL_AT("sort", __LINE__) << "Check failed: IS_CONST(1) ";
    if (!isInputConstant(descendingAt)) {
      QY_FATAL_AT("sort", __LINE__) << "Check failed: IS_CONST(2) ";
    }
    const std::vector<int> shape = ISV(0);
    const int rank = static_cast<int>(shape.size());
    int dim = INT(IVALUE(dimAt)->toInt());
    if (dim < 0) dim += rank;
    const bool descending = IVALUE(descendingAt)->toBool();
    const std::string in = getInputTaggedName(0);
    addShapeRef(in, desc("shape"), shape);
    const int begin = dim, end = dim + 1, stride = 1;
    addStridedSlice(desc("shape"), desc("k"), {rank}, &begin, &end, &stride, 0, 0, 1);
    const char* cpu = std::getenv("USING_CPU_TOPK");
    // The chip's top-k runs along rows of contiguous elements: a sort along
    // another axis is computed by the host's top-k, which takes any axis.
    const bool along_last = dim == rank - 1;
    if (!along_last || (cpu != nullptr && std::atoi(cpu) != 0)) {
      cpu_topk_param p;
      p.k = -1;
      p.dim = dim;
      p.flag = 1;
      p.descending = 1;
      addCpu({in, desc("k")}, {shape, {}}, {DTYPE_FP32, DTYPE_INT32},
             {getOutputTaggedName(0), getOutputTaggedName(1)},
             {convertShapeType(getOutputShape(0)), convertShapeType(getOutputShape(1))},
             {DTYPE_FP32, DTYPE_INT32}, descending ? CPU_TOPK : CPU_TOPK_ASCENDING, &p, sizeof(p));
    } else {
      addTopK(in, desc("k"), getOutputTaggedName(0), getOutputTaggedName(1), dim, descending);
    }
    return {kValueArgument, kValueArgument};
  }

 private:
  size_t argumentIndex(const char* name, size_t fallback) const {
    const c10::FunctionSchema* schema = getNode().maybeSchema();
    if (schema == nullptr) return fallback;
    const c10::optional<int> at = schema->argumentIndexWithName(name);
    return at.has_value() ? static_cast<size_t>(*at) : fallback;
  }
};

QY_REGISTER_ATEN(sort, sort)

}  // namespace qy
