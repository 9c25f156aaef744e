#include "ops/binary.h"

namespace qy {

QYTF_BINARY_MEMBER(Sub, 1);

}  // namespace qy
