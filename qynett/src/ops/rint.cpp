#include "ops/unary.h"

namespace qy {

QYTF_UNARY_MEMBER(Rint, 10);

}  // namespace qy
