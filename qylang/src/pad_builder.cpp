/*
 * Pads tensors of up to four axes through the same pad_core steps as the five-axis builder, with N
 * = 4. The paddings are fixed at construction and shared by all later steps.
 */
#include "pad_builder.h"

#include "pad_core.h"

namespace qylang {

PadBuilder::PadBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
                       const Scalar& pad_val, std::vector<int> paddings, PadType pad_mode)
    : IRBuilder(inputs, outputs), pad_val_(pad_val), pad_mode_(pad_mode) {
  pad_core::take_paddings<4>(inputs, paddings, paddings_);
}

void PadBuilder::pre_build() {
  QYLANG_CHECK_LE((int)this->inputs_.size(), 2);
  QYLANG_CHECK_EQ((int)this->outputs_.size(), 1);

  pad_core::check<4>(*inputs_[0], *outputs_[0], pad_val_, pad_mode_, paddings_, "pad");
}

void PadBuilder::reshape() {
  // Each axis grows by its before and after amounts: a 1x3x4x4 input with (1, 2) on axis 2 gives
  // 1x3x7x4.
  outputs_[0]->reshape(pad_core::padded_shape<4>(*inputs_[0], paddings_));
}

void PadBuilder::compute() {
  pad_core::compute<4>(*inputs_[0], *outputs_[0], pad_val_, pad_mode_, paddings_);
}

void PadBuilder::build_for_npu() {
  pad_core::emit<4>(inputs_, *outputs_[0], pad_val_, pad_mode_, paddings_);
}

}  // namespace qylang
