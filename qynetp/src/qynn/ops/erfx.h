// Base of converters that need erf(x) out of element-wise layers only (for a
// chip whose activation layer lacks erf): the Numerical Recipes erfc
// approximation on |x| with the sign restored.
#ifndef QYNETP_OPS_ERFX_H_
#define QYNETP_OPS_ERFX_H_

#include <torch/script.h>

#include <string>

#include "qynn/framework/op.h"

namespace qy {

class erfx : public QYOp {
 public:
  explicit erfx(const torch::jit::Node& node) : QYOp(node) {}

  // Adds the 40 layers computing output = erf(input); every layer gets the
  // shape of the node's input 0.
  void addLayerInternalMain(const std::string& input, const std::string& output) const;
};

}  // namespace qy

#endif  // QYNETP_OPS_ERFX_H_
