#include "ops/unary.h"

namespace qy {

QYTF_UNARY_MEMBER(Sinh, 25);

}  // namespace qy
