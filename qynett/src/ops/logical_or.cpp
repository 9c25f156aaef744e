#include "ops/binary.h"

namespace qy {

QYTF_BINARY_MEMBER(LogicalOr, 4);

}  // namespace qy
