#include "ops/unary.h"

namespace qy {

QYTF_UNARY_MEMBER(Cosh, 26);

}  // namespace qy
