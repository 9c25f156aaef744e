#include "ops/reduction.h"

namespace qy {

QYTF_REDUCTION_MEMBER(Mean, 0);

}  // namespace qy
