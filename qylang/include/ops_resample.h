// Resampling, block rearrangement and sorting operators of the language:
// tiling and repetition, nearest upsampling, space/batch moves, sorts and
// top-k. Each function builds its operator's builder on the stack and runs
// it once.
#ifndef QYLANG_OPS_RESAMPLE_H_
#define QYLANG_OPS_RESAMPLE_H_

#include <cstdint>
#include <vector>

#include "qylang_export.h"
#include "tensor.h"

namespace qylang {

enum SortType : int32_t { SORT = 0, ARGSORT = 1 };

struct TopkParam {
  int k;
  int axis;
  bool descending;
};

QYLANG_API void tile(const Tensor& tensor_i, Tensor& tensor_o, std::vector<int>& reps);
QYLANG_API void tile_v2(const Tensor& tensor_i, Tensor& tensor_o, Tensor& reps);
QYLANG_API void repeat(const Tensor& tensor_i, Tensor& tensor_o, std::vector<int> reps);
QYLANG_API void repeat_v2(const Tensor& tensor_i, Tensor& tensor_o, Tensor& reps);
QYLANG_API void upsample(const Tensor& tensor_i, Tensor& tensor_o, int scale);

QYLANG_API void space_to_batch(const Tensor& tensor_i, Tensor& tensor_o,
                               const std::vector<int>& block_size, const std::vector<int>& pad);
QYLANG_API void batch_to_space(const Tensor& tensor_i, Tensor& tensor_o,
                               const std::vector<int>& block_size,
                               const std::vector<int>& crop_size);

QYLANG_API void sort(const Tensor& tensor_i, Tensor& index_o, Tensor& tensor_o, int dim,
                     bool stable, bool descending);
QYLANG_API void argsort(const Tensor& tensor_i, Tensor& index_o, int dim, bool stable,
                        bool descending);
QYLANG_API void topk(const Tensor& tensor_i, Tensor& tensor_val, Tensor& tensor_idx,
                     const TopkParam& param);

}  // namespace qylang

#endif  // QYLANG_OPS_RESAMPLE_H_
