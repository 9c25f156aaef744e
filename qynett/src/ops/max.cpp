#include "ops/reduction.h"

namespace qy {

QYTF_REDUCTION_MEMBER(Max, 2);

}  // namespace qy
