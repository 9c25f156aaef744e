// aten::mean over a list of axes.
#include <torch/script.h>

#include "qycompiler_utils.h"
#include "qynn/ops/op_register.h"
#include "qynn/ops/reduce.h"

namespace qy {

class mean : public reduce {
 public:
  explicit mean(const torch::jit::Node& node) : reduce(node, REDUCE_MEAN, true) {}
};

QY_REGISTER_ATEN(mean, mean)

}  // namespace qy
