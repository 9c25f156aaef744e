/*
 * Leaves the conversion to BaseRelu, with ReLU6's upper bound as alpha.
 */
#include "ops/base_relu.h"

namespace qy {

class Relu6 : public BaseRelu {
 public:
  using BaseRelu::BaseRelu;
  float getAlpha() const override { return 6.0f; }
};

QYTF_REGISTER(Relu6, Relu6);

}  // namespace qy
