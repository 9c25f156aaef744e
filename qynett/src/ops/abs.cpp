#include "ops/unary.h"

namespace qy {

QYTF_UNARY_MEMBER(Abs, 8);

}  // namespace qy
