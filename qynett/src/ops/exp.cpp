#include "ops/unary.h"

namespace qy {

QYTF_UNARY_MEMBER(Exp, 3);

}  // namespace qy
