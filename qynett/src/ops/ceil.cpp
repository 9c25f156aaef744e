#include "ops/unary.h"

namespace qy {

QYTF_UNARY_MEMBER(Ceil, 11);

}  // namespace qy
