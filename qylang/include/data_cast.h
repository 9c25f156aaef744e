// Host data casts: a tensor's elements read into wide int32, int64 or float
// arrays and written back into the tensor's own element type, with the
// rounding and saturation the reference results depend on. The caller sizes
// the arrays to count() elements.
#ifndef QYLANG_DATA_CAST_H_
#define QYLANG_DATA_CAST_H_

#include "qylang_export.h"
#include "tensor.h"

namespace qylang {

QYLANG_API int32 cast_to_int32(const Tensor& tensor, int index);
QYLANG_API void cast_to_int32(const Tensor& tensor, int32* buffer);
QYLANG_API void cast_to_int64(const Tensor& tensor, int64* buffer);
QYLANG_API void cast_to_fp32(const Tensor& tensor, float* buffer);
QYLANG_API void cast_from_int32(const Tensor& tensor, int64 index, int32 buffer);
QYLANG_API void cast_from_int32(const Tensor& tensor, int32* buffer);
QYLANG_API void cast_from_fp32(const Tensor& tensor, float* buffer);
QYLANG_API void cast_from_int64(const Tensor& tensor, int64* buffer, bool is_saturate);
// A bias read for the 16-bit bias path: INT16 as it is, INT32 clamped to
// the int16 range.
QYLANG_API void bias_cast_to_int16_back_to_int32(const Tensor& tensor, int32* result);

// Element i of a host buffer: a FLOAT32, FLOAT16 or BF16 element widened
// exactly to float; an integer element widened by its own signedness; an
// integer (already in range, or wrapped) stored in the low bytes of dtype.
float read_float_element(DataType dtype, const void* data, int64 i);
QYLANG_API int64 read_integer_element(DataType dtype, const void* data, int64 i);
QYLANG_API void write_integer_element(DataType dtype, void* data, int64 i, int64 v);

}  // namespace qylang

#endif  // QYLANG_DATA_CAST_H_
