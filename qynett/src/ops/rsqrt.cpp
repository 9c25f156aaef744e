#include "ops/unary.h"

namespace qy {

QYTF_UNARY_MEMBER(Rsqrt, 7);

}  // namespace qy
