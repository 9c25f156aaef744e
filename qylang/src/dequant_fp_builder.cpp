#include "dequant_fp_builder.h"

#include "data_cast.h"
#include "fixed_point.h"
#include "qycompiler_if_quant.h"

namespace qylang {

using fixed_point::ChannelWalk;

DequantInttoFp32Builder::DequantInttoFp32Builder(const std::vector<const Tensor*>& inputs,
                                                 std::vector<Tensor*>& outputs, bool is_scale_pc,
                                                 float scale_val,
                                                 const std::vector<float>& scale_vec,
                                                 bool is_offset_pc, int32 offset_val,
                                                 const std::vector<int32>& offset_vec)
    : IRBuilder(inputs, outputs), is_scale_pc_(is_scale_pc), is_offset_pc_(is_offset_pc) {
  if (is_scale_pc) {
    scale_vec_ = scale_vec;
  } else {
    scale_val_ = scale_val;
  }
  if (is_offset_pc) {
    offset_vec_ = offset_vec;
  } else {
    offset_val_ = offset_val;
  }
}

void DequantInttoFp32Builder::pre_build() {
  QYLANG_CHECK_EQ(static_cast<int>(inputs_.size()), 1);
  QYLANG_CHECK_EQ(static_cast<int>(outputs_.size()), 1);
  QYLANG_CHECK(static_cast<const Tensor*>(outputs_[0]) != inputs_[0]);
  const DataType in = inputs_[0]->get_dtype();
  QYLANG_CHECK(outputs_[0]->get_dtype() == FLOAT32);
  QYLANG_CHECK(in == INT16 || in == UINT16 || in == INT8 || in == UINT8);
  const size_t channels = static_cast<size_t>(inputs_[0]->channel());
  if (is_scale_pc_) QYLANG_CHECK_EQ(scale_vec_.size(), channels);
  fixed_point::check_offsets(is_offset_pc_, offset_vec_, offset_val_, channels, in);
}

void DequantInttoFp32Builder::reshape() { outputs_[0]->reshape(inputs_[0]->shape()); }

void DequantInttoFp32Builder::expand() {
  const int channels = inputs_[0]->channel();
  if (!is_scale_pc_) fixed_point::expand_once(scale_vec_, scale_val_, channels);
  if (!is_offset_pc_) fixed_point::expand_once(offset_vec_, offset_val_, channels);
}

void DequantInttoFp32Builder::compute() {
  const Tensor& in = *inputs_[0];
  expand();
  const void* src = in.get_memdata()->data();
  float* dst = static_cast<float*>(outputs_[0]->get_memdata()->data());
  const ChannelWalk walk(in);
  for (int64 e = 0; e < in.count(); ++e) {
    const int c = walk.of(e);
    const int32 d =
        static_cast<int32>(read_integer_element(in.get_dtype(), src, e) - offset_vec_[c]);
    dst[e] = static_cast<float>(d) * scale_vec_[c];
  }
}

void DequantInttoFp32Builder::build_for_npu() {
  expand();
  const Tensor& in = *inputs_[0];
  Tensor& out = *outputs_[0];
  std::vector<int> in_shape = in.shape();
  std::vector<int> out_shape = out.shape();
  add_dequant_fp_layer(p_qycompiler, in_shape.data(), in.num_axes(), in.name().c_str(),
                       out_shape.data(), out.num_axes(), out.name().c_str(), is_scale_pc_,
                       scale_vec_.data(), is_offset_pc_, offset_vec_.data(),
                       static_cast<DATA_TYPE_T>(in.get_dtype()),
                       static_cast<DATA_TYPE_T>(out.get_dtype()));
}

}  // namespace qylang
