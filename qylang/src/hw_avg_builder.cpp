/*
 * Divides every element of a 4-axis integer tensor by h * w, the product of the two values in the
 * second input. Mode 0 yields floats, modes 1 and 2 yield rounded integers of the input's type.
 * compute reads h and w on the host, while build_for_npu passes that input to the layer by name
 * and does not look at its values.
 */
#include "hw_avg_builder.h"

#include "qycompiler_if_quant.h"

namespace qylang {

HWAvgBuilder::HWAvgBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
                           int32 mode)
    : IRBuilder(inputs, outputs), mode_(mode) {}

void HWAvgBuilder::pre_build() {
  QYLANG_CHECK_EQ(static_cast<int>(inputs_.size()), 2);
  const Tensor& in = *inputs_[0];
  const Tensor& hw = *inputs_[1];
  QYLANG_CHECK(static_cast<const Tensor*>(outputs_[0]) != inputs_[0]);
  QYLANG_CHECK_EQ(in.num_axes(), 4);
  QYLANG_CHECK(in.get_dtype() == INT32 || in.get_dtype() == UINT32);
  QYLANG_CHECK_EQ(hw.num_axes(), 1);
  // compute reads hw[0] and hw[1], so exactly two INT32 values are required.
  QYLANG_CHECK_EQ(hw.count(), 2);
  QYLANG_CHECK_EQ(hw.get_dtype(), INT32);
  QYLANG_CHECK(mode_ == 0 || mode_ == 1 || mode_ == 2);
  if (mode_ == 0) {
    QYLANG_CHECK_EQ(outputs_[0]->get_dtype(), FLOAT32);
  } else {
    QYLANG_CHECK_EQ(outputs_[0]->get_dtype(), in.get_dtype());
  }
}

void HWAvgBuilder::reshape() { outputs_[0]->reshape(inputs_[0]->shape()); }

void HWAvgBuilder::compute() {
  const Tensor& in = *inputs_[0];
  const int32* hw = static_cast<const int32*>(inputs_[1]->get_memdata()->data());
  // Multiplying as unsigned makes an overflowing product wrap, where a signed one would be
  // undefined.
  const int32 a = static_cast<int32>(static_cast<uint32>(hw[0]) * static_cast<uint32>(hw[1]));
  // The host divides by h·w: a zero product has no quotient.
  QYLANG_CHECK_NE(a, 0);
  const bool is_signed = in.get_dtype() == INT32;
  const void* src = in.get_memdata()->data();
  void* dst = outputs_[0]->get_memdata()->data();
  // Mode 0 multiplies by this reciprocal, which can differ in the last bit from a true division
  // when a is not a power of two.
  const float reciprocal = 1.0f / static_cast<float>(a);
  const int32 half = a / 2;
  for (int64 e = 0; e < in.count(); ++e) {
    if (mode_ == 0) {
      const float x = is_signed ? static_cast<float>(static_cast<const int32*>(src)[e])
                                : static_cast<float>(static_cast<const uint32*>(src)[e]);
      static_cast<float*>(dst)[e] = x * reciprocal;
    } else if (is_signed) {
      const int32 x = static_cast<const int32*>(src)[e];
      // Adding half the divisor before a truncating division rounds to nearest. Mode 2 subtracts
      // it for negative x, so halves move away from zero: with a = 4, x = -6 gives -8 / 4 = -2,
      // while mode 1 gives -4 / 4 = -1.
      const uint32 bias =
          mode_ == 2 && x <= 0 ? 0u - static_cast<uint32>(half) : static_cast<uint32>(half);
      // 32-bit sums that wrap; the quotient in 64 bits keeps -2^31 / -1
      // defined and wraps back.
      const int32 num = static_cast<int32>(static_cast<uint32>(x) + bias);
      static_cast<int32*>(dst)[e] =
          static_cast<int32>(static_cast<uint32>(static_cast<long long>(num) / a));
    } else {
      const uint32 x = static_cast<const uint32*>(src)[e];
      static_cast<uint32*>(dst)[e] = (x + static_cast<uint32>(half)) / static_cast<uint32>(a);
    }
  }
}

void HWAvgBuilder::build_for_npu() {
  const Tensor& in = *inputs_[0];
  const Tensor& hw = *inputs_[1];
  Tensor& out = *outputs_[0];
  // These copies provide mutable int pointers for the call without casting away const.
  std::vector<int> in_shape = in.shape();
  std::vector<int> hw_shape = hw.shape();
  std::vector<int> out_shape = out.shape();
  add_int32_hw_avg_layer(p_qycompiler, in_shape.data(), in.num_axes(), in.name().c_str(),
                         hw_shape.data(), hw.num_axes(), hw.name().c_str(), out_shape.data(),
                         out.num_axes(), out.name().c_str(), out.name().c_str(), mode_,
                         in.get_dtype() == INT32);
}

}  // namespace qylang
