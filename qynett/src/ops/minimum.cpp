#include "ops/binary.h"

namespace qy {

QYTF_BINARY_MEMBER(Minimum, 10000);

}  // namespace qy
