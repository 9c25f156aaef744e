#include "ops/unary.h"

namespace qy {

QYTF_UNARY_MEMBER(IsFinite, 15);

}  // namespace qy
