// Host data operations on compile-time data: transpose, tile, reverse,
// broadcast, reduce, strided slice, concat, split and batch de-interleaving.
// Reference computations over small arrays: index arithmetic per element.
#include <cmath>
#include <cstring>
#include <type_traits>

#include "qycompiler_core.h"
#include "qycompiler_utils.h"
#include "qycompiler_utils_internal.h"

namespace qycompiler {

using detail::linear_offset;
using detail::shape_count;
using detail::shape_strides;
using detail::wrap_axis;

template <typename T>
void transpose_data(const T* src, const int* shape, int dims, const int* order, T* dst) {
  int64_t count = shape_count(shape, dims);
  int axis_of[MAX_SHAPE_DIMS];
  int out_shape[MAX_SHAPE_DIMS];
  bool used[MAX_SHAPE_DIMS] = {false};
  for (int i = 0; i < dims; ++i) {
    axis_of[i] = wrap_axis(order[i], dims);
    QY_ASSERT(!used[axis_of[i]], "transpose order repeats axis %d", axis_of[i]);
    used[axis_of[i]] = true;
    out_shape[i] = shape[axis_of[i]];
  }
  if (count == 0) return;
  int64_t out_strides[MAX_SHAPE_DIMS];
  shape_strides(out_shape, dims, out_strides);
  int c[MAX_SHAPE_DIMS] = {0};
  int64_t in_pos = 0;
  do {
    int64_t out_pos = 0;
    for (int i = 0; i < dims; ++i) out_pos += c[axis_of[i]] * out_strides[i];
    dst[out_pos] = src[in_pos++];
  } while (increase_indice(c, shape, dims));
}

void transpose_data_ex(const void* src, const int* shape, int dims, const int* order, void* dst,
                       DATA_TYPE_T dtype) {
  int len = get_type_len(dtype);
  switch (len) {
    case 4:
      transpose_data<float>(static_cast<const float*>(src), shape, dims, order,
                            static_cast<float*>(dst));
      break;
    case 2:
      transpose_data<short>(static_cast<const short*>(src), shape, dims, order,
                            static_cast<short*>(dst));
      break;
    case 1:
      transpose_data<char>(static_cast<const char*>(src), shape, dims, order,
                           static_cast<char*>(dst));
      break;
    default:
      QY_ASSERT(0, "Wrong data type len:%d should be 4 or 2 or 1", len);
  }
}

template <typename T>
void tile_data(const T* src, const int* shape, int dims, const int* repeats, bool elementwise,
               T* dst) {
  int64_t count = shape_count(shape, dims);
  int out_shape[MAX_SHAPE_DIMS];
  for (int i = 0; i < dims; ++i) {
    QY_ASSERT(repeats[i] >= 0, "repeat[%d]:%d should not be negative", i, repeats[i]);
    out_shape[i] = shape[i] * repeats[i];
  }
  if (count == 0 || shape_count(out_shape, dims) == 0) return;
  int64_t strides[MAX_SHAPE_DIMS];
  shape_strides(shape, dims, strides);
  int o[MAX_SHAPE_DIMS] = {0};
  int64_t out_pos = 0;
  do {
    int64_t in_pos = 0;
    for (int i = 0; i < dims; ++i) {
      int c = elementwise ? o[i] / repeats[i] : o[i] % shape[i];
      in_pos += c * strides[i];
    }
    dst[out_pos++] = src[in_pos];
  } while (increase_indice(o, out_shape, dims));
}

template <typename T>
void reverse_data(const T* src, const int* shape, int dims, int axis, T* dst) {
  int64_t count = shape_count(shape, dims);
  axis = wrap_axis(axis, dims);
  if (count == 0) return;
  int64_t strides[MAX_SHAPE_DIMS];
  shape_strides(shape, dims, strides);
  int c[MAX_SHAPE_DIMS] = {0};
  int64_t in_pos = 0;
  do {
    int64_t out_pos = in_pos + (shape[axis] - 2 * c[axis] - 1) * strides[axis];
    dst[out_pos] = src[in_pos++];
  } while (increase_indice(c, shape, dims));
}

namespace {

// Comparison results of the integer broadcast become float bit patterns.
template <typename T>
void logical_to_float_bits(T*, int64_t) {}

template <>
void logical_to_float_bits<int>(int* out, int64_t count) {
  for (int64_t i = 0; i < count; ++i) {
    float f = out[i] != 0 ? 1.0f : 0.0f;
    memcpy(&out[i], &f, sizeof(f));
  }
}

}  // namespace

template <typename T>
int broadcast_data(const T* a, const int* a_shape, int a_dims, const T* b, const int* b_shape,
                   int b_dims, int binary_op, T* out, int* out_shape) {
  int n = a_dims > b_dims ? a_dims : b_dims;
  QY_ASSERT(a_dims >= 0 && b_dims >= 0 && n <= MAX_SHAPE_DIMS,
            "a_dims:%d, b_dims:%d should be in [0, MAX_SHAPE_DIMS:8]", a_dims, b_dims);
  int sa[MAX_SHAPE_DIMS], sb[MAX_SHAPE_DIMS];
  for (int i = 0; i < n; ++i) {
    int ia = i - (n - a_dims), ib = i - (n - b_dims);
    sa[i] = ia >= 0 ? a_shape[ia] : 1;
    sb[i] = ib >= 0 ? b_shape[ib] : 1;
    // A size-1 side takes the other's size, so an empty operand stays empty.
    out_shape[i] = sa[i] == 1 ? sb[i] : (sb[i] == 1 ? sa[i] : (sa[i] > sb[i] ? sa[i] : sb[i]));
  }
  if (out == nullptr) return n;
  for (int i = 0; i < n; ++i) {
    // Reading the operands is only safe for compatible shapes.
    QY_ASSERT(sa[i] == sb[i] || sa[i] == 1 || sb[i] == 1,
              "broadcast dim %d: sizes %d and %d are incompatible", i, sa[i], sb[i]);
  }
  int64_t count = shape_count(out_shape, n);
  shape_count(sa, n);
  shape_count(sb, n);
  if (count == 0) return n;
  int64_t stra[MAX_SHAPE_DIMS], strb[MAX_SHAPE_DIMS];
  shape_strides(sa, n, stra);
  shape_strides(sb, n, strb);
  int o[MAX_SHAPE_DIMS] = {0};
  int64_t out_pos = 0;
  do {
    int64_t pa = 0, pb = 0;
    for (int i = 0; i < n; ++i) {
      if (sa[i] != 1) pa += o[i] * stra[i];
      if (sb[i] != 1) pb += o[i] * strb[i];
    }
    out[out_pos++] = shape_binary_func<T>(a[pa], b[pb], binary_op);
  } while (increase_indice(o, out_shape, n));
  if (is_logical_binary_op(binary_op)) logical_to_float_bits(out, count);
  return n;
}

namespace {

// Integer sums and products wrap in two's complement (numpy's int32 sum
// and product); floats add and multiply as floats.
template <typename U>
inline U wrapping_add(U a, U b) {
  if constexpr (std::is_integral<U>::value) {
    using W = typename std::make_unsigned<U>::type;
    return static_cast<U>(static_cast<W>(static_cast<W>(a) + static_cast<W>(b)));
  } else {
    return a + b;
  }
}
template <typename U>
inline U wrapping_mul(U a, U b) {
  if constexpr (std::is_integral<U>::value) {
    // Promoted to unsigned int at least, so a narrow type cannot overflow int.
    using W = decltype(static_cast<typename std::make_unsigned<U>::type>(0) + 0u);
    return static_cast<U>(static_cast<W>(static_cast<W>(a) * static_cast<W>(b)));
  } else {
    return a * b;
  }
}

template <typename U>
inline U reduce_combine(U o, U v, int method) {
  switch (method) {
    case REDUCE_MEAN:
    case REDUCE_SUM:
      return wrapping_add(o, v);
    case REDUCE_MAX:
      return o < v ? v : o;
    case REDUCE_MIN:
      return v < o ? v : o;
    case REDUCE_PROD:
      return wrapping_mul(v, o);
    case REDUCE_ALL:
      return (o != U(0) && v != U(0)) ? U(1) : U(0);
    case REDUCE_ANY:
      return (o != U(0) || v != U(0)) ? U(1) : U(0);
    case REDUCE_L2:
      return wrapping_add(o, wrapping_mul(v, v));
    default:
      QY_FATAL_NO_TRACE("invalid reduce_method=%d", method);
  }
}

}  // namespace

template <typename T, typename U>
int reduce_data(const T* src, const int* shape, int dims, const int* axes, int axis_num,
                int reduce_method, int keep_dims, U* out, int* out_shape) {
  QY_ASSERT(out != nullptr);
  int64_t count = shape_count(shape, dims);
  bool reduced[MAX_SHAPE_DIMS] = {false};
  for (int i = 0; i < axis_num; ++i) reduced[wrap_axis(axes[i], dims)] = true;
  if (axis_num <= 0) {
    for (int i = 0; i < dims; ++i) reduced[i] = true;
  }
  int kept_shape[MAX_SHAPE_DIMS];
  int64_t divisor = 1;
  int64_t out_count = 1;
  for (int i = 0; i < dims; ++i) {
    kept_shape[i] = reduced[i] ? 1 : shape[i];
    if (reduced[i]) {
      divisor *= shape[i];
    } else {
      out_count *= shape[i];
    }
  }
  // An empty reduced dimension leaves its outputs without any element.
  QY_ASSERT(count > 0 || out_count == 0, "cannot reduce over an empty dimension");
  if (count > 0) {
    int64_t out_strides[MAX_SHAPE_DIMS];
    shape_strides(kept_shape, dims, out_strides);
    int c[MAX_SHAPE_DIMS] = {0};
    int64_t in_pos = 0;
    do {
      U v = src != nullptr ? static_cast<U>(src[in_pos]) : U(1);
      ++in_pos;
      int64_t out_pos = 0;
      bool first = true;
      for (int i = 0; i < dims; ++i) {
        if (reduced[i]) {
          first = first && c[i] == 0;
        } else {
          out_pos += c[i] * out_strides[i];
        }
      }
      if (first) {
        out[out_pos] = reduce_method == REDUCE_L2 ? wrapping_mul(v, v) : v;
      } else {
        out[out_pos] = reduce_combine<U>(out[out_pos], v, reduce_method);
      }
    } while (increase_indice(c, shape, dims));
    if (reduce_method == REDUCE_MEAN) {
      for (int64_t i = 0; i < out_count; ++i) out[i] = static_cast<U>(out[i] / divisor);
    } else if (reduce_method == REDUCE_L2) {
      for (int64_t i = 0; i < out_count; ++i) {
        out[i] = static_cast<U>(sqrt(static_cast<double>(out[i])));
      }
    }
  }
  if (keep_dims) {
    for (int i = 0; i < dims; ++i) out_shape[i] = kept_shape[i];
    return dims;
  }
  int n = 0;
  for (int i = 0; i < dims; ++i) {
    if (!reduced[i]) out_shape[n++] = shape[i];
  }
  return n;
}

template <typename T>
int slice_data(const T* src, const int* shape, int dims, const int* begin, const int* stride,
               const int* end, int spec_len, int begin_mask, int end_mask, int shrink_axis_mask,
               int new_axis_mask, int ellipsis_mask, T* out, int* out_shape) {
  int dshape[MAX_SHAPE_DIMS], db[MAX_SHAPE_DIMS], de[MAX_SHAPE_DIMS], ds[MAX_SHAPE_DIMS];
  int ddims = 0, bm = 0, em = 0, sm = 0;
  stride_slice_dense_spec(shape, dims, begin, end, stride, spec_len, begin_mask, end_mask,
                          ellipsis_mask, new_axis_mask, shrink_axis_mask, dshape, &ddims, db, de,
                          ds, &bm, &em, &sm);
  int start[MAX_SHAPE_DIMS], size[MAX_SHAPE_DIMS];
  for (int i = ddims - 1; i >= 0; --i) {
    size[i] = detail::slice_dim_range(i, dshape[i], db[i], de[i], ds[i], (bm >> i) & 1,
                                      (em >> i) & 1, (sm >> i) & 1, &start[i]);
  }
  if (src != nullptr && out != nullptr && shape_count(size, ddims) > 0) {
    int64_t strides[MAX_SHAPE_DIMS];
    shape_strides(dshape, ddims, strides);
    int j[MAX_SHAPE_DIMS] = {0};
    int64_t out_pos = 0;
    do {
      int64_t in_pos = 0;
      for (int i = 0; i < ddims; ++i) {
        in_pos += static_cast<int64_t>(j[i] * ds[i] + start[i]) * strides[i];
      }
      out[out_pos++] = src[in_pos];
    } while (increase_indice(j, size, ddims));
  }
  if (out_shape == nullptr) return 0;
  int n = 0;
  for (int i = 0; i < ddims; ++i) {
    if (!(((sm >> i) & 1) && size[i] == 1)) out_shape[n++] = size[i];
  }
  return n;
}

template <typename T>
int concat_data(const T* const* inputs, const int* const* shapes, const int* dims, int input_num,
                int axis, T* out, int* out_shape) {
  QY_ASSERT(input_num >= 1, "input_num:%d should be at least 1", input_num);
  const int n = dims[0];
  shape_count(shapes[0], n);
  axis = wrap_axis(axis, n);
  for (int d = 0; d < n; ++d) out_shape[d] = shapes[0][d];
  for (int k = 1; k < input_num; ++k) out_shape[axis] += shapes[k][axis];
  if (out == nullptr) return n;
  for (int k = 0; k < input_num; ++k) {
    // Copying is only safe when the inputs agree off the axis.
    QY_ASSERT(dims[k] == n, "concat input %d has dims:%d, expected %d", k, dims[k], n);
    for (int d = 0; d < n; ++d) {
      QY_ASSERT(d == axis || shapes[k][d] == out_shape[d],
                "concat input %d: shape[%d]:%d differs from %d", k, d, shapes[k][d], out_shape[d]);
    }
  }
  if (shape_count(out_shape, n) == 0) return n;
  int64_t out_strides[MAX_SHAPE_DIMS];
  shape_strides(out_shape, n, out_strides);
  int offset = 0;
  for (int k = 0; k < input_num; ++k) {
    const int* s = shapes[k];
    if (s[axis] == 0) continue;
    int c[MAX_SHAPE_DIMS] = {0};
    int64_t in_pos = 0;
    do {
      int64_t out_pos = linear_offset(c, out_strides, n) + offset * out_strides[axis];
      out[out_pos] = inputs[k][in_pos++];
    } while (increase_indice(c, s, n));
    offset += s[axis];
  }
  return n;
}

template <typename T>
void split_data(const T* src, const int* shape, int dims, int axis, const int* sizes, int part_num,
                T* const* outputs) {
  shape_count(shape, dims);
  axis = wrap_axis(axis, dims);
  int split_len = 0;
  for (int k = 0; k < part_num; ++k) {
    QY_ASSERT(sizes[k] >= 0, "split size[%d]:%d should not be negative", k, sizes[k]);
    split_len += sizes[k];
  }
  QY_ASSERT(split_len == shape[axis], "split_len:%d, in_shape[axis]:%d, axis:%d", split_len,
            shape[axis], axis);
  if (shape_count(shape, dims) == 0) return;
  int64_t in_strides[MAX_SHAPE_DIMS];
  shape_strides(shape, dims, in_strides);
  int offset = 0;
  for (int k = 0; k < part_num; ++k) {
    if (sizes[k] == 0) continue;
    int part_shape[MAX_SHAPE_DIMS];
    for (int d = 0; d < dims; ++d) part_shape[d] = shape[d];
    part_shape[axis] = sizes[k];
    int c[MAX_SHAPE_DIMS] = {0};
    int64_t out_pos = 0;
    do {
      int64_t in_pos = linear_offset(c, in_strides, dims) + offset * in_strides[axis];
      outputs[k][out_pos++] = src[in_pos];
    } while (increase_indice(c, part_shape, dims));
    offset += sizes[k];
  }
}

namespace {

// Batch item i of an interleaved layout sits in group i / G at lane i % G.
template <typename T, int G>
void convert_interleaved_to_1N(const T* src, int n, int m, T* dst) {
  for (int64_t i = 0; i < n; ++i) {
    for (int64_t j = 0; j < m; ++j) {
      dst[i * m + j] = src[(j + m * (i / G)) * G + i % G];
    }
  }
}

}  // namespace

void convert_4N_to_1N(const unsigned char* src, int n, int m, unsigned char* dst) {
  convert_interleaved_to_1N<unsigned char, 4>(src, n, m, dst);
}

void convert_2N_to_1N(const short* src, int n, int m, short* dst) {
  convert_interleaved_to_1N<short, 2>(src, n, m, dst);
}

#define QY_INSTANTIATE_TRANSPOSE(T) \
  template void transpose_data<T>(const T*, const int*, int, const int*, T*);
#define QY_INSTANTIATE_TILE(T) \
  template void tile_data<T>(const T*, const int*, int, const int*, bool, T*);
#define QY_INSTANTIATE_REVERSE(T) template void reverse_data<T>(const T*, const int*, int, int, T*);
#define QY_INSTANTIATE_VALUE_OPS(T)                                                                \
  template int broadcast_data<T>(const T*, const int*, int, const T*, const int*, int, int, T*,    \
                                 int*);                                                            \
  template int reduce_data<T, T>(const T*, const int*, int, const int*, int, int, int, T*, int*);  \
  template int slice_data<T>(const T*, const int*, int, const int*, const int*, const int*, int,   \
                             int, int, int, int, int, T*, int*);                                   \
  template int concat_data<T>(const T* const*, const int* const*, const int*, int, int, T*, int*); \
  template void split_data<T>(const T*, const int*, int, int, const int*, int, T* const*);

QY_INSTANTIATE_TRANSPOSE(float)
QY_INSTANTIATE_TRANSPOSE(int)
QY_INSTANTIATE_TRANSPOSE(short)
QY_INSTANTIATE_TRANSPOSE(char)
QY_INSTANTIATE_TILE(float)
QY_INSTANTIATE_TILE(int)
QY_INSTANTIATE_TILE(short)
QY_INSTANTIATE_TILE(signed char)
QY_INSTANTIATE_REVERSE(float)
QY_INSTANTIATE_REVERSE(int)
QY_INSTANTIATE_VALUE_OPS(int)
QY_INSTANTIATE_VALUE_OPS(float)

template <typename T>
void select_data(const T* cond, int n, const T* s0, bool s0_scalar, const T* s1, bool s1_scalar,
                 T* out) {
  for (int i = 0; i < n; ++i) {
    out[i] = cond[i] != 0 ? s0[s0_scalar ? 0 : i] : s1[s1_scalar ? 0 : i];
  }
}
template void select_data<int>(const int*, int, const int*, bool, const int*, bool, int*);

}  // namespace qycompiler
