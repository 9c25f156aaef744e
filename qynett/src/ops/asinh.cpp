#include "ops/unary.h"

namespace qy {

QYTF_UNARY_MEMBER(Asinh, 22);

}  // namespace qy
