#include "ops/unary.h"

namespace qy {

QYTF_UNARY_MEMBER(Sin, 13);

}  // namespace qy
