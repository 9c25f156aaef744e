/*
 * Requantises integer tensors with an integer multiplier, shift and offset, each given once or per
 * channel. pre_build() fixes the legal types and ranges for the mode, compute() applies the
 * arithmetic on the host, and build_for_npu() passes the same parameters to the chip compiler. The
 * modes differ in whether the shift comes before or after the multiplication and in how the
 * product is formed.
 */
#include "requant_int_builder.h"

#include <string>
#include <vector>

#include "data_cast.h"
#include "fixed_point.h"
#include "ops_elementwise.h"
#include "qycompiler_if.h"
#include "qycompiler_if_quant.h"

namespace qylang {

using fixed_point::ChannelWalk;

RequantInt32Builder::RequantInt32Builder(const std::vector<const Tensor*>& inputs,
                                         std::vector<Tensor*>& outputs, bool is_mul_shift_pc,
                                         int32 multiplier_val, int8 shift_val,
                                         const std::vector<int32>& multiplier_vec,
                                         const std::vector<int32>& shift_vec, bool is_offset_pc,
                                         int32 offset_val, const std::vector<int32>& offset_vec,
                                         int32 mode, RoundingMode round_mode)
    : IRBuilder(inputs, outputs),
      is_mul_shift_pc_(is_mul_shift_pc),
      is_offset_pc_(is_offset_pc),
      mode_(mode),
      round_mode_(round_mode) {
  if (is_mul_shift_pc) {
    multiplier_vec_ = multiplier_vec;
    shift_vec_ = shift_vec;
  } else {
    multiplier_val_ = multiplier_val;
    shift_val_ = shift_val;
  }
  if (is_offset_pc) {
    offset_vec_ = offset_vec;
  } else {
    offset_val_ = offset_val;
  }
}

void RequantInt32Builder::pre_build() {
  QYLANG_CHECK_EQ(static_cast<int>(inputs_.size()), 1);
  QYLANG_CHECK_EQ(static_cast<int>(outputs_.size()), 1);
  QYLANG_CHECK(static_cast<const Tensor*>(outputs_[0]) != inputs_[0]);
  if (mode_ != 0 && mode_ != 1 && mode_ != 2) {
    QYLANG_FATAL("requant_int32 layer %s: mode %d is not a requantisation mode (0, 1 or 2)\n",
                 outputs_[0]->name().c_str(), mode_);
  }
  const DataType in = inputs_[0]->get_dtype();
  const DataType out = outputs_[0]->get_dtype();
  const size_t channels = static_cast<size_t>(inputs_[0]->channel());
  // Mode 1 sends every shift through shift_right_by(), so positive shifts are refused there. The
  // other modes have a left-shift branch and accept up to 31.
  const int max_shift = mode_ == 1 ? 0 : 31;
  long long off_lo = INT32_MIN;
  long long off_hi = INT32_MAX;
  // In modes 0 and 1 the offset must fit the output type itself, with the full 32-bit range left
  // for INT32 output.
  if (mode_ != 2) {
    QYLANG_CHECK(in == INT32 || in == UINT16 || in == INT16 || in == UINT8 || in == INT8);
    QYLANG_CHECK(out == INT32 || out == INT16 || out == INT8);
    if (out == INT16) off_lo = -32768, off_hi = 32767;
    if (out == INT8) off_lo = -128, off_hi = 127;
  } else {
    QYLANG_CHECK(in == INT32 || in == UINT16 || in == INT16);
    QYLANG_CHECK(out == INT16 || out == UINT16 || out == INT8 || out == UINT8);
    const bool is_signed = out == INT16 || out == INT8;
    // In mode 2 the offset's range follows only the signedness of the output, at 16 bits even for
    // 8-bit output. An INT8 output may thus have an offset of 300, which is useful when the scaled
    // value is -250 and the sum 50 fits again.
    off_lo = is_signed ? -32768 : 0;
    off_hi = is_signed ? 32767 : 65535;
  }
  if (is_mul_shift_pc_) {
    QYLANG_CHECK_EQ(multiplier_vec_.size(), channels);
    QYLANG_CHECK_EQ(shift_vec_.size(), channels);
    fixed_point::check_range(shift_vec_, -64, max_shift);
  } else {
    // The scalar is wrapped in a one-element list so that it passes the same range check as the
    // vectors.
    fixed_point::check_range({shift_val_}, -64, max_shift);
  }
  if (is_offset_pc_) {
    QYLANG_CHECK_EQ(offset_vec_.size(), channels);
    fixed_point::check_range(offset_vec_, off_lo, off_hi);
  } else {
    fixed_point::check_range({offset_val_}, off_lo, off_hi);
  }
}

void RequantInt32Builder::reshape() { outputs_[0]->reshape(inputs_[0]->shape()); }

void RequantInt32Builder::compute() {
  const Tensor& in = *inputs_[0];
  const DataType in_type = in.get_dtype();
  QYLANG_CHECK(fixed_point::is_fixed_type(in_type));
  const int channels = in.channel();
  // The loop below reads only the vectors, so scalars are spread over the channels first.
  if (!is_mul_shift_pc_) {
    fixed_point::expand_once(multiplier_vec_, multiplier_val_, channels);
    fixed_point::expand_once(shift_vec_, shift_val_, channels);
  }
  if (!is_offset_pc_) fixed_point::expand_once(offset_vec_, offset_val_, channels);
  long long lo = 0;
  long long hi = 0;
  fixed_point::integer_bounds(outputs_[0]->get_dtype(), &lo, &hi);
  const void* src = in.get_memdata()->data();
  void* dst = outputs_[0]->get_memdata()->data();
  const ChannelWalk walk(in);
  for (int64 e = 0; e < in.count(); ++e) {
    const int c = walk.of(e);
    const long long m = multiplier_vec_[c];
    const int s = shift_vec_[c];
    long long x = read_integer_element(in_type, src, e);
    if (mode_ == 0) {
      // A left shift comes before the multiplication and keeps only the low 32 bits, read as
      // signed. x = 3 with s = 2 gives 12, but x = 2^30 with s = 1 wraps to -2^31.
      if (s > 0) x = static_cast<int32>(static_cast<uint32>(fixed_point::wrap_lshift(x, s)));
      x = fixed_point::multiply_high(x, m);
      // A right shift waits until after the multiplication, so rounding acts on the product and
      // not on the input. A shift of 0 skips both steps.
      if (s < 0) x = fixed_point::shift_right_by(x, s, round_mode_);
    } else if (mode_ == 1) {
      x = fixed_point::shift_right_by(fixed_point::multiply_high(x, m), s, round_mode_);
    } else {
      // Here the whole product is shifted, not its high part. With x = 100, m = 3 and s = -2 the
      // product 300 becomes 75, and an offset of 10 gives 85.
      x = fixed_point::wrap_mul(x, m);
      x = s >= 0 ? fixed_point::wrap_lshift(x, s) : fixed_point::shift_right_by(x, s, round_mode_);
    }
    // The offset is added exactly: a value far beyond every output type
    // is first held at ±2^62, where the sum cannot overflow and still
    // clamps to the same bound.
    x = fixed_point::clamp(x, -(1LL << 62), 1LL << 62) + offset_vec_[c];
    write_integer_element(outputs_[0]->get_dtype(), dst, e, fixed_point::clamp(x, lo, hi));
  }
}

void RequantInt32Builder::build_for_npu() {
  const Tensor& in = *inputs_[0];
  Tensor& out = *outputs_[0];
  const size_t channels = static_cast<size_t>(in.channel());
  // These arrays are built from the scalars because the member vectors are expanded only in
  // compute(), which this path does not call. The layer call thus gets one entry per channel in
  // either form.
  std::vector<int> shifts(channels, shift_val_);
  std::vector<int> multipliers(channels, multiplier_val_);
  std::vector<int> offsets(channels, offset_val_);
  if (is_mul_shift_pc_) {
    multipliers = multiplier_vec_;
    // The shifts are copied one by one within both sizes, which pre_build() has already required
    // to equal the channel count.
    for (size_t i = 0; i < shift_vec_.size() && i < shifts.size(); ++i) shifts[i] = shift_vec_[i];
  }
  if (is_offset_pc_) offsets = offset_vec_;
  std::vector<int> in_shape = in.shape();
  std::vector<int> out_shape = out.shape();
  // The chip's modes 0 and 1 multiply 32-bit words (its 8-bit kernel
  // computes mode 2's rule): narrower data is widened, exactly, to INT32.
  DataType in_type = in.get_dtype();
  std::string in_name = in.name();
  if (mode_ != 2 && in_type != INT32 &&
      qycompiler_target_exact_int_elementwise(chip_name_.c_str())) {
    // Deriving the name from the output keeps the converted tensors of two layers that share an
    // input apart, as long as their outputs are named differently. For output y it is
    // y@requant_int32.
    in_name = out.name() + "@requant_int32";
    add_dtype_convert_layer(p_qycompiler, in_shape.data(), in.num_axes(), in.name().c_str(),
                            in_name.c_str(), static_cast<DATA_TYPE_T>(in_type),
                            static_cast<DATA_TYPE_T>(INT32));
    // The requantisation layer now reads the converted tensor, so the type passed with its name
    // has to change as well.
    in_type = INT32;
  }
  add_int32_requant_layer(
      p_qycompiler, in_shape.data(), in.num_axes(), in_name.c_str(), out_shape.data(),
      out.num_axes(), out.name().c_str(), is_mul_shift_pc_, multipliers.data(), shifts.data(),
      is_offset_pc_, offsets.data(), static_cast<DATA_TYPE_T>(in_type),
      static_cast<DATA_TYPE_T>(out.get_dtype()), mode_, round_to_qycompiler(round_mode_));
}

}  // namespace qylang
