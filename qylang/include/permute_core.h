// Host transpose by an axis order: output axis k runs over input axis
// order[k]. The work only moves elements, so there is one copy of the loop
// per element width.
#ifndef QYLANG_PERMUTE_CORE_H_
#define QYLANG_PERMUTE_CORE_H_

#include <cstdint>
#include <vector>

#include "qylang_export.h"
#include "tensor.h"

namespace qylang {

// Width-specific loops behind the typed form (1, 2, 4 and 8 bytes).
template <typename W>
QYLANG_API void permute_elements(const W* data_inp, W* data_oup, int64 count,
                                 const std::vector<int>& order, const int* input_shape,
                                 const int* output_shape);

// The typed form over raw arrays; order must be a permutation of its
// indices (fatal otherwise). Any element type of 1, 2, 4 or 8 bytes.
template <typename T>
QYLANG_API void compute_permute(T* data_inp, T* data_oup, int64 count, std::vector<int>& order,
                                const int* input_shape, const int* output_shape) {
  static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8,
                "elements of 1, 2, 4 or 8 bytes");
  using W = typename std::conditional<
      sizeof(T) == 1, uint8_t,
      typename std::conditional<
          sizeof(T) == 2, uint16_t,
          typename std::conditional<sizeof(T) == 4, uint32_t, uint64_t>::type>::type>::type;
  permute_elements<W>(reinterpret_cast<const W*>(data_inp), reinterpret_cast<W*>(data_oup), count,
                      order, input_shape, output_shape);
}

// Transposes the host data of tensor_i into tensor_o, which already has the
// permuted shape.
QYLANG_API void compute_permute(const Tensor& tensor_i, Tensor& tensor_o, std::vector<int>& order);

}  // namespace qylang

#endif  // QYLANG_PERMUTE_CORE_H_
