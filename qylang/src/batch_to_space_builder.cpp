#include "batch_to_space_builder.h"

#include <algorithm>

#include "block_move.h"
#include "data_info.h"
#include "permute_core.h"
#include "qycompiler_if_unified_datatype.h"

namespace qylang {

BatchToSpaceBuilder::BatchToSpaceBuilder(const std::vector<const Tensor*>& inputs,
                                         std::vector<Tensor*>& outputs, std::vector<int> block_size,
                                         std::vector<int> crop_size)
    : IRBuilder(inputs, outputs),
      block_size_(std::move(block_size)),
      crop_size_(std::move(crop_size)) {}

void BatchToSpaceBuilder::pre_build() {
  QYLANG_CHECK_EQ((int)this->inputs_.size(), 1);
  QYLANG_CHECK_EQ((int)this->outputs_.size(), 1);
  QYLANG_CHECK_LE(this->inputs_[0]->num_axes(), 4);
  QYLANG_CHECK_LE(this->inputs_[0]->num_axes() - 2, block_size_.size());
  QYLANG_CHECK_LE(crop_size_.size(), block_size_.size() * 2);
  check_error_inplace(inputs_[0] == outputs_[0], "BatchToSpace");
  const Tensor& in = *inputs_[0];
  check_block_operands("batch_to_space", in, block_size_, crop_size_, "crops");
  const int blocks = block_size_[0] * block_size_[1];
  if (in.shape(0) % blocks != 0) {
    QYLANG_FATAL("batch_to_space: a batch of %d is not a multiple of the %d block positions\n",
                 in.shape(0), blocks);
  }
}

void BatchToSpaceBuilder::reshape() {
  std::vector<int> shape = inputs_[0]->shape();
  for (int i = 2; i < static_cast<int>(shape.size()); ++i) {
    shape[i] =
        shape[i] * block_size_[i - 2] - crop_size_[2 * (i - 2)] - crop_size_[2 * (i - 2) + 1];
    shape[0] /= block_size_[i - 2];
  }
  outputs_[0]->reshape(shape);
}

// Transposes the view [b0, b1, N', C, H, W] by (2, 3, 4, 0, 5, 1) into the
// uncropped [N', C, H·b0, W·b1], then copies the cropped rows out.
template <typename T>
void BatchToSpaceBuilder::compute(const T* src, T* dst) {
  const std::vector<int>& s = inputs_[0]->shape();
  const std::vector<int>& o = outputs_[0]->shape();
  const int b0 = block_size_[0], b1 = block_size_[1];
  const int N2 = s[0] / b0 / b1, C = s[1], H = s[2], W = s[3];
  const int64 count = inputs_[0]->count();
  if (count == 0 || outputs_[0]->count() == 0) return;
  std::vector<T> whole(static_cast<size_t>(count), T(0));
  const int view[6] = {b0, b1, N2, C, H, W};
  std::vector<int> order = {2, 3, 4, 0, 5, 1};
  int moved[6];
  for (int k = 0; k < 6; ++k) moved[k] = view[order[k]];
  compute_permute(const_cast<T*>(src), whole.data(), count, order, view, moved);
  const int64 rows = static_cast<int64>(H) * b0, cols = static_cast<int64>(W) * b1;
  const int H2 = o[2], W2 = o[3];
  for (int64 nc = 0; nc < static_cast<int64>(N2) * C; ++nc) {
    for (int h = 0; h < H2; ++h) {
      const T* row = whole.data() + (nc * rows + h + crop_size_[0]) * cols + crop_size_[2];
      std::copy(row, row + W2, dst + (nc * H2 + h) * W2);
    }
  }
}

void BatchToSpaceBuilder::compute() {
  move_as_float_or_int32(*inputs_[0], *outputs_[0],
                         [this](const auto* src, auto* dst) { compute(src, dst); });
}

void BatchToSpaceBuilder::build_for_npu() {
  add_batch_to_space_layer_unified(p_qycompiler, block_size_.data(), crop_size_.data(),
                                   describe_tensor(*inputs_[0]), describe_tensor(*outputs_[0]));
}

}  // namespace qylang
