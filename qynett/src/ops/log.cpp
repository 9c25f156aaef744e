#include "ops/unary.h"

namespace qy {

QYTF_UNARY_MEMBER(Log, 9);

}  // namespace qy
