/*
 * Leaves the conversion to BaseRelu, giving -1 as its alpha.
 */
#include "ops/base_relu.h"

namespace qy {

class Relu : public BaseRelu {
 public:
  using BaseRelu::BaseRelu;
  float getAlpha() const override { return -1.0f; }
};

QYTF_REGISTER(Relu, Relu);

}  // namespace qy
