#include "ops/unary.h"

namespace qy {

QYTF_UNARY_MEMBER(Floor, 12);

}  // namespace qy
