#include "ops/unary.h"

namespace qy {

QYTF_UNARY_MEMBER(Sqrt, 5);

}  // namespace qy
