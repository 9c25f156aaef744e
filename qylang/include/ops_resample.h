// Resampling, block rearrangement and sorting operators of the language:
// tiling and repetition, nearest upsampling, space/batch moves, sorts and
// top-k. Each function builds its operator's builder on the stack and runs
// it once.
#ifndef QYLANG_OPS_RESAMPLE_H_
#define QYLANG_OPS_RESAMPLE_H_

#include <cstdint>
#include <vector>

#include "tensor.h"

namespace qylang {

enum SortType : int32_t { SORT = 0, ARGSORT = 1 };

struct TopkParam {
  int k;
  int axis;
  bool descending;
};

void tile(const Tensor& tensor_i, Tensor& tensor_o, std::vector<int>& reps);
void tile_v2(const Tensor& tensor_i, Tensor& tensor_o, Tensor& reps);
void repeat(const Tensor& tensor_i, Tensor& tensor_o, std::vector<int> reps);
void repeat_v2(const Tensor& tensor_i, Tensor& tensor_o, Tensor& reps);
void upsample(const Tensor& tensor_i, Tensor& tensor_o, int scale);

void space_to_batch(const Tensor& tensor_i, Tensor& tensor_o, const std::vector<int>& block_size,
                    const std::vector<int>& pad);
void batch_to_space(const Tensor& tensor_i, Tensor& tensor_o, const std::vector<int>& block_size,
                    const std::vector<int>& crop_size);

void sort(const Tensor& tensor_i, Tensor& index_o, Tensor& tensor_o, int dim, bool stable,
          bool descending);
void argsort(const Tensor& tensor_i, Tensor& index_o, int dim, bool stable, bool descending);
void topk(const Tensor& tensor_i, Tensor& tensor_val, Tensor& tensor_idx, const TopkParam& param);

}  // namespace qylang

#endif  // QYLANG_OPS_RESAMPLE_H_
