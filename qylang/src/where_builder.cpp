/*
 * Lists the coordinates of the non-zero elements of a float tensor, one row per element and one
 * column per axis. The number of rows is known only after the data is read, so reshape reserves
 * the largest possible output and compute shrinks it at the end. The free function where wraps the
 * two tensors and runs the builder.
 */
#include "where_builder.h"

#include <climits>
#include <cmath>

#include "data_info.h"
#include "qycompiler_if_unified_datatype.h"

namespace qylang {

WhereBuilder::WhereBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs)
    : IRBuilder(inputs, outputs) {}

void WhereBuilder::pre_build() {
  QYLANG_CHECK_EQ(static_cast<int>(inputs_.size()), 1);
  QYLANG_CHECK_EQ(static_cast<int>(outputs_.size()), 1);
  QYLANG_CHECK(inputs_[0]->get_dtype() == FLOAT32);
  QYLANG_CHECK(outputs_[0]->get_dtype() == INT32);
  // The output's shape holds the element count as an int.
  QYLANG_CHECK_LE(inputs_[0]->count(), INT_MAX);
}

void WhereBuilder::reshape() {
  const Tensor& in = *inputs_[0];
  // Room for the case where every element is non-zero; compute relies on it when it writes rows
  // without a bound check.
  outputs_[0]->reshape(std::vector<int>{static_cast<int>(in.count()), in.num_axes()});
}

void WhereBuilder::compute() {
  const Tensor& in = *inputs_[0];
  const float* src = static_cast<const float*>(in.get_memdata()->data());
  const int n = in.num_axes();
  const int64 count = in.count();
  // An empty input has no non-zero element: no stride is needed.
  std::vector<int64> stride(static_cast<size_t>(n), 1);
  if (count > 0) {
    int64 s = count;
    for (int k = 0; k < n; ++k) {
      // Shape [2, 3, 4] gives strides 12, 4 and 1. Element 17 then splits into 17 / 12 = 1, 5 / 4
      // = 1 and 1 / 1 = 1.
      stride[static_cast<size_t>(k)] = s / in.shape(k);
      s = stride[static_cast<size_t>(k)];
    }
  }
  Tensor& out = *outputs_[0];
  int32* dst = static_cast<int32*>(out.get_memdata()->data());
  int64 rows = 0;
  for (int64 j = 0; j < count; ++j) {
    // NaN counts as non-zero, while -0.0 equals zero and is skipped.
    if (!(std::isnan(src[j]) || src[j] != 0.0f)) continue;
    int64 r = j;
    for (int k = 0; k < n; ++k) {
      dst[rows * n + k] = static_cast<int32>(r / stride[static_cast<size_t>(k)]);
      r %= stride[static_cast<size_t>(k)];
    }
    ++rows;
  }
  // Rows were written without gaps from the start, in ascending element order, so cutting the
  // first axis keeps exactly the rows found.
  out.reshape(std::vector<int>{static_cast<int>(rows), n});
}

void WhereBuilder::build_for_npu() {
  add_where_layer_unified(p_qycompiler, describe_tensor(*inputs_[0]),
                          describe_tensor(*outputs_[0]));
}

void where(const Tensor& tensor_i, Tensor& tensor_o) {
  std::vector<const Tensor*> inputs{&tensor_i};
  std::vector<Tensor*> outputs{&tensor_o};
  WhereBuilder builder(inputs, outputs);
  builder.build();
}

}  // namespace qylang
