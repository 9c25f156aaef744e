/*
 * Defines Div and RealDiv through the binary macro with the same code, 3.
 */
#include "ops/binary.h"

namespace qy {

QYTF_BINARY_MEMBER(Div, 3);
QYTF_BINARY_MEMBER(RealDiv, 3);

}  // namespace qy
