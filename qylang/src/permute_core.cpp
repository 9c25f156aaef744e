/*
 * Permutes a tensor's axes in host memory. The tensor form of compute_permute() checks the type
 * and the order's length, then selects an unsigned integer type by element width, since only bits
 * are moved and no value is interpreted. permute_elements() walks the output in memory order and
 * looks up the source of each element.
 */
#include "permute_core.h"

#include <cstring>

#include "fatal.h"

namespace qylang {
namespace {

void check_permutation(const std::vector<int>& order) {
  const int n = static_cast<int>(order.size());
  std::vector<bool> seen(n, false);
  for (int k = 0; k < n; ++k) {
    const int axis = order[k];
    // The range tests come first so that seen is not indexed out of bounds. As n entries in range
    // without a repeat must cover all n axes, no search for missing axes is needed.
    if (axis < 0 || axis >= n || seen[axis]) {
      std::string text;
      for (int i = 0; i < n; ++i) text += (i ? "," : "") + std::to_string(order[i]);
      QYLANG_FATAL("Permute order [%s] is not a permutation of its %d axes\n", text.c_str(), n);
    }
    seen[axis] = true;
  }
}

}  // namespace

template <typename W>
void permute_elements(const W* data_inp, W* data_oup, int64 count, const std::vector<int>& order,
                      const int* input_shape, const int* output_shape) {
  check_permutation(order);
  const int n = static_cast<int>(order.size());
  std::vector<int32_t> in_stride(n, 1);
  std::vector<int32_t> out_stride(n, 1);
  for (int i = n - 2; i >= 0; --i) {
    // Strides are counted in elements, with the last axis at 1. They are stored in 32 bits, so
    // they must fit that range.
    in_stride[i] = static_cast<int32_t>(static_cast<uint32_t>(in_stride[i + 1]) *
                                        static_cast<uint32_t>(input_shape[i + 1]));
    out_stride[i] = static_cast<int32_t>(static_cast<uint32_t>(out_stride[i + 1]) *
                                         static_cast<uint32_t>(output_shape[i + 1]));
  }
  // Splits output index j into coordinates and weighs each by the stride of the input axis it came
  // from. For a 2x3 input with order {1, 0}, in_stride is {3, 1} and out_stride {2, 1}; j = 1
  // gives coordinates (0, 1), so src = 0 * 1 + 1 * 3 = 3. With a count of 0 nothing is divided,
  // even if an empty axis made a stride zero.
  for (int64 j = 0; j < count; ++j) {
    int64 rem = j;
    int64 src = 0;
    for (int k = 0; k < n; ++k) {
      const int64 c = rem / out_stride[k];
      src += c * in_stride[order[k]];
      rem %= out_stride[k];
    }
    data_oup[j] = data_inp[src];
  }
}

// The template body is in this source file, so other files can link only against the widths
// instantiated here.
template void permute_elements<uint8_t>(const uint8_t*, uint8_t*, int64, const std::vector<int>&,
                                        const int*, const int*);
template void permute_elements<uint16_t>(const uint16_t*, uint16_t*, int64, const std::vector<int>&,
                                         const int*, const int*);
template void permute_elements<uint32_t>(const uint32_t*, uint32_t*, int64, const std::vector<int>&,
                                         const int*, const int*);
template void permute_elements<uint64_t>(const uint64_t*, uint64_t*, int64, const std::vector<int>&,
                                         const int*, const int*);

void compute_permute(const Tensor& tensor_i, Tensor& tensor_o, std::vector<int>& order) {
  const int64 count = tensor_i.count();
  const DataType dtype = tensor_i.get_dtype();
  if (dtype > DOUBLE) QYLANG_FATAL_LOG("Unknwon dtype in permute.");
  // The order names every axis of the input once.
  QYLANG_CHECK_EQ(static_cast<int>(order.size()), tensor_i.num_axes());
  const int width = Tensor::get_dtype_size(dtype);
  void* out = tensor_o.get_memdata()->data();
  // The byte count comes from the input, so the output must already be shaped to the same number
  // of elements and have the same element width.
  std::memset(out, 0, static_cast<size_t>(count) * width);
  const void* in = tensor_i.get_memdata()->data();
  const int* in_shape = tensor_i.shape().data();
  const int* out_shape = tensor_o.shape().data();
  switch (width) {
    case 1:
      compute_permute(static_cast<uint8_t*>(const_cast<void*>(in)), static_cast<uint8_t*>(out),
                      count, order, in_shape, out_shape);
      break;
    case 2:
      compute_permute(static_cast<uint16_t*>(const_cast<void*>(in)), static_cast<uint16_t*>(out),
                      count, order, in_shape, out_shape);
      break;
    case 4:
      compute_permute(static_cast<uint32_t*>(const_cast<void*>(in)), static_cast<uint32_t*>(out),
                      count, order, in_shape, out_shape);
      break;
    // Any width other than 1, 2 or 4 is handled as 8 bytes.
    default:
      compute_permute(static_cast<uint64_t*>(const_cast<void*>(in)), static_cast<uint64_t*>(out),
                      count, order, in_shape, out_shape);
      break;
  }
}

}  // namespace qylang
