#include "ops/unary.h"

namespace qy {

QYTF_UNARY_MEMBER(Cos, 14);

}  // namespace qy
