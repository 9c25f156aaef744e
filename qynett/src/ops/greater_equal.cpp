#include "ops/binary.h"

namespace qy {

QYTF_BINARY_MEMBER(GreaterEqual, 10002);

}  // namespace qy
