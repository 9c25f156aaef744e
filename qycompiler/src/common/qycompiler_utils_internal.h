// Private helpers shared by the units of the common utilities.
#ifndef QYCOMPILER_UTILS_INTERNAL_H_
#define QYCOMPILER_UTILS_INTERNAL_H_

#include <cstdint>

#include "qycompiler_log.h"
#include "qycompiler_utils.h"

namespace qycompiler {
namespace detail {

// Element count of a shape; 0 when an entry is 0. Dimension counts and
// entries come from model data, so they are checked before any indexing.
inline int64_t shape_count(const int* shape, int dims) {
  QY_ASSERT(dims >= 0 && dims <= MAX_SHAPE_DIMS, "dims:%d should be in [0, MAX_SHAPE_DIMS:8]",
            dims);
  int64_t n = 1;
  for (int i = 0; i < dims; ++i) {
    QY_ASSERT(shape[i] >= 0, "shape[%d]:%d should not be negative", i, shape[i]);
    n *= shape[i];
  }
  return n;
}

// Row-major strides of a shape.
inline void shape_strides(const int* shape, int dims, int64_t* strides) {
  int64_t s = 1;
  for (int i = dims - 1; i >= 0; --i) {
    strides[i] = s;
    s *= shape[i];
  }
}

inline int64_t linear_offset(const int* index, const int64_t* strides, int dims) {
  int64_t off = 0;
  for (int i = 0; i < dims; ++i) off += index[i] * strides[i];
  return off;
}

// A negative axis counts from the end; the result must name a dimension.
inline int wrap_axis(int axis, int dims) {
  int a = axis < 0 ? axis + dims : axis;
  QY_ASSERT(a >= 0 && a < dims, "axis:%d is out of range for dims:%d", axis, dims);
  return a;
}

// Start and element count of one dense strided-slice dimension of size s,
// shared by the shape inference and the host slice so that both agree.
// Negative indices count from the end; the range is clamped to the
// dimension, so the count is never negative and every read stays inside.
int slice_dim_range(int dim_index, int s, int begin, int end, int step, bool begin_masked,
                    bool end_masked, bool shrink, int* start);

}  // namespace detail
}  // namespace qycompiler

#endif  // QYCOMPILER_UTILS_INTERNAL_H_
