// round: one activation layer rounding to the nearest integer, ties to even.
#include <torch/script.h>

#include <vector>

#include "qycompiler_utils.h"
#include "qynn/framework/handle.h"
#include "qynn/framework/op.h"
#include "qynn/framework/wrapper.h"
#include "qynn/ops/converter_checks.h"
#include "qynn/ops/op_register.h"

namespace qy {

class round : public QYOp {
 public:
  explicit round(const torch::jit::Node& node) : QYOp(node) {}
  std::vector<int> addLayerInternal() override {
    addUnary(getInputTaggedName(0), getOutputTaggedName(0), valueShape(IVALUE(0)),
             qycompiler::ACTIVE_ROUND, {});
    return {kValueArgument};
  }
};

QY_REGISTER_ATEN(round, round)

}  // namespace qy
