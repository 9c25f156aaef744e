#include "ops/reduction.h"

namespace qy {

QYTF_REDUCTION_MEMBER(Sum, 1);

}  // namespace qy
