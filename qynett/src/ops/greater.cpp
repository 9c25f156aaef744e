#include "ops/binary.h"

namespace qy {

QYTF_BINARY_MEMBER(Greater, 10001);

}  // namespace qy
