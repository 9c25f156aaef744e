#include "ops/unary.h"

namespace qy {

QYTF_UNARY_MEMBER(Elu, 4);

}  // namespace qy
