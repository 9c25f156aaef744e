// index_put with one index tensor or one mask: a host INDEX_PUT layer that
// writes (or adds) the values into a copy of the data. Several constant
// index tensors on the leading axes (x[i, j] = v) become one index of the
// flattened leading axes.
#include <torch/script.h>

#include <string>
#include <vector>

#include "layers/qycompiler_cpu_layer_type.h"
#include "qycompiler_utils.h"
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
    if (ns.size() > 1) return putAtPositions(ns);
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

 private:
  // x[i0, i1, ...] = v with constant index tensors on the leading axes: the
  // broadcast positions become one flat index (negative ones counted from
  // the end of their axis) into x viewed as [s0 * s1 * ..., rest].
  std::vector<int> putAtPositions(const std::vector<std::string>& ns) {
    const std::vector<int> s = operandShape(IVALUE(0));
    if (ns.size() > s.size()) {
      QY_NODE_FATAL("index_put") << ns.size() << " index tensors for a tensor of rank " << s.size();
    }
    std::vector<at::Tensor> idx;
    for (size_t k = 0; k < ns.size(); ++k) {
      const ValueInfo& v = getValue(ns[k]);
      if (v.val == nullptr || !v.val->isTensor() || v.val->toTensor().scalar_type() != at::kLong) {
        QY_NODE_FATAL("index_put") << "index " << k << " (" << ns[k]
                                   << ") is not an integer tensor; several indices are converted "
                                      "only as integer tensors on the leading axes";
      }
      if (!isConstant(v.flags)) {
        QY_NODE_FATAL("index_put") << "index " << k << " (" << ns[k]
                                   << ") is computed at run time; several indices are converted "
                                      "only when they are constant";
      }
      idx.push_back(v.val->toTensor());
    }
    const std::vector<at::Tensor> b = at::broadcast_tensors(idx);
    at::Tensor flat = at::zeros(b[0].sizes(), at::kLong);
    int64_t lead = 1;
    for (size_t k = 0; k < b.size(); ++k) {
      flat = flat * s[k] + at::remainder(b[k], s[k]);
      lead *= s[k];
    }
    const at::Tensor positions = flat.to(at::kInt).contiguous();
    std::vector<int> viewed = {static_cast<int>(lead)};
    viewed.insert(viewed.end(), s.begin() + static_cast<long>(ns.size()), s.end());
    const std::string data = desc("flat_data"), index = desc("flat_index"), put = desc("put");
    addReshape(getInputTaggedName(0), s, data, viewed);
    const std::vector<int> ps = {static_cast<int>(positions.numel())};
    addConst(index, ps, DTYPE_INT32, positions.data_ptr());
    // The layer takes values of the data's rank: [1 or the position count,
    // the trailing axes or 1].
    const std::vector<int> vs = operandShape(IVALUE(2));
    const std::vector<int> pshape = convertShapeType(positions.sizes());
    const size_t want = pshape.size() + viewed.size() - 1;
    if (vs.size() > want) {
      QY_NODE_FATAL("index_put") << "values of rank " << vs.size() << " for " << want << " axes";
    }
    std::vector<int> padded(want - vs.size(), 1);
    padded.insert(padded.end(), vs.begin(), vs.end());
    int front = 1;
    bool ones = true;
    for (size_t k = 0; k < pshape.size(); ++k) {
      front *= padded[k];
      ones = ones && padded[k] == 1;
    }
    if (!ones && front != ps[0]) {
      QY_NODE_FATAL("index_put") << "values do not cover the " << ps[0] << " positions one each";
    }
    std::vector<int> vshape = {front};
    vshape.insert(vshape.end(), padded.begin() + static_cast<long>(pshape.size()), padded.end());
    std::string values = desc("values");
    addReshape(getInputTaggedName(2), vs, values, vshape);
    // The layer takes one value row per position and the data's trailing
    // extents: broadcast values are widened first, by adding zeros of the
    // full shape.
    std::vector<int> full = viewed;
    full[0] = ps[0];
    if (vshape != full) {
      size_t n = 1;
      for (int d : full) n *= static_cast<size_t>(d);
      const std::vector<float> zeros(n, 0.0f);
      const std::string z = desc("values_zeros"), widened = desc("values_widened");
      addConst(z, full, DTYPE_FP32, zeros.data());
      addBinary(values, vshape, z, full, widened, BINARY_ADD);
      values = widened;
      vshape = full;
    }
    const cpu_index_put_param p{1, IVALUE(3)->toBool() ? 1 : 0};
    addCpu({data, index, values}, {viewed, ps, vshape}, {DTYPE_FP32, DTYPE_INT32, DTYPE_FP32},
           {put}, {viewed}, {DTYPE_FP32}, CPU_INDEX_PUT, &p, sizeof(p));
    addReshape(put, viewed, getOutputTaggedName(0), s);
    return {kValueArgument};
  }
};

QY_REGISTER_OP(register_aten_index_put, "aten::index_put", index_put)
QY_REGISTER_OP(register_aten_inplace_index_put, "aten::index_put_", index_put)

}  // namespace qy
