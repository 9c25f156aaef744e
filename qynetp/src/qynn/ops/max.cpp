// aten::max: element-wise with two tensors, a reduction with one output,
// otherwise values and indices along one axis.
#include <torch/script.h>

#include "qycompiler_utils.h"
#include "qynn/ops/binary.h"
#include "qynn/ops/op_register.h"
#include "qynn/ops/reduce.h"

namespace qy {

namespace {

QYOp* innerOfMax(const torch::jit::Node& node) {
  if (node.inputs().size() == 2) return new binary(node, BINARY_MAX);
  if (node.outputs().size() == 1) return new reduce(node, REDUCE_MAX, false);
  return new ArgOp(node, 0, DTYPE_INT32);
}

}  // namespace

class max : public min_max {
 public:
  explicit max(const torch::jit::Node& node) : min_max(node, innerOfMax(node)) {}
  ~max() override = default;
};

// amax: a reduction over a list of axes (all of them when empty).
class amax : public reduce {
 public:
  explicit amax(const torch::jit::Node& node) : reduce(node, REDUCE_MAX, true) {}
};

QY_REGISTER_ATEN_BOTH(max, max)
QY_REGISTER_ATEN(amax, amax)

}  // namespace qy
