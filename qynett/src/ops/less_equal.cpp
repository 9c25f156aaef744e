#include "ops/binary.h"

namespace qy {

QYTF_BINARY_MEMBER(LessEqual, 10004);

}  // namespace qy
