#include "ops/unary.h"

namespace qy {

QYTF_UNARY_MEMBER(Acos, 21);

}  // namespace qy
