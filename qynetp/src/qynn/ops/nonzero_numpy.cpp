// nonzero_numpy (the tuple form of nonzero): the host WHERE layer gives the
// coordinates as rows, one column per axis; each column is one output. As
// nonzero, converted only for a constant input: the layer keeps the largest
// count, rows of zeros after the found ones.
#include <torch/script.h>

#include <string>
#include <vector>

#include "layers/qycompiler_cpu_layer_type.h"
#include "qynn/framework/handle.h"
#include "qynn/framework/refused_forms.h"
#include "qynn/framework/util.h"
#include "qynn/framework/wrapper.h"
#include "qynn/ops/converter_checks.h"
#include "qynn/ops/shape_op_util.h"

namespace qy {

class nonzero_numpy : public QYOp {
 public:
  using QYOp::QYOp;

  const c10::IValue* adjustInput(const c10::IValue* value, int i) const override {
    if (i != 0 || !value->isTensor()) return value;
    const at::Tensor t = value->toTensor();
    if (t.scalar_type() != at::kFloat && t.scalar_type() != at::kBool) {
      QY_NODE_FATAL("nonzero_numpy") << "an input of type " << t.scalar_type()
                                     << " (only float and bool inputs are converted)";
    }
    if (!isInputConstant(0)) {
      QY_NODE_FATAL("nonzero_numpy") << kComputedNonzero;
    }
    return value;
  }

  std::vector<int> addLayerInternal() override {
    const std::vector<int> s = operandShape(IVALUE(0));
    const Names outs = getTensorNames(getOutputTaggedName(0));
    if (outs.size() != s.size() || s.empty()) {
      QY_NODE_FATAL("nonzero_numpy") << outs.size() << " outputs for an input of rank " << s.size();
    }
    int rows = 1;
    for (int d : s) rows *= d;
    if (getValue(outs[0]).val->toTensor().numel() != rows) {
      QY_NODE_FATAL("nonzero_numpy") << kZeroAmongConstants;
    }
    const std::string coords = desc("coords");
    addCpu({getInputTaggedName(0)}, {s}, {DTYPE_FP32}, {coords},
           {{rows, static_cast<int>(s.size())}}, {DTYPE_INT32}, CPU_WHERE, nullptr, 0);
    Names columns;
    for (size_t k = 0; k < outs.size(); ++k) columns.push_back(desc("column" + std::to_string(k)));
    if (outs.size() == 1) {
      addSqueeze(coords, outs[0], {rows, 1}, {1});
    } else {
      const int count[1] = {static_cast<int>(outs.size())};
      addSplit(coords, columns, 1, count, 1);
      for (size_t k = 0; k < outs.size(); ++k) addSqueeze(columns[k], outs[k], {rows, 1}, {1});
    }
    return {kValueArgument};
  }
};

QY_REGISTER_OP(register_aten_nonzero_numpy, "aten::nonzero_numpy", nonzero_numpy)

}  // namespace qy
