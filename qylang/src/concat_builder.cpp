/*
 * Joins tensors along one axis by copying blocks of bytes. pre_build turns axis_ into a
 * non-negative index and checks that the shapes agree elsewhere; reshape, compute and
 * build_for_npu all use that index, so it has to run first.
 */
#include "concat_builder.h"

#include <cstring>

#include "data_info.h"
#include "qycompiler_if_unified_datatype.h"
#include "session.h"
#include "shape_text.h"

namespace qylang {

ConcatBuilder::ConcatBuilder(const std::vector<const Tensor*>& inputs,
                             std::vector<Tensor*>& outputs, int axis)
    : IRBuilder(inputs, outputs), axis_(axis) {}

void ConcatBuilder::pre_build() {
  QYLANG_CHECK_EQ((int)this->outputs_.size(), 1);
  if (this->inputs_.empty()) QYLANG_FATAL("concat: no inputs\n");
  for (size_t i = 0; i < this->inputs_.size(); ++i) {
    // compute() measures each input with the output's element size, so the types must match.
    QYLANG_CHECK(this->inputs_[i]->get_dtype() == this->outputs_[0]->get_dtype());
    check_error_inplace(this->inputs_[i] == this->outputs_[0], "concat");
  }
  // A negative axis counts from the end; the core takes the plain one.
  const std::vector<int>& s0 = inputs_[0]->shape();
  const int rank = static_cast<int>(s0.size());
  // For rank 4 the range is -4 to 3, and -1 becomes 3. An input without axes has no valid axis and
  // is refused.
  if (axis_ < -rank || axis_ >= rank) {
    QYLANG_FATAL("concat: axis %d is outside the %d axes of input 0\n", axis_, rank);
  }
  if (axis_ < 0) axis_ += rank;
  for (size_t i = 1; i < inputs_.size(); ++i) {
    const std::vector<int>& s = inputs_[i]->shape();
    bool same = s.size() == s0.size();
    // The size comparison above comes first so that s[d] is not read past the end of a shorter
    // shape.
    for (int d = 0; same && d < rank; ++d) same = d == axis_ || s[d] == s0[d];
    if (!same) {
      QYLANG_FATAL(
          "concat: input %d of shape %s differs from input 0 of shape %s outside axis %d\n",
          static_cast<int>(i), shape_text(s).c_str(), shape_text(s0).c_str(), axis_);
    }
  }
}

void ConcatBuilder::reshape() {
  std::vector<int> shape = inputs_[0]->shape();
  int sum = 0;
  // [2, 3, 4] and [2, 5, 4] joined on axis 1 give [2, 8, 4].
  for (const Tensor* in : inputs_) sum += in->legacy_shape(axis_);
  shape[axis_] = sum;
  outputs_[0]->reshape(shape);
}

void ConcatBuilder::compute() {
  Tensor& out = *outputs_[0];
  const int64 e = Tensor::get_dtype_size(out.get_dtype());
  const int64 outer_stride = out.count(axis_) * e;
  char* dst = static_cast<char*>(out.get_memdata()->data());
  int64 p = 0;
  for (const Tensor* in : inputs_) {
    const int64 block = in->count(axis_) * e;
    const int64 rows = in->count(0, axis_);
    const char* src = static_cast<const char*>(in->get_memdata()->data());
    // For those shapes with 4-byte elements, a row of the output is 128 bytes and the blocks are
    // 48 and 80. The second input starts at p = 48, so its two rows land at 48 and 176. An empty
    // input copies nothing and leaves p unchanged.
    for (int64 j = 0; j < rows && block > 0; ++j) {
      memcpy(dst + j * outer_stride + p, src + j * block, static_cast<size_t>(block));
    }
    p += block;
  }
}

void ConcatBuilder::build_for_npu() {
  std::vector<qycompiler::DataInfo> infos;
  for (const Tensor* in : inputs_) infos.push_back(describe_output(*in));
  add_concat_layer_unified(p_qycompiler, infos.data(), static_cast<int>(infos.size()), axis_,
                           describe_tensor(*outputs_[0]));
}

}  // namespace qylang
