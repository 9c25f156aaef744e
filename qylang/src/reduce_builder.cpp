/*
 * Reduces a tensor over a list of axes by mean, sum, maximum, minimum, product, all, any or L2
 * norm. pre_build rejects what the later steps cannot handle, reshape derives the output shape,
 * and compute picks an element type and a start value for the templated compute. That one walks
 * the input once, folds each element into its output position and finishes with a pass over the
 * outputs. Float types are reduced as they are, the rest through int32 copies. build_for_npu hands
 * the same parameters to the chip compiler instead.
 */
#include "reduce_builder.h"

#include <cmath>
#include <limits>

#include "data_cast.h"
#include "data_info.h"
#include "half_types.h"
#include "ops_elementwise.h"
#include "qycompiler_if_unified_datatype.h"

namespace qylang {

ReduceBuilder::ReduceBuilder(const std::vector<const Tensor*>& inputs,
                             std::vector<Tensor*>& outputs, ReduceParam reduce_param)
    : IRBuilder(inputs, outputs), reduce_param_(reduce_param) {}

void ReduceBuilder::pre_build() {
  QYLANG_CHECK_EQ(static_cast<int>(inputs_.size()), 1);
  QYLANG_CHECK_EQ(static_cast<int>(outputs_.size()), 1);
  const Tensor& in = *inputs_[0];
  // The int32 path would round bf16 values to integers.
  if (in.get_dtype() == BF16) QYLANG_FATAL("reduce: BF16 input has no reference\n");
  // A float input is reduced and written in its own type.
  const DataType out_type = outputs_[0]->get_dtype();
  const bool float_in = in.get_dtype() == FLOAT32 || in.get_dtype() == FLOAT16;
  // compute writes the output through a pointer of the input's float type, so a different output
  // type would be filled with the wrong bit patterns.
  if (float_in && out_type != in.get_dtype()) {
    QYLANG_REFUSE_DTYPES("reduce", std::string("input ") + dtype_name(in.get_dtype()) +
                                       " with output " + dtype_name(out_type));
  }
  const int n = reduce_param_.axis_num;
  if (n < 0 || n > 8) QYLANG_FATAL("reduce: %d axes listed; the list holds 0 to 8\n", n);
  for (int i = 0; i < n; ++i) {
    const int a = reduce_param_.axis_list[i];
    if (a < 0 || a >= in.num_axes()) {
      QYLANG_FATAL("reduce: axis %d is outside the input's %d axes\n", a, in.num_axes());
    }
    for (int j = 0; j < i; ++j) {
      // A repeated axis would enter the element count twice and make the mean too small.
      if (reduce_param_.axis_list[j] == a) QYLANG_FATAL("reduce: axis %d is listed twice\n", a);
    }
  }
  for (int i = 0; i < in.num_axes(); ++i) {
    // The walk in compute reads an element before it asks for the next index, so an empty input
    // would be read out of bounds.
    if (in.shape()[i] == 0) QYLANG_FATAL("reduce: axis %d of the input has size 0\n", i);
  }
  // compute treats a method without a case of its own as a product, so an unknown value has to
  // stop here.
  if (reduce_param_.method < REDUCE_MEAN || reduce_param_.method > REDUCE_L2) {
    QYLANG_FATAL("reduce: unknown method %d\n", static_cast<int>(reduce_param_.method));
  }
}

namespace {

bool listed(int axis, const int* list, int count) {
  for (int i = 0; i < count; ++i) {
    if (list[i] == axis) return true;
  }
  return false;
}

}  // namespace

// Shape {2, 3, 4} reduced over axis 1 becomes {2, 1, 4} with keep_dims and {2, 4} without. With no
// axes listed the shape stays as it is.
void ReduceBuilder::reshape() {
  const std::vector<int>& in = inputs_[0]->shape();
  std::vector<int> out;
  for (int i = 0; i < static_cast<int>(in.size()); ++i) {
    if (!listed(i, reduce_param_.axis_list, reduce_param_.axis_num)) {
      out.push_back(in[i]);
    } else if (reduce_param_.keep_dims) {
      out.push_back(1);
    }
  }
  outputs_[0]->reshape(out);
}

// Row-major offset that leaves out the listed axes; a null list leaves out none. For shape {2, 3,
// 4} and index {1, 2, 3} the full offset is 23, and without axis 1 it is 1 * 4 + 3 = 7. Kept axes
// of extent 1 would not change it, so keep_dims plays no part.
int64 ReduceBuilder::tensor_offset(const std::vector<int>& shape, const std::vector<int>& index,
                                   int count, const int* list) {
  int64 offset = 0;
  for (int i = 0; i < static_cast<int>(shape.size()); ++i) {
    if (list != nullptr && listed(i, list, count)) continue;
    offset = offset * shape[i] + index[i];
  }
  return offset;
}

// Counts like an odometer with the last axis fastest. After the last position the index is back at
// all zeros and the result is false; an empty shape gives false at once, so a scalar is visited
// once.
bool ReduceBuilder::next_input_index(const std::vector<int>& shape, std::vector<int>& index) {
  for (int i = static_cast<int>(shape.size()) - 1; i >= 0; --i) {
    if (index[i] + 1 < shape[i]) {
      ++index[i];
      return true;
    }
    index[i] = 0;
  }
  return false;
}

namespace {

// The conversion to float turns no non-zero int into 0, and NaN counts as non-zero.
template <typename T>
bool nonzero(T v) {
  return static_cast<float>(v) != 0.0f;
}

template <typename T>
T square_root(T v) {
  return T(std::sqrt(static_cast<float>(v)));
}
// The sum of squares wraps at 32 bits: its bits are read as the unsigned sum,
// which it is modulo 2^32 (a negative int has no square root to convert).
template <>
int square_root<int>(int v) {
  return static_cast<int>(std::sqrt(static_cast<double>(static_cast<uint32_t>(v))));
}

template <typename T>
T wrapping_add(T a, T b) {
  return a + b;
}
// Signed overflow is undefined in C++, so int sums go through unsigned arithmetic and wrap; the
// float types use the general template.
template <>
int wrapping_add<int>(int a, int b) {
  return static_cast<int>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
template <typename T>
T wrapping_mul(T a, T b) {
  return a * b;
}
template <>
int wrapping_mul<int>(int a, int b) {
  return static_cast<int>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

}  // namespace

// init_value has to be neutral for the method, since every output starts from it. The logical
// methods ignore it and count in separate arrays.
template <typename T>
void ReduceBuilder::compute(const Tensor& input, const Tensor& output, const T* in, T* out,
                            T init_value, const int* axis_list, int axis_num,
                            ReduceMethodType method) {
  const int64 out_count = output.count();
  // ALL and ANY count the non-zero elements, L2 sums squares.
  const bool logical = method == REDUCE_ALL || method == REDUCE_ANY;
  for (int64 i = 0; i < out_count; ++i) out[i] = logical ? T(0) : init_value;
  const std::vector<int>& shape = input.shape();
  std::vector<int> index(shape.size(), 0);
  // The counts are int64 whatever T is; an fp16 counter could not get past 2048.
  std::vector<int64> seen(logical ? static_cast<size_t>(out_count) : 0, 0);
  std::vector<int64> hits(seen.size(), 0);
  do {
    const T x = in[tensor_offset(shape, index)];
    const int64 o = tensor_offset(shape, index, axis_num, axis_list);
    T& y = out[o];
    switch (method) {
      case REDUCE_MEAN:
      case REDUCE_SUM:
        y = wrapping_add<T>(y, x);
        break;
      case REDUCE_MAX:
        // A comparison with NaN is false, so maximum and minimum pass over NaN elements.
        if (y < x) y = x;
        break;
      case REDUCE_MIN:
        if (y > x) y = x;
        break;
      case REDUCE_ALL:
      case REDUCE_ANY:
        if (nonzero(x)) ++hits[static_cast<size_t>(o)];
        ++seen[static_cast<size_t>(o)];
        break;
      case REDUCE_L2:
        y = wrapping_add<T>(y, wrapping_mul<T>(x, x));
        break;
      default:
        // Only the product arrives here, given the method check in pre_build.
        y = wrapping_mul<T>(x, y);
        break;
    }
  } while (next_input_index(shape, index));
  // The number of input elements behind each output, which the mean divides by; it stays 1 when no
  // axis is listed.
  int64 n = 1;
  for (int i = 0; i < axis_num; ++i) n *= shape[axis_list[i]];
  for (int64 i = 0; i < out_count; ++i) {
    if (method == REDUCE_MEAN) {
      // For int the quotient is cut towards zero: a sum of 7 over 2 elements gives 3, and -7 gives
      // -3.
      out[i] = T(static_cast<float>(out[i]) / static_cast<float>(n));
    } else if (method == REDUCE_ALL) {
      // ALL holds when every element seen was non-zero, ANY as soon as one was.
      out[i] = hits[static_cast<size_t>(i)] == seen[static_cast<size_t>(i)] ? T(1) : T(0);
    } else if (method == REDUCE_ANY) {
      out[i] = hits[static_cast<size_t>(i)] > 0 ? T(1) : T(0);
    } else if (method == REDUCE_L2) {
      out[i] = square_root(out[i]);
    }
  }
}

void ReduceBuilder::compute() {
  const Tensor& in = *inputs_[0];
  Tensor& out = *outputs_[0];
  const ReduceMethodType m = reduce_param_.method;
  const int* axes = reduce_param_.axis_list;
  const int n = reduce_param_.axis_num;
  const float kMax = std::numeric_limits<float>::max();
  switch (in.get_dtype()) {
    case FLOAT32: {
      // The lowest finite value starts a maximum and the highest a minimum, sums start at 0 and
      // the product at 1.
      const float init = m == REDUCE_MAX                                           ? -kMax
                         : m == REDUCE_MIN                                         ? kMax
                         : (m == REDUCE_MEAN || m == REDUCE_SUM || m == REDUCE_L2) ? 0.0f
                                                                                   : 1.0f;
      compute<float>(in, out, static_cast<const float*>(in.get_memdata()->data()),
                     static_cast<float*>(out.get_memdata()->data()), init, axes, n, m);
      return;
    }
    case FLOAT16: {
      // 65504 is the largest finite half-precision value; the float limits used above would not
      // fit.
      const fp16 init = m == REDUCE_MAX                                           ? fp16(-65504.0f)
                        : m == REDUCE_MIN                                         ? fp16(65504.0f)
                        : (m == REDUCE_MEAN || m == REDUCE_SUM || m == REDUCE_L2) ? fp16(0.0f)
                                                                                  : fp16(1.0f);
      compute<fp16>(in, out, static_cast<const fp16*>(in.get_memdata()->data()),
                    static_cast<fp16*>(out.get_memdata()->data()), init, axes, n, m);
      return;
    }
    default: {
      // Integer inputs are widened to int32, reduced there and converted to the output type at the
      // end, so intermediate sums are not held to the narrow type's range.
      std::vector<int32> x(static_cast<size_t>(in.count()));
      std::vector<int32> y(static_cast<size_t>(out.count()));
      cast_to_int32(in, x.data());
      const int init = m == REDUCE_MAX   ? std::numeric_limits<int>::min()
                       : m == REDUCE_MIN ? std::numeric_limits<int>::max()
                       : (m == REDUCE_MEAN || m == REDUCE_SUM || m == REDUCE_L2) ? 0
                                                                                 : 1;
      compute<int>(in, out, x.data(), y.data(), init, axes, n, m);
      cast_from_int32(out, y.data());
      return;
    }
  }
}

template void ReduceBuilder::compute<float>(const Tensor&, const Tensor&, const float*, float*,
                                            float, const int*, int, ReduceMethodType);
template void ReduceBuilder::compute<fp16>(const Tensor&, const Tensor&, const fp16*, fp16*, fp16,
                                           const int*, int, ReduceMethodType);

void ReduceBuilder::build_for_npu() {
  int axes[8];
  // Unused entries are set to 0 so that no indeterminate value is passed on; axis_num says how
  // many of them count. The check for at most 8 axes in pre_build keeps the list within this
  // array.
  for (int i = 0; i < 8; ++i) axes[i] = i < reduce_param_.axis_num ? reduce_param_.axis_list[i] : 0;
  add_reduce_full_layer_unified(p_qycompiler, reduce_param_.keep_dims ? 1 : 0,
                                reduce_param_.axis_num, axes, reduce_param_.method,
                                describe_tensor(*inputs_[0]), describe_tensor(*outputs_[0]));
}

}  // namespace qylang
