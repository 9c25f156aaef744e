#include "ops/control_flow.h"

namespace qy {

// Always forwards its default, input 0, as the pass-through base does.
class PlaceholderWithDefault : public ControlFlow {
 public:
  using ControlFlow::ControlFlow;
};

QYTF_REGISTER(PlaceholderWithDefault, PlaceholderWithDefault);

}  // namespace qy
