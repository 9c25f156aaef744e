#include "ops/unary.h"

namespace qy {

QYTF_UNARY_MEMBER(Erf, 30);

}  // namespace qy
