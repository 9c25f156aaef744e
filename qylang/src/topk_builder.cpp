/*
 * Selects the first k values along one axis in the requested order and writes them, with their
 * positions on that axis, to two outputs of equal shape. reshape must run before compute and
 * build_for_npu, because it turns the requested k into the k_ that both of them use. The host
 * result comes from a plain selection loop over each line of the axis.
 */
#include "topk_builder.h"

#include <vector>

#include "data_info.h"
#include "key_order.h"
#include "ops_elementwise.h"
#include "qycompiler_if_unified_datatype.h"
#include "qylog.h"

namespace qylang {

// Members are initialised in declaration order, so k_ must be declared ahead of k_given_, which
// copies it.
TopkBuilder::TopkBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
                         int k, int dim, bool descending)
    : IRBuilder(inputs, outputs), k_(k), dim_(dim), descending_(descending), k_given_(k) {}

void TopkBuilder::pre_build() {
  QYLANG_CHECK_EQ((int)this->inputs_.size(), 1);
  QYLANG_CHECK_EQ((int)this->outputs_.size(), 2);
  QYLANG_CHECK_OP_TEXT(dim_, "dim_", <, 4, "(4)");
  // Negative axes are refused, not counted from the end.
  QYLANG_CHECK_GE(dim_, 0);
  QYLANG_CHECK_OP_TEXT(this->inputs_[0]->get_dtype(), "this->inputs_[0]->get_dtype()", ==, FLOAT32,
                       "FLOAT32");
  QYLANG_CHECK_OP_TEXT(this->outputs_[0]->get_dtype(), "this->outputs_[0]->get_dtype()", ==,
                       FLOAT32, "FLOAT32");
  QYLANG_CHECK_OP_TEXT(this->outputs_[1]->get_dtype(), "this->outputs_[1]->get_dtype()", ==, INT32,
                       "INT32");
  if (!outputs_[0]->shape().empty() || !outputs_[1]->shape().empty()) {
    QYLOG_TAG("QYLang", 3) << "No need to specify output tensor shape.";
  }
  // The reference walks the four-axis view.
  const int rank = inputs_[0]->num_axes();
  if (rank > 4) QYLANG_FATAL("topk: the input has %d axes; at most 4 are supported\n", rank);
  if (dim_ >= rank) QYLANG_FATAL("topk: axis %d is outside the input's %d axes\n", dim_, rank);
}

void TopkBuilder::reshape() {
  std::vector<int> shape = inputs_[0]->shape();
  // Starts again from the requested k, so an earlier fallback does not stick. With k = 5, an axis
  // of 3 gives -1, and a later axis of 8 gives 5 again.
  k_ = k_given_;
  if (k_ <= 0 || k_ > shape[dim_]) {
    k_ = -1;
    QYLOG_TAG("QYLang", 3) << "Sort all data in descending order on the specified axis.";
  } else {
    shape[dim_] = k_;
  }
  outputs_[0]->reshape(shape);
  outputs_[1]->reshape(shape);
}

// Repeated selection with a strict comparison, so the lowest position wins
// among equal values; taken positions are marked, not overwritten.
template <typename T>
void TopkBuilder::compute() {
  const Tensor& in = *inputs_[0];
  const T* x = static_cast<const T*>(in.get_memdata()->data());
  T* values = static_cast<T*>(outputs_[0]->get_memdata()->data());
  int32* indices = static_cast<int32*>(outputs_[1]->get_memdata()->data());
  const int64 n = in.shape(dim_);
  const int64 kk = k_ == -1 ? n : k_;
  const int64 inner = in.count(dim_ + 1);
  const int64 outer = in.count(0, dim_);
  std::vector<char> taken(static_cast<size_t>(n));
  for (int64 a = 0; a < outer; ++a) {
    for (int64 b = 0; b < inner; ++b) {
      // For shape [2, 3, 4], axis 1 and k 2, inner is 4. The line at a = 1, b = 2 starts at input
      // element 14 and output element 10, and both advance by 4.
      const T* line = x + a * n * inner + b;
      const int64 out = a * kk * inner + b;
      std::fill(taken.begin(), taken.end(), 0);
      for (int64 t = 0; t < kk; ++t) {
        int64 at = -1;
        // Because kk never exceeds n, a free position remains in each round and at ends up
        // non-negative. The first free position is taken without a comparison.
        for (int64 c = 0; c < n; ++c) {
          if (taken[static_cast<size_t>(c)]) continue;
          if (at < 0 || key_before(line[c * inner], line[at * inner], descending_)) at = c;
        }
        taken[static_cast<size_t>(at)] = 1;
        values[out + t * inner] = line[at * inner];
        indices[out + t * inner] = static_cast<int32>(at);
      }
    }
  }
}

// pre_build admits only FLOAT32, so this is the one instantiation needed.
void TopkBuilder::compute() { compute<float>(); }

void TopkBuilder::build_for_npu() {
  add_topk_layer_unified(p_qycompiler, k_, dim_, descending_, describe_tensor(*inputs_[0]),
                         describe_tensor(*outputs_[0]), describe_tensor(*outputs_[1]));
}

}  // namespace qylang
