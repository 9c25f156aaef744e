#include "ops/binary.h"

namespace qy {

QYTF_BINARY_MEMBER(LogicalAnd, 2);

}  // namespace qy
