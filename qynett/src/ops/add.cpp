#include "ops/binary.h"

namespace qy {

QYTF_BINARY_MEMBER(Add, 0);

}  // namespace qy
