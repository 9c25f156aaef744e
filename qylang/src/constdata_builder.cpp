#include "constdata_builder.h"

#include "data_info.h"
#include "qycompiler_if_unified_datatype.h"
#include "session.h"

namespace qylang {

ConstdataBuilder::ConstdataBuilder(const std::vector<const Tensor*>& inputs,
                                   std::vector<Tensor*>& outputs)
    : IRBuilder(inputs, outputs) {}

void ConstdataBuilder::pre_build() { QYLANG_CHECK_EQ((int)this->inputs_.size(), 1); }

void ConstdataBuilder::reshape() {}

void ConstdataBuilder::compute() {}

// Data never set reads as zeros: the host buffer starts cleared.
void ConstdataBuilder::build_for_npu() {
  add_const_data_layer_unified(p_qycompiler, describe_tensor(*inputs_[0]));
}

}  // namespace qylang
