#include "ops/reduction.h"

namespace qy {

QYTF_REDUCTION_MEMBER(Prod, 4);

}  // namespace qy
