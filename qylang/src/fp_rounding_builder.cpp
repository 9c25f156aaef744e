/*
 * Rounds each float of a tensor to an integer value, with halves going away from zero: 2.5 gives 3
 * and -2.5 gives -3. compute does this on the host and build_for_npu adds a rounding layer; both
 * name the same rounding mode, which must be changed in both places together.
 */
#include "fp_rounding_builder.h"

#include "qycompiler_if_quant.h"
#include "rounding.h"

namespace qylang {

FpRoundingBuilder::FpRoundingBuilder(const std::vector<const Tensor*>& inputs,
                                     std::vector<Tensor*>& outputs)
    : IRBuilder(inputs, outputs) {}

void FpRoundingBuilder::pre_build() {
  // Input 0 and output 0 are the ones used.
  QYLANG_CHECK_GE(static_cast<int>(inputs_.size()), 1);
  QYLANG_CHECK_GE(static_cast<int>(outputs_.size()), 1);
  // compute reads and writes the buffers as float without looking at the type again, so both ends
  // are fixed here.
  QYLANG_CHECK(inputs_[0]->get_dtype() == FLOAT32);
  QYLANG_CHECK(outputs_[0]->get_dtype() == inputs_[0]->get_dtype());
}

void FpRoundingBuilder::reshape() { outputs_[0]->reshape(inputs_[0]->shape()); }

void FpRoundingBuilder::compute() {
  const Tensor& in = *inputs_[0];
  const float* src = static_cast<const float*>(in.get_memdata()->data());
  float* dst = static_cast<float*>(outputs_[0]->get_memdata()->data());
  for (int64 i = 0; i < in.count(); ++i) dst[i] = Round(src[i], ROUNDING_HALF_AWAY_FROM_ZERO);
}

void FpRoundingBuilder::build_for_npu() {
  const Tensor& in = *inputs_[0];
  Tensor& out = *outputs_[0];
  add_round_fp_layer(p_qycompiler, const_cast<int*>(in.shape().data()), in.num_axes(),
                     in.name().c_str(), const_cast<int*>(out.shape().data()), out.num_axes(),
                     out.name().c_str(), round_to_qycompiler(ROUNDING_HALF_AWAY_FROM_ZERO));
}

}  // namespace qylang
