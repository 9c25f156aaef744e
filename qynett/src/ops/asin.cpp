#include "ops/unary.h"

namespace qy {

QYTF_UNARY_MEMBER(Asin, 20);

}  // namespace qy
