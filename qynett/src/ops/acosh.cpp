#include "ops/unary.h"

namespace qy {

QYTF_UNARY_MEMBER(Acosh, 23);

}  // namespace qy
