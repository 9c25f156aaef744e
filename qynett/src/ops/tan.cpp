#include "ops/unary.h"

namespace qy {

QYTF_UNARY_MEMBER(Tan, 27);

}  // namespace qy
