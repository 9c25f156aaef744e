#include "ops/unary.h"

namespace qy {

QYTF_UNARY_MEMBER(Tanh, 0);

}  // namespace qy
