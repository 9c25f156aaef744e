/*
 * Reorders the axes of one tensor, either on the host or as an emitted transpose layer. The order
 * may be shorter than the axis count: pre_build() validates it as if completed, and reshape()
 * really completes order_ while it derives the output shape. Both compute() and build_for_npu()
 * rely on the full order, so reshape() has to run before them.
 */
#include "permute_builder.h"

#include "data_info.h"
#include "permute_core.h"
#include "qycompiler_if_unified_datatype.h"
#include "qylog.h"
#include "session.h"

namespace qylang {

PermuteBuilder::PermuteBuilder(const std::vector<const Tensor*>& inputs,
                               std::vector<Tensor*>& outputs, std::vector<int> order)
    : IRBuilder(inputs, outputs), order_(std::move(order)) {}

void PermuteBuilder::pre_build() {
  QYLANG_CHECK_EQ(static_cast<int>(inputs_.size()), 1);
  QYLANG_CHECK_EQ(static_cast<int>(outputs_.size()), 1);
  const int axes = inputs_[0]->num_axes();
  QYLANG_CHECK_LE(static_cast<int>(order_.size()), axes);
  const DataType input_dtype = inputs_[0]->get_dtype();
  if (!(input_dtype != DOUBLE && input_dtype != UINT32)) {
    QYLANG_FATAL("input_dtype != DOUBLE && input_dtype != UINT32\n");
  }
  QYLANG_CHECK_EQ(outputs_[0]->get_dtype(), input_dtype);
  check_error_inplace(inputs_[0] == outputs_[0], "permute");
  for (int v : order_) {
    if (v < 0) QYLANG_FATAL_LOG("Order min value is 0!");
    if (v >= axes) QYLANG_FATAL_LOG("Order value must be little than input axes!");
  }
  // The completed order must name every axis once, or the output would
  // not hold the input's elements.
  std::vector<int> named(static_cast<size_t>(axes), 0);
  // A missing entry stands for its own position. On 4 axes {1, 0} counts as {1, 0, 2, 3} and
  // passes, while {2} on 3 axes counts as {2, 1, 2} and is refused.
  for (int i = 0; i < axes; ++i) {
    const int a = i < static_cast<int>(order_.size()) ? order_[i] : i;
    if (named[a]++) {
      QYLANG_FATAL(
          "permute: the order names axis %d twice (a short order ends with the missing "
          "axes in their own order)\n",
          a);
    }
  }
}

void PermuteBuilder::reshape() {
  const std::vector<int>& in = inputs_[0]->shape();
  const int n = static_cast<int>(order_.size());
  std::vector<int> shape;
  for (int i = 0; i < static_cast<int>(in.size()); ++i) {
    if (i < n) {
      shape.push_back(in[order_[i]]);
    } else {
      shape.push_back(in[i]);
      // Appending here keeps order_ in step with the shape, and the log line below reads the new
      // entry. A second call finds the order complete and adds nothing.
      order_.push_back(i);
    }
    QYLOG_TAG("QYLang", 4) << "order: " << order_[i] << ", top_shape: " << shape.back();
  }
  outputs_[0]->reshape(shape);
}

void PermuteBuilder::compute() { compute_permute(*inputs_[0], *outputs_[0], order_); }

void PermuteBuilder::build_for_npu() {
  // The order goes over as a bare pointer without a length, so it must hold one entry per input
  // axis.
  add_transpose_layer_unified(p_qycompiler, order_.data(), describe_tensor(*inputs_[0]),
                              describe_tensor(*outputs_[0]));
}

}  // namespace qylang
