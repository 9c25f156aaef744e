// A scalar converted by value to an element type, for the builders that
// write one scalar into every element.
#ifndef QYLANG_SRC_SCALAR_BITS_H_
#define QYLANG_SRC_SCALAR_BITS_H_

#include <cstdint>

#include "tensor.h"

namespace qylang {

// The scalar's value converted to dtype (floats rounded to the type,
// integers truncated toward zero and saturated), as the element's bit
// pattern in the low bytes. DOUBLE and UNKNOW_TYPE are not element types.
uint32_t scalar_bits_as(const Scalar& scalar, DataType dtype);

}  // namespace qylang

#endif  // QYLANG_SRC_SCALAR_BITS_H_
