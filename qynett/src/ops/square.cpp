#include "ops/unary.h"

namespace qy {

QYTF_UNARY_MEMBER(Square, 6);

}  // namespace qy
