/*
 * Pads tensors of up to five axes by binding the shared pad_core templates to N = 5. The
 * constructor fills paddings_, and the checks, the output shape, the host padding and the emitted
 * layer all read it from there.
 */
#include "pad3d_builder.h"

#include "pad_core.h"

namespace qylang {

Pad3dBuilder::Pad3dBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
                           const Scalar& pad_val, std::vector<int> paddings, PadType pad_mode)
    : IRBuilder(inputs, outputs), pad_val_(pad_val), pad_mode_(pad_mode) {
  // Each row of paddings_ holds before and after for one axis. With a paddings tensor its values
  // are read here, so they must be in host memory by construction.
  pad_core::take_paddings<5>(inputs, paddings, paddings_);
}

void Pad3dBuilder::pre_build() {
  QYLANG_CHECK_LE((int)this->inputs_.size(), 2);
  QYLANG_CHECK_EQ((int)this->outputs_.size(), 1);
  QYLANG_CHECK_LE(this->inputs_[0]->num_axes(), 5);
  pad_core::check<5>(*inputs_[0], *outputs_[0], pad_val_, pad_mode_, paddings_, "pad3d");
}

void Pad3dBuilder::reshape() {
  outputs_[0]->reshape(pad_core::padded_shape<5>(*inputs_[0], paddings_));
}

void Pad3dBuilder::compute() {
  pad_core::compute<5>(*inputs_[0], *outputs_[0], pad_val_, pad_mode_, paddings_);
}

void Pad3dBuilder::build_for_npu() {
  pad_core::emit<5>(inputs_, *outputs_[0], pad_val_, pad_mode_, paddings_);
}

}  // namespace qylang
