#include "ops/unary.h"

namespace qy {

QYTF_UNARY_MEMBER(Square, kActiveSquare);

}  // namespace qy
