#include "ops/unary.h"

namespace qy {

QYTF_UNARY_MEMBER(Sigmoid, 1);

}  // namespace qy
