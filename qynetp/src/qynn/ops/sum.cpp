// aten::sum over a list of axes.
#include <torch/script.h>

#include "qycompiler_utils.h"
#include "qynn/ops/op_register.h"
#include "qynn/ops/reduce.h"

namespace qy {

class sum : public reduce {
 public:
  explicit sum(const torch::jit::Node& node) : reduce(node, REDUCE_SUM, true) {}
};

QY_REGISTER_ATEN(sum, sum)

}  // namespace qy
