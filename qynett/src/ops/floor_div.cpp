#include "ops/binary.h"

namespace qy {

QYTF_BINARY_MEMBER(FloorDiv, 10009);

}  // namespace qy
