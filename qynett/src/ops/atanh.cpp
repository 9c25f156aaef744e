#include "ops/unary.h"

namespace qy {

QYTF_UNARY_MEMBER(Atanh, 24);

}  // namespace qy
