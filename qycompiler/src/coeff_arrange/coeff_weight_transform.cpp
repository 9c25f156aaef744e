#include "coeff_arrange/coeff_weight_transform.h"

#include <cstdint>
#include <cstring>

#include "qycompiler_log.h"

namespace qycompiler {

namespace {

template <typename T>
void transpose_elems(T* dst, const T* src, int64_t rows, int64_t cols) {
  for (int64_t i = 0; i < cols; ++i) {
    for (int64_t j = 0; j < rows; ++j) dst[i * rows + j] = src[j * cols + i];
  }
}

}  // namespace

void fc_weight_transpose(void* dst, const void* src, int rows, int cols, DATA_TYPE_T dtype) {
  switch (dtype) {
    case DTYPE_FP32:
      transpose_elems(static_cast<uint32_t*>(dst), static_cast<const uint32_t*>(src), rows, cols);
      break;
    case DTYPE_FP16:
    case DTYPE_INT16:
    case DTYPE_UINT16:
      transpose_elems(static_cast<uint16_t*>(dst), static_cast<const uint16_t*>(src), rows, cols);
      break;
    case DTYPE_INT8:
    case DTYPE_UINT8:
      transpose_elems(static_cast<uint8_t*>(dst), static_cast<const uint8_t*>(src), rows, cols);
      break;
    default:
      QY_FATAL_NO_TRACE("wrong fc weight data type");
  }
}

}  // namespace qycompiler
