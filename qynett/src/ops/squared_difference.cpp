#include "ops/binary.h"

namespace qy {

QYTF_BINARY_MEMBER(SquaredDifference, 10007);

}  // namespace qy
