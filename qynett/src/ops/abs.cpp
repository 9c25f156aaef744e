#include "ops/unary.h"

namespace qy {

QYTF_UNARY_MEMBER(Abs, kActiveAbs);

}  // namespace qy
