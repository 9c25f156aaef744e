/*
 * Turns a call for tiling, repeating, upsampling, moving blocks between space and batch, sorting
 * or top-k selection into one builder run. The function lists its input and output tensors in the
 * order its builder reads them, and run() constructs that builder on the stack and calls build()
 * once. No state is kept between calls.
 */
#include "ops_resample.h"

#include "batch_to_space_builder.h"
#include "sort_builder.h"
#include "space_to_batch_builder.h"
#include "tile_builder.h"
#include "topk_builder.h"
#include "upsample_builder.h"

namespace qylang {

namespace {

// Both lists are taken by value so that callers can write them in braces. As named parameters they
// outlive the builder that works on them.
template <typename Builder, typename... Args>
void run(std::vector<const Tensor*> inputs, std::vector<Tensor*> outputs, Args&&... args) {
  Builder builder(inputs, outputs, std::forward<Args>(args)...);
  builder.build();
}

// -1 is the last axis; other values pass unchanged.
int sort_axis(const Tensor& t, int dim) { return dim == -1 ? t.num_axes() - 1 : dim; }

}  // namespace

void tile(const Tensor& tensor_i, Tensor& tensor_o, std::vector<int>& reps) {
  // The builder gets its own copy, so the caller's reps stay as they were. The last argument, 0
  // here and 1 in repeat(), tells the two operations apart.
  run<TileBuilder>({&tensor_i}, {&tensor_o}, std::vector<int>(reps), 0);
}

void tile_v2(const Tensor& tensor_i, Tensor& tensor_o, Tensor& reps) {
  // The counts arrive as the second input, so the list stays empty.
  run<TileBuilder>({&tensor_i, &reps}, {&tensor_o}, std::vector<int>(), 0);
}

void repeat(const Tensor& tensor_i, Tensor& tensor_o, std::vector<int> reps) {
  run<TileBuilder>({&tensor_i}, {&tensor_o}, std::move(reps), 1);
}

void repeat_v2(const Tensor& tensor_i, Tensor& tensor_o, Tensor& reps) {
  run<TileBuilder>({&tensor_i, &reps}, {&tensor_o}, std::vector<int>(), 1);
}

void upsample(const Tensor& tensor_i, Tensor& tensor_o, int scale) {
  run<UpsampleBuilder>({&tensor_i}, {&tensor_o}, scale);
}

void space_to_batch(const Tensor& tensor_i, Tensor& tensor_o, const std::vector<int>& block_size,
                    const std::vector<int>& pad) {
  run<SpaceToBatchBuilder>({&tensor_i}, {&tensor_o}, block_size, pad);
}

void batch_to_space(const Tensor& tensor_i, Tensor& tensor_o, const std::vector<int>& block_size,
                    const std::vector<int>& crop_size) {
  run<BatchToSpaceBuilder>({&tensor_i}, {&tensor_o}, block_size, crop_size);
}

void sort(const Tensor& tensor_i, Tensor& index_o, Tensor& tensor_o, int dim, bool stable,
          bool descending) {
  // The index tensor is the first output, the reverse of topk(). A dim of -1 on a 4-axis input
  // reaches the builder as 3.
  run<SortBuilder>({&tensor_i}, {&index_o, &tensor_o}, SORT, sort_axis(tensor_i, dim), stable,
                   descending);
}

void argsort(const Tensor& tensor_i, Tensor& index_o, int dim, bool stable, bool descending) {
  run<SortBuilder>({&tensor_i}, {&index_o}, ARGSORT, sort_axis(tensor_i, dim), stable, descending);
}

void topk(const Tensor& tensor_i, Tensor& tensor_val, Tensor& tensor_idx, const TopkParam& param) {
  // Unlike in sort(), param.axis is passed on as given.
  run<TopkBuilder>({&tensor_i}, {&tensor_val, &tensor_idx}, param.k, param.axis, param.descending);
}

}  // namespace qylang
