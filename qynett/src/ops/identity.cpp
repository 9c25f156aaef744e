/*
 * Registers Identity as a ControlFlow that adds just the inherited constructors.
 */
#include "ops/control_flow.h"

namespace qy {

class Identity : public ControlFlow {
 public:
  using ControlFlow::ControlFlow;
};

QYTF_REGISTER(Identity, Identity);

}  // namespace qy
