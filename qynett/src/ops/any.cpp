#include "ops/reduction.h"

namespace qy {

// The maximum of the 0/1 values: a sum would give 2 for two true inputs.
QYTF_REDUCTION_MEMBER(Any, 2);

}  // namespace qy
