#include "ops/binary.h"

namespace qy {

QYTF_BINARY_MEMBER(Less, 10003);

}  // namespace qy
