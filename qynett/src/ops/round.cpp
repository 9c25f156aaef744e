#include "ops/unary.h"

namespace qy {

QYTF_UNARY_MEMBER(Round, 10);

}  // namespace qy
