#include "ops/binary.h"

namespace qy {

QYTF_BINARY_MEMBER(AddV2, 0);

}  // namespace qy
