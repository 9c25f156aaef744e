// Global tile and repeat: one axis is one strided copy whose h stride 0 reads
// the same block tile_num times; several axes run one after another,
// alternating between the scratch buffer and the output so that the last
// pass writes the output.
#include <cstdint>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "tpu_kernel.h"

extern "C" {

// type 0 tiles whole blocks from the axis on; a nonzero type repeats each
// slice along the axis tile_num times in a row.
void nodechip_tile_1d(uint64_t input_addr, uint64_t output_addr, const int32_t* input_shape,
                      int32_t input_dims, int32_t tile_axis, int32_t tile_num, int32_t type,
                      data_type_t dtype) {
  QY_CHECK_ALWAYS(0 < input_dims && input_dims <= 8, nullptr);
  for (int i = 0; i < input_dims; ++i) QY_CHECK_ALWAYS(input_shape[i] > 0, nullptr);
  QY_CHECK_ALWAYS(0 <= tile_axis && tile_axis < input_dims, nullptr);
  QY_CHECK_ALWAYS(tile_num > 0, nullptr);
  const int k = type == 0 ? tile_axis : tile_axis + 1;
  int64_t H_ = 1, W_ = 1;
  for (int i = 0; i < k; ++i) H_ *= input_shape[i];
  for (int i = k; i < input_dims; ++i) W_ *= input_shape[i];
  QY_CHECK_ALWAYS(H_ <= (2147483647), nullptr);
  QY_CHECK_ALWAYS(W_ <= (2147483647), nullptr);
  const dim4 shape = {1, static_cast<int>(H_), tile_num, static_cast<int>(W_)};
  const dim4 src_stride = {static_cast<int>(H_ * W_), static_cast<int>(W_), 0, 1};
  tpu_gdma_cpy_S2S(output_addr, input_addr, &shape, nullptr, &src_stride, dtype);
}

void swap(int* a, int* b) {
  const int t = *a;
  *a = *b;
  *b = t;
}

void nodechip_tile(uint64_t input_addr, uint64_t buffer_addr, uint64_t output_addr,
                   const int32_t* input_shape, const int32_t* tile_coeff, int32_t input_dims,
                   int32_t type, data_type_t dtype) {
  QY_CHECK_ALWAYS(0 < input_dims && input_dims <= 8, nullptr);
  int M = 0;
  for (int i = 0; i < input_dims; ++i) {
    QY_CHECK_ALWAYS(input_shape[i] > 0, nullptr);
    QY_CHECK_ALWAYS(tile_coeff[i] > 0, nullptr);
    if (tile_coeff[i] > 1) ++M;
  }
  if (M == 0) {
    nodechip_tile_1d(input_addr, output_addr, input_shape, input_dims, 0, 1, type, dtype);
    return;
  }
  int order[8];
  for (int i = 0; i < input_dims; ++i) order[i] = i;
  for (int i = 0; i < input_dims - 1; ++i)
    for (int j = i + 1; j < input_dims; ++j)
      if (tile_coeff[order[i]] > tile_coeff[order[j]]) swap(&order[i], &order[j]);
  int shape[8];
  for (int i = 0; i < input_dims; ++i) shape[i] = input_shape[i];
  bool to_output = M % 2 == 1;
  uint64_t src = input_addr;
  for (int i = 0; i < input_dims; ++i) {
    const int axis = order[i];
    if (tile_coeff[axis] == 1) continue;
    const uint64_t dst = to_output ? output_addr : buffer_addr;
    nodechip_tile_1d(src, dst, shape, input_dims, axis, tile_coeff[axis], type, dtype);
    shape[axis] *= tile_coeff[axis];
    src = dst;
    to_output = !to_output;
  }
}

}  // extern "C"
