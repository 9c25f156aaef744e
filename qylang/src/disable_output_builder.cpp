#include "disable_output_builder.h"

#include "qycompiler_if_lite.h"
#include "session.h"

namespace qylang {

DisableOutputBuilder::DisableOutputBuilder(const std::vector<const Tensor*>& inputs,
                                           std::vector<Tensor*>& outputs)
    : IRBuilder(inputs, outputs) {}

void DisableOutputBuilder::pre_build() { QYLANG_CHECK_EQ((int)this->inputs_.size(), 1); }

void DisableOutputBuilder::reshape() {}

void DisableOutputBuilder::compute() {}

void DisableOutputBuilder::build_for_npu() {
  qy_disable_output(p_qycompiler, inputs_[0]->name().c_str());
}

}  // namespace qylang
