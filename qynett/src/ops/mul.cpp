#include "ops/binary.h"

namespace qy {

QYTF_BINARY_MEMBER(Mul, 2);

}  // namespace qy
