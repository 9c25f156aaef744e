#include "ops/reduction.h"

namespace qy {

QYTF_REDUCTION_MEMBER(All, 4);

}  // namespace qy
