/*
 * Multiplies the two INT32 values of its input with an INT32 scalar and writes the product as a
 * one-element tensor; {3, 4} with scalar 5 gives 60. compute reads the values on the host, while
 * build_for_npu hands the layer the input by name and the scalar by value.
 */
#include "hw_mul_builder.h"

#include "qycompiler_if_quant.h"

namespace qylang {

HWMulBuilder::HWMulBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
                           const Scalar& scalar)
    : IRBuilder(inputs, outputs), scalar_(scalar) {}

void HWMulBuilder::pre_build() {
  QYLANG_CHECK(static_cast<const Tensor*>(outputs_[0]) != inputs_[0]);
  QYLANG_CHECK_EQ(inputs_[0]->num_axes(), 1);
  // compute reads exactly hw[0] and hw[1].
  QYLANG_CHECK_EQ(inputs_[0]->count(), 2);
  QYLANG_CHECK_EQ(inputs_[0]->get_dtype(), INT32);
  // Both paths read int32_val directly with no conversion, so a scalar of another type must not
  // get through.
  QYLANG_CHECK_EQ(scalar_.get_dtype(), INT32);
}

void HWMulBuilder::reshape() { outputs_[0]->reshape(std::vector<int>{1}); }

void HWMulBuilder::compute() {
  const int32* hw = static_cast<const int32*>(inputs_[0]->get_memdata()->data());
  // 32-bit products that wrap.
  const uint32 product = static_cast<uint32>(hw[0]) * static_cast<uint32>(hw[1]) *
                         static_cast<uint32>(scalar_.get_value().int32_val);
  static_cast<int32*>(outputs_[0]->get_memdata()->data())[0] = static_cast<int32>(product);
}

void HWMulBuilder::build_for_npu() {
  const Tensor& in = *inputs_[0];
  Tensor& out = *outputs_[0];
  std::vector<int> in_shape = in.shape();
  std::vector<int> out_shape = out.shape();
  add_int32_hw_mul_layer(p_qycompiler, in_shape.data(), in.num_axes(), in.name().c_str(),
                         out_shape.data(), out.num_axes(), out.name().c_str(), out.name().c_str(),
                         scalar_.get_value().int32_val);
}

}  // namespace qylang
