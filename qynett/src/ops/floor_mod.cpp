#include "ops/binary.h"

namespace qy {

QYTF_BINARY_MEMBER(FloorMod, 10008);

}  // namespace qy
