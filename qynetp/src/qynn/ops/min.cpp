// aten::min: element-wise with two tensors, a reduction with one output,
// otherwise values and indices along one axis.
#include <torch/script.h>

#include "qycompiler_utils.h"
#include "qynn/ops/binary.h"
#include "qynn/ops/op_register.h"
#include "qynn/ops/reduce.h"

namespace qy {

namespace {

QYOp* innerOfMin(const torch::jit::Node& node) {
  if (node.inputs().size() == 2) return new binary(node, BINARY_MIN);
  if (node.outputs().size() == 1) return new reduce(node, REDUCE_MIN, false);
  return new ArgOp(node, 1, DTYPE_INT32);
}

}  // namespace

class min : public min_max {
 public:
  explicit min(const torch::jit::Node& node) : min_max(node, innerOfMin(node)) {}
  ~min() override = default;
};

// amin: a reduction over a list of axes (all of them when empty).
class amin : public reduce {
 public:
  explicit amin(const torch::jit::Node& node) : reduce(node, REDUCE_MIN, true) {}
};

QY_REGISTER_ATEN_BOTH(min, min)
QY_REGISTER_ATEN(amin, amin)

}  // namespace qy
