/*
 * Drops axes of extent 1 from a tensor's shape and carries its elements over in the same order.
 * pre_build records the input shape that build_for_npu later describes, while reshape works out
 * the output shape that compute relies on for its copy length.
 */
#include "squeeze_builder.h"

#include "recorded_shape.h"
#include "ops_elementwise.h"
#include "qycompiler_if_unified_datatype.h"
#include "qylog.h"
#include "session.h"

namespace qylang {

SqueezeBuilder::SqueezeBuilder(const std::vector<const Tensor*>& inputs,
                               std::vector<Tensor*>& outputs, std::vector<int> axis)
    : IRBuilder(inputs, outputs), squeeze_axis_(std::move(axis)) {}

void SqueezeBuilder::pre_build() {
  QYLANG_CHECK_EQ((int)this->inputs_.size(), 1);
  QYLANG_CHECK_EQ((int)this->outputs_.size(), 1);
  QYLANG_CHECK_LE((int)this->inputs_[0]->num_axes(), 8);
  if (outputs_[0]->get_dtype() != inputs_[0]->get_dtype()) {
    QYLANG_FATAL("squeeze: the output is %s, the input %s; they must agree\n",
                 dtype_name(outputs_[0]->get_dtype()), dtype_name(inputs_[0]->get_dtype()));
  }
  input_shape_ = inputs_[0]->shape();
}

void SqueezeBuilder::reshape() {
  const std::vector<int>& bottom_shape = inputs_[0]->shape();
  const int input_num_dims = static_cast<int>(bottom_shape.size());
  std::vector<bool> marked(bottom_shape.size(), false);
  // With no axes named, each axis of extent 1 goes: [1, 3, 1, 5] becomes [3, 5].
  if (squeeze_axis_.empty()) {
    for (int i = 0; i < input_num_dims; ++i) marked[i] = bottom_shape[i] == 1;
  }
  for (int a : squeeze_axis_) {
    // Negative axes count from the end, so -1 on four axes means 3. Naming an axis twice just sets
    // the same mark again.
    const int current = a < 0 ? a + input_num_dims : a;
    QYLANG_CHECK_LE(0, current);
    QYLANG_CHECK_LT(current, input_num_dims);
    // Removing only extents of 1 keeps the element count equal on both sides.
    QYLANG_CHECK_EQ(bottom_shape[current], 1);
    marked[current] = true;
  }
  std::vector<int> shape;
  for (int i = 0; i < input_num_dims; ++i) {
    if (!marked[i]) shape.push_back(bottom_shape[i]);
  }
  for (int d : shape) QYLOG_TAG("QYLang", 4) << "output_shape: " << d;
  for (int a : squeeze_axis_) QYLOG_TAG("QYLang", 4) << "squeeze_axis: " << a;
  outputs_[0]->reshape(shape);
}

void SqueezeBuilder::compute() {
  // Tensor::set_data copies the output's own byte count, which matches the input because pre_build
  // requires equal data types.
  outputs_[0]->set_data(static_cast<const char*>(inputs_[0]->get_memdata()->data()));
}

void SqueezeBuilder::build_for_npu() {
  const qycompiler::DataInfo in = describe_tensor(*inputs_[0], input_shape_);
  std::vector<int> axes = squeeze_axis_;
  add_squeeze_layer_unified(p_qycompiler, axes.empty() ? nullptr : axes.data(),
                            static_cast<int>(axes.size()), in, describe_tensor(*outputs_[0]));
}

}  // namespace qylang
