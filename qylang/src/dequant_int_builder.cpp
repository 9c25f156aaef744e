#include "dequant_int_builder.h"

#include "data_cast.h"
#include "fixed_point.h"
#include "qycompiler_if_quant.h"

namespace qylang {

using fixed_point::ChannelWalk;

DequantIntBuilder::DequantIntBuilder(const std::vector<const Tensor*>& inputs,
                                     std::vector<Tensor*>& outputs, int32 lshift,
                                     bool is_mul_shift_pc, int32 mul_val, int32 shift_val,
                                     const std::vector<int32>& mul_vec,
                                     const std::vector<int32>& shift_vec, bool is_offset_pc,
                                     int32 offset_val, const std::vector<int32>& offset_vec,
                                     int32 mode, RoundingMode round_mode)
    : IRBuilder(inputs, outputs),
      is_mul_shift_pc_(is_mul_shift_pc),
      is_offset_pc_(is_offset_pc),
      lshift_(lshift),
      mode_(mode),
      round_mode_(round_mode) {
  if (is_mul_shift_pc) {
    mul_vec_ = mul_vec;
    shift_vec_ = shift_vec;
  } else {
    mul_val_ = mul_val;
    shift_val_ = shift_val;
  }
  if (is_offset_pc) {
    offset_vec_ = offset_vec;
  } else {
    offset_val_ = offset_val;
  }
}

void DequantIntBuilder::pre_build() {
  QYLANG_CHECK_EQ(static_cast<int>(inputs_.size()), 1);
  QYLANG_CHECK_EQ(static_cast<int>(outputs_.size()), 1);
  QYLANG_CHECK(static_cast<const Tensor*>(outputs_[0]) != inputs_[0]);
  const DataType in = inputs_[0]->get_dtype();
  const DataType out = outputs_[0]->get_dtype();
  QYLANG_CHECK(fixed_point::is_fixed_type(out));
  QYLANG_CHECK(fixed_point::is_fixed_type(in));
  const size_t channels = static_cast<size_t>(inputs_[0]->channel());
  if (is_mul_shift_pc_) {
    QYLANG_CHECK_EQ(mul_vec_.size(), channels);
    QYLANG_CHECK_EQ(shift_vec_.size(), channels);
  }
  QYLANG_CHECK(mode_ == 0 || mode_ == 1);
  if (in != INT32) {
    fixed_point::check_offsets(is_offset_pc_, offset_vec_, offset_val_, channels, in);
  } else if (is_offset_pc_) {
    QYLANG_CHECK_EQ(offset_vec_.size(), channels);
  }
  // Shifts are right shifts by their magnitude, and the pre-shift is a
  // 32-bit power of two.
  for (const int32 s : is_mul_shift_pc_ ? shift_vec_ : std::vector<int32>{shift_val_}) {
    QYLANG_CHECK_LE(s, 0);
  }
  QYLANG_CHECK_GE(lshift_, 0);
  QYLANG_CHECK_LE(lshift_, 31);
}

void DequantIntBuilder::reshape() { outputs_[0]->reshape(inputs_[0]->shape()); }

void DequantIntBuilder::expand() {
  const int channels = inputs_[0]->channel();
  if (!is_mul_shift_pc_) {
    fixed_point::expand_once(mul_vec_, mul_val_, channels);
    fixed_point::expand_once(shift_vec_, shift_val_, channels);
  }
  if (!is_offset_pc_) fixed_point::expand_once(offset_vec_, offset_val_, channels);
}

void DequantIntBuilder::compute() {
  const Tensor& in = *inputs_[0];
  const DataType in_type = in.get_dtype();
  QYLANG_CHECK(fixed_point::is_fixed_type(in_type));
  expand();
  long long lo = 0;
  long long hi = 0;
  fixed_point::integer_bounds(outputs_[0]->get_dtype(), &lo, &hi);
  const long long factor = static_cast<int32>(static_cast<uint32>(1) << lshift_);
  const void* src = in.get_memdata()->data();
  void* dst = outputs_[0]->get_memdata()->data();
  const ChannelWalk walk(in);
  for (int64 e = 0; e < in.count(); ++e) {
    const int c = walk.of(e);
    const long long x = read_integer_element(in_type, src, e) - offset_vec_[c];
    long long y;
    if (mode_ == 1) {
      y = fixed_point::multiply_high(fixed_point::wrap_mul(x, factor), mul_vec_[c]);
    } else {
      y = fixed_point::wrap_mul(x, mul_vec_[c]);
    }
    y = fixed_point::shift_right_by(y, shift_vec_[c], round_mode_);
    write_integer_element(outputs_[0]->get_dtype(), dst, e, fixed_point::clamp(y, lo, hi));
  }
}

void DequantIntBuilder::build_for_npu() {
  expand();
  const Tensor& in = *inputs_[0];
  Tensor& out = *outputs_[0];
  std::vector<int> in_shape = in.shape();
  std::vector<int> out_shape = out.shape();
  add_int32_dequant_layer(p_qycompiler, in_shape.data(), in.num_axes(), in.name().c_str(),
                          out_shape.data(), out.num_axes(), out.name().c_str(), lshift_,
                          is_mul_shift_pc_, mul_vec_.data(), shift_vec_.data(), is_offset_pc_,
                          offset_vec_.data(), static_cast<DATA_TYPE_T>(in.get_dtype()),
                          static_cast<DATA_TYPE_T>(out.get_dtype()), mode_,
                          round_to_qycompiler(round_mode_));
}

}  // namespace qylang
