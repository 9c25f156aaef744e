#include "ops/control_flow.h"

namespace qy {

class StopGradient : public ControlFlow {
 public:
  using ControlFlow::ControlFlow;
};

QYTF_REGISTER(StopGradient, StopGradient);

}  // namespace qy
