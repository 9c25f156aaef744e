#include "shift_builder.h"

#include <cstring>

#include "data_info.h"
#include "element_width.h"
#include "ops_elementwise.h"
#include "qycompiler_if_unified_datatype.h"

namespace qylang {

ShiftBuilder::ShiftBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
                           int shift_dir, int shift_num, int axis)
    : IRBuilder(inputs, outputs), shift_dir_(shift_dir), shift_num_(shift_num), axis_(axis) {}

void ShiftBuilder::pre_build() {
  QYLANG_CHECK_EQ(static_cast<int>(inputs_.size()), 1);
  QYLANG_CHECK_EQ(static_cast<int>(outputs_.size()), 1);
  check_error_inplace(inputs_[0] == outputs_[0], "shift");
  // Elements move unchanged, in their own width.
  const DataType in = inputs_[0]->get_dtype();
  const DataType out = outputs_[0]->get_dtype();
  if (in == DOUBLE || in == UNKNOW_TYPE)
    QYLANG_FATAL("shift: %s data is not supported\n", dtype_name(in));
  if (out != in) {
    QYLANG_FATAL("shift: a %s input needs a %s output, not %s\n", dtype_name(in), dtype_name(in),
                 dtype_name(out));
  }
}

void ShiftBuilder::reshape() { outputs_[0]->reshape(inputs_[0]->shape()); }

template <typename T>
void ShiftBuilder::compute(const T* in_addr, T* out_addr, const int* input_shape, int input_axes,
                           int axis, int shift_dir, int shift_num, int in_idx, int out_idx,
                           int loop_idx) {
  if (loop_idx == input_axes) {
    out_addr[out_idx] = in_addr[in_idx];
    return;
  }
  const int len = input_shape[loop_idx];
  int s = 0;
  if (loop_idx == axis) {
    s = (shift_dir == CH_SHIFT_R || shift_dir == CH_SHIFT_CR) ? shift_num : -shift_num;
  }
  const bool cyclic = shift_dir == CH_SHIFT_CL || shift_dir == CH_SHIFT_CR;
  for (int i = 0; i < len; ++i) {
    int64 m = static_cast<int64>(i) - s;
    if (cyclic) {
      m %= len;
      if (m < 0) m += len;
    } else if (m < 0 || m >= len) {
      continue;
    }
    compute<T>(in_addr, out_addr, input_shape, input_axes, axis, shift_dir, shift_num,
               in_idx * len + static_cast<int>(m), out_idx * len + i, loop_idx + 1);
  }
}

void ShiftBuilder::compute() {
  if (axis_ != 1) QYLANG_FATAL_LOG("Not implement shift axis except channel axis!");
  const Tensor& in = *inputs_[0];
  Tensor& out = *outputs_[0];
  const size_t width = Tensor::get_dtype_size(in.get_dtype());
  void* dst = out.get_memdata()->data();
  memset(dst, 0, static_cast<size_t>(in.count()) * width);
  const std::vector<int> shape = in.shape();
  const void* src = in.get_memdata()->data();
  with_element_width(static_cast<int>(width), [&](auto e) {
    using T = decltype(e);
    compute<T>(static_cast<const T*>(src), static_cast<T*>(dst), shape.data(), in.num_axes(), axis_,
               shift_dir_, shift_num_, 0, 0, 0);
  });
}

void ShiftBuilder::build_for_npu() {
  add_channel_shift_layer_unified(p_qycompiler, shift_dir_, shift_num_,
                                  describe_tensor(*inputs_[0]), describe_tensor(*outputs_[0]));
}

namespace {

void shift_op(const Tensor& tensor_i, Tensor& tensor_o, int dir, int num, int axis) {
  std::vector<const Tensor*> inputs{&tensor_i};
  std::vector<Tensor*> outputs{&tensor_o};
  ShiftBuilder builder(inputs, outputs, dir, num, axis);
  builder.build();
}

}  // namespace

void lshift(const Tensor& tensor_i, Tensor& tensor_o, int num, int axis) {
  shift_op(tensor_i, tensor_o, CH_SHIFT_L, num, axis);
}
void rshift(const Tensor& tensor_i, Tensor& tensor_o, int num, int axis) {
  shift_op(tensor_i, tensor_o, CH_SHIFT_R, num, axis);
}
void clshift(const Tensor& tensor_i, Tensor& tensor_o, int num, int axis) {
  shift_op(tensor_i, tensor_o, CH_SHIFT_CL, num, axis);
}
void crshift(const Tensor& tensor_i, Tensor& tensor_o, int num, int axis) {
  shift_op(tensor_i, tensor_o, CH_SHIFT_CR, num, axis);
}

}  // namespace qylang
