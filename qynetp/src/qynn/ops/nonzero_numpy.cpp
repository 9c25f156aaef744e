// nonzero_numpy (a tuple of coordinate vectors) has no conversion: only a
// constant input, which the framework folds, gets through.
#include <torch/script.h>

#include <vector>

#include "qynn/framework/handle.h"
#include "qynn/ops/shape_op_util.h"

namespace qy {

class nonzero_numpy : public QYOp {
 public:
  using QYOp::QYOp;
  std::vector<int> addLayerInternal() override {
    QY_FATAL_AT("nonzero_numpy", __LINE__);
    return {};
  }
};

QY_REGISTER_OP(register_aten_nonzero_numpy, "aten::nonzero_numpy", nonzero_numpy)

}  // namespace qy
