#include "ops/binary.h"

namespace qy {

QYTF_BINARY_MEMBER(Maximum, 4);

}  // namespace qy
