#include "ops/unary.h"

namespace qy {

QYTF_UNARY_MEMBER(Sign, 28);

}  // namespace qy
