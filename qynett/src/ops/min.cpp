#include "ops/reduction.h"

namespace qy {

QYTF_REDUCTION_MEMBER(Min, 3);

}  // namespace qy
