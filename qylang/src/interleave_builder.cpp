#include "interleave_builder.h"

#include <algorithm>

#include "data_info.h"
#include "element_width.h"
#include "ops_elementwise.h"
#include "qycompiler_if_unified_datatype.h"

namespace qylang {

namespace {

// The four working slots of a shape of more than four axes: the axes
// before the interleave axis folded together (spilling into the next slot
// once a slot exceeds 65535), the axis alone, the axes after it folded
// likewise. False when more than four slots are needed.
bool fits_four_slots(const std::vector<int>& shape, int axis) {
  long long slots[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  int s = 0;
  for (int p = 0; p < static_cast<int>(shape.size()); ++p) {
    if (p == axis) {
      if (axis != 0) ++s;
      if (s >= 8) return false;
      slots[s] = shape[static_cast<size_t>(p)];
      ++s;
    } else {
      if (slots[s] > 0xFFFF) ++s;
      if (s >= 8) return false;
      slots[s] *= shape[static_cast<size_t>(p)];
    }
  }
  long long four = 1, all = 1;
  for (int i = 0; i < 4; ++i) four *= slots[i];
  for (int d : shape) all *= d;
  return four == all;
}

}  // namespace

InterleaveBuilder::InterleaveBuilder(const std::vector<const Tensor*>& inputs,
                                     std::vector<Tensor*>& outputs, int axis, int step)
    : IRBuilder(inputs, outputs), axis_(axis), step_(step) {}

void InterleaveBuilder::pre_build() {
  QYLANG_CHECK_EQ((int)this->inputs_.size(), 2);
  QYLANG_CHECK_EQ((int)this->outputs_.size(), 1);
  check_error_inplace(inputs_[0] == outputs_[0], "Interleave");
  check_error_inplace(inputs_[1] == outputs_[0], "Interleave");
  // The host walk is defined only within these limits.
  const Tensor& a = *inputs_[0];
  const Tensor& b = *inputs_[1];
  if (a.shape() != b.shape() || a.get_dtype() != b.get_dtype() ||
      outputs_[0]->get_dtype() != a.get_dtype()) {
    QYLANG_FATAL("interleave: the inputs and the output must share one shape and type\n");
  }
  if (axis_ < 0 || axis_ >= a.num_axes()) {
    QYLANG_FATAL("interleave: axis %d is outside the input's %d axes\n", axis_, a.num_axes());
  }
  const int extent = a.shape(axis_);
  if (step_ < 1 || extent % step_ != 0) {
    QYLANG_FATAL("interleave: step %d is not a positive divisor of the axis extent %d\n", step_,
                 extent);
  }
  if (a.num_axes() > 4 && !fits_four_slots(a.shape(), axis_)) {
    QYLANG_FATAL_LOG("Unsupported Input Shape!");
  }
}

void InterleaveBuilder::reshape() {
  const Tensor& in = *inputs_[0];
  std::vector<int> shape(static_cast<size_t>(in.num_axes()));
  for (int i = 0; i < in.num_axes(); ++i) {
    shape[static_cast<size_t>(i)] = in.legacy_shape(i) * (i == axis_ ? 2 : 1);
  }
  outputs_[0]->reshape(shape);
}

// Along the axis, slice a of input 0 goes to (a / step) · 2·step + a % step
// and slice a of input 1 step places after it.
template <typename T>
void InterleaveBuilder::compute() {
  const Tensor& in = *inputs_[0];
  const T* x0 = static_cast<const T*>(in.get_memdata()->data());
  const T* x1 = static_cast<const T*>(inputs_[1]->get_memdata()->data());
  T* y = static_cast<T*>(outputs_[0]->get_memdata()->data());
  const int64 outer = in.count(0, axis_);
  const int64 extent = in.shape(axis_);
  const int64 inner = in.count(axis_ + 1);
  for (int64 o = 0; o < outer; ++o) {
    for (int64 a = 0; a < extent; ++a) {
      const int64 at = (a / step_) * 2 * step_ + a % step_;
      const int64 from = (o * extent + a) * inner;
      const int64 to0 = (o * 2 * extent + at) * inner;
      const int64 to1 = to0 + step_ * inner;
      std::copy(x0 + from, x0 + from + inner, y + to0);
      std::copy(x1 + from, x1 + from + inner, y + to1);
    }
  }
}

void InterleaveBuilder::compute() {
  const DataType t = inputs_[0]->get_dtype();
  if (t == DOUBLE || t == UNKNOW_TYPE) QYLANG_FATAL_LOG("Wrong input data type");
  with_element_width(Tensor::get_dtype_size(t), [this](auto e) { compute<decltype(e)>(); });
}

void InterleaveBuilder::build_for_npu() {
  const std::vector<qycompiler::DataInfo> inputs = {describe_output(*inputs_[0]),
                                                    describe_output(*inputs_[1])};
  add_interleave_layer_unified(p_qycompiler, inputs, axis_, step_, describe_tensor(*outputs_[0]));
}

void interleave(const Tensor& tensor_i0, const Tensor& tensor_i1, Tensor& tensor_o, int axis,
                int step) {
  std::vector<const Tensor*> inputs{&tensor_i0, &tensor_i1};
  std::vector<Tensor*> outputs{&tensor_o};
  InterleaveBuilder builder(inputs, outputs, axis, step);
  builder.build();
}

}  // namespace qylang
