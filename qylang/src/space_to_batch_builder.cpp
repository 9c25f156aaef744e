/*
 * Pads a tensor's spatial axes with zeros and folds blocks of them into the batch axis, either on
 * the host or as an NPU layer. The checks in pre_build come first, since reshape divides by the
 * block sizes, and reshape must size the output before compute writes to it. The host path picks
 * an element type, builds a padded copy and lets one six-axis permutation do the whole
 * rearrangement.
 */
#include "space_to_batch_builder.h"

#include <algorithm>
#include <cstring>

#include "block_move.h"
#include "data_info.h"
#include "permute_core.h"
#include "qycompiler_if_unified_datatype.h"

namespace qylang {

SpaceToBatchBuilder::SpaceToBatchBuilder(const std::vector<const Tensor*>& inputs,
                                         std::vector<Tensor*>& outputs, std::vector<int> block_size,
                                         std::vector<int> pad)
    : IRBuilder(inputs, outputs), block_size_(std::move(block_size)), pad_(std::move(pad)) {}

void SpaceToBatchBuilder::pre_build() {
  QYLANG_CHECK_EQ((int)this->inputs_.size(), 1);
  QYLANG_CHECK_EQ((int)this->outputs_.size(), 1);
  QYLANG_CHECK_LE(this->inputs_[0]->num_axes(), 4);
  QYLANG_CHECK_LE(this->inputs_[0]->num_axes() - 2, block_size_.size());
  QYLANG_CHECK_LE(pad_.size(), block_size_.size() * 2);
  check_error_inplace(inputs_[0] == outputs_[0], "SpaceToBatch");
  check_block_operands("space_to_batch", *inputs_[0], block_size_, pad_, "pads");
}

void SpaceToBatchBuilder::reshape() {
  // With input [1, 3, 4, 6], block {2, 2} and pads {0, 0, 1, 1}, H becomes 4 / 2 = 2, W becomes (6
  // + 2) / 2 = 4 and N becomes 1 * 2 * 2 = 4, giving [4, 3, 2, 4].
  std::vector<int> top_shape = inputs_[0]->shape();
  for (int i = 2; i < static_cast<int>(top_shape.size()); ++i) {
    top_shape[i] += pad_[2 * (i - 2)] + pad_[2 * (i - 2) + 1];
    // The padded extent must divide evenly, or the division below would drop trailing elements.
    QYLANG_CHECK_EQ(top_shape[i] % block_size_[i - 2], 0);
    top_shape[i] /= block_size_[i - 2];
    top_shape[0] *= block_size_[i - 2];
  }
  outputs_[0]->reshape(top_shape);
}

// Pads into P = [N, C, Hp, Wp], then transposes the view
// [N, C, H', bh, W', bw] by (3, 5, 0, 1, 2, 4) into [bh, bw, N, C, H', W'].
template <typename T>
void SpaceToBatchBuilder::compute(const T* src, T* dst) {
  const std::vector<int>& s = inputs_[0]->shape();
  const int N = s[0], C = s[1], H = s[2], W = s[3];
  const int bh = block_size_[0], bw = block_size_[1];
  const int Hp = H + pad_[0] + pad_[1], Wp = W + pad_[2] + pad_[3];
  const int64 count = static_cast<int64>(N) * C * Hp * Wp;
  // Filling with zeros first means only the source rows need copying; whatever they leave
  // untouched is the padding.
  std::vector<T> padded(static_cast<size_t>(count), T(0));
  for (int64 nc = 0; nc < static_cast<int64>(N) * C; ++nc) {
    for (int h = 0; h < H; ++h) {
      std::copy(src + (nc * H + h) * W, src + (nc * H + h + 1) * W,
                padded.data() + (nc * Hp + pad_[0] + h) * Wp + pad_[2]);
    }
  }
  if (count == 0) return;
  // Each padded spatial axis splits into a block index and a position inside the block, without
  // moving any data.
  const int view[6] = {N, C, Hp / bh, bh, Wp / bw, bw};
  std::vector<int> order = {3, 5, 0, 1, 2, 4};
  int moved[6];
  for (int k = 0; k < 6; ++k) moved[k] = view[order[k]];
  compute_permute(padded.data(), dst, count, order, view, moved);
}

void SpaceToBatchBuilder::compute() {
  // The generic lambda receives typed pointers, so the call inside it resolves to the template
  // overload.
  move_as_float_or_int32(*inputs_[0], *outputs_[0],
                         [this](const auto* src, auto* dst) { compute(src, dst); });
}

void SpaceToBatchBuilder::build_for_npu() {
  add_space_to_batch_layer_unified(p_qycompiler, block_size_.data(), pad_.data(),
                                   describe_tensor(*inputs_[0]), describe_tensor(*outputs_[0]));
}

}  // namespace qylang
