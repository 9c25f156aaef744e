/*
 * Turns float or integer tensors into 8-bit or 16-bit integers with a float scale and an offset
 * per channel. Mode 0 rounds and then adds an integer offset, while mode 1 adds a float offset and
 * then rounds. The constructor stores scalars or vectors, pre_build() checks them and clears the
 * offset its mode does not use, and expand() must run before the vectors are indexed or passed on,
 * which both compute() and build_for_npu() see to.
 */
#include "requant_fp_builder.h"

#include "data_cast.h"
#include "fixed_point.h"
#include "quantize.h"
#include "qycompiler_if_quant.h"

namespace qylang {

using fixed_point::ChannelWalk;

RequantFp32toIntBuilder::RequantFp32toIntBuilder(
    const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs, bool is_scale_pc,
    float scale_val, const std::vector<float>& scale_vec, bool is_offset_pc, int32 offset_val,
    const std::vector<int32>& offset_vec, float offset_fp_val,
    const std::vector<float>& offset_fp_vec, int32 mode, RoundingMode round_mode)
    : IRBuilder(inputs, outputs),
      is_scale_pc_(is_scale_pc),
      is_offset_pc_(is_offset_pc),
      mode_(mode),
      round_mode_(round_mode) {
  if (is_scale_pc) {
    scale_vec_ = scale_vec;
  } else {
    scale_val_ = scale_val;
  }
  if (is_offset_pc) {
    offset_vec_ = offset_vec;
    offset_fp_vec_ = offset_fp_vec;
  } else {
    offset_val_ = offset_val;
    offset_fp_val_ = offset_fp_val;
  }
}

void RequantFp32toIntBuilder::pre_build() {
  QYLANG_CHECK_EQ(static_cast<int>(inputs_.size()), 1);
  QYLANG_CHECK_EQ(static_cast<int>(outputs_.size()), 1);
  QYLANG_CHECK(static_cast<const Tensor*>(outputs_[0]) != inputs_[0]);
  const DataType in = inputs_[0]->get_dtype();
  const DataType out = outputs_[0]->get_dtype();
  const size_t channels = static_cast<size_t>(inputs_[0]->channel());
  // Filling the unused offsets with one zero per channel lets the size check at the end pass when
  // the caller supplied only the kind that this mode reads.
  if (mode_ == 0) {
    QYLANG_CHECK(in == FLOAT32);
    offset_fp_vec_.assign(channels, 0.f);
    offset_fp_val_ = 0.f;
  } else if (mode_ == 1) {
    QYLANG_CHECK(in == UINT32 || in == INT32 || in == INT16 || in == UINT16);
    offset_vec_.assign(channels, 0);
    offset_val_ = 0;
  } else {
    QYLANG_CHECK(mode_ == 0 || mode_ == 1);
  }
  QYLANG_CHECK(out == INT16 || out == UINT16 || out == INT8 || out == UINT8);
  if (is_scale_pc_) QYLANG_CHECK_EQ(scale_vec_.size(), channels);
  fixed_point::check_offsets(is_offset_pc_, offset_vec_, offset_val_, channels, out);
  // The float offsets are read one per channel.
  if (is_offset_pc_) QYLANG_CHECK_EQ(offset_fp_vec_.size(), channels);
}

void RequantFp32toIntBuilder::reshape() { outputs_[0]->reshape(inputs_[0]->shape()); }

// Scalars become one entry per channel, so the later code indexes by channel without asking which
// form was given.
void RequantFp32toIntBuilder::expand() {
  const int channels = inputs_[0]->channel();
  if (!is_scale_pc_) fixed_point::expand_once(scale_vec_, scale_val_, channels);
  if (!is_offset_pc_) {
    fixed_point::expand_once(offset_vec_, offset_val_, channels);
    fixed_point::expand_once(offset_fp_vec_, offset_fp_val_, channels);
  }
}

void RequantFp32toIntBuilder::compute() {
  const Tensor& in = *inputs_[0];
  const DataType in_type = in.get_dtype();
  // This set is narrower than the one in pre_build(): UINT32 input in mode 1 stops here, though
  // build_for_npu() passes it on.
  if (mode_ == 1) QYLANG_CHECK(in_type == INT32 || in_type == INT16 || in_type == UINT16);
  expand();
  const DataType out_type = outputs_[0]->get_dtype();
  long long lo = 0;
  long long hi = 0;
  fixed_point::integer_bounds(out_type, &lo, &hi);
  const void* src = in.get_memdata()->data();
  void* dst = outputs_[0]->get_memdata()->data();
  const ChannelWalk walk(in);
  for (int64 e = 0; e < in.count(); ++e) {
    const int c = walk.of(e);
    long long v;
    // The order of rounding and adding changes results. With round-half-to-even, a product of 2.5
    // and an offset of 1 give 2 + 1 = 3 here, but 3.5 rounded to 4 in the other mode.
    if (mode_ == 0) {
      const float r = Round(scale_vec_[c] * static_cast<const float*>(src)[e], round_mode_);
      // NaN gives 0 and values beyond int32 saturate.
      v = saturate<float>(r, INT32) + offset_vec_[c];
    } else {
      // Float holds every 16-bit value exactly, but INT32 values beyond 2^24 may lose low bits
      // before scaling: 16777217 becomes 16777216.
      const float x = static_cast<float>(read_integer_element(in_type, src, e));
      const float product = scale_vec_[c] * x;
      const float t = product + offset_fp_vec_[c];
      v = saturate<float>(Round(t, round_mode_), INT32);
    }
    // The earlier saturation is to INT32, so this clamp is what brings the value into the narrower
    // output type.
    write_integer_element(out_type, dst, e, fixed_point::clamp(v, lo, hi));
  }
}

void RequantFp32toIntBuilder::build_for_npu() {
  expand();
  const Tensor& in = *inputs_[0];
  Tensor& out = *outputs_[0];
  std::vector<int> in_shape = in.shape();
  std::vector<int> out_shape = out.shape();
  // The offsets travel as an untyped pointer whose element type follows the mode: int32 in mode 0
  // and float in mode 1. The choice here and the mode passed below must stay in step.
  const void* offsets = mode_ == 0 ? static_cast<const void*>(offset_vec_.data())
                                   : static_cast<const void*>(offset_fp_vec_.data());
  add_fp32_requant_layer(
      p_qycompiler, in_shape.data(), in.num_axes(), in.name().c_str(), out_shape.data(),
      out.num_axes(), out.name().c_str(), is_scale_pc_, scale_vec_.data(), is_offset_pc_, offsets,
      static_cast<DATA_TYPE_T>(in.get_dtype()), static_cast<DATA_TYPE_T>(out.get_dtype()), mode_,
      round_to_qycompiler(round_mode_));
}

}  // namespace qylang
