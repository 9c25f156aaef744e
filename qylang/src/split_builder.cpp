/*
 * Cuts one tensor into consecutive parts along an axis, in equal slices or by a list of sizes.
 * pre_build decides between the two and stores the result in if_avg_split_ and slice_size_, which
 * reshape and build_for_npu read, so it has to run before them. compute works on raw bytes and
 * takes each part's width from the output shapes set by reshape.
 */
#include "split_builder.h"

#include <cstring>
#include <string>

#include "data_info.h"
#include "ops_elementwise.h"
#include "qycompiler_if_unified_datatype.h"
#include "session.h"

namespace qylang {

SplitBuilder::SplitBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
                           int axis, int num, std::vector<int> size)
    : IRBuilder(inputs, outputs), axis_(axis), num_(num), size_(std::move(size)) {}

void SplitBuilder::pre_build() {
  QYLANG_CHECK_EQ((int)this->inputs_.size(), 1);
  QYLANG_CHECK_GE(num_, 1);
  QYLANG_CHECK_EQ((int)this->outputs_.size(), num_);
  const int rank = inputs_[0]->num_axes();
  if (axis_ < 0 || axis_ >= rank) {
    QYLANG_FATAL("split: axis %d is outside the input's %d axes\n", axis_, rank);
  }
  if (size_.empty()) {
    if_avg_split_ = true;
    QYLANG_CHECK_EQ(this->inputs_[0]->legacy_shape(axis_) % num_, 0);
    slice_size_ = inputs_[0]->legacy_shape(axis_) / num_;
  } else {
    // The list may be longer than num_; only its first num_ entries are summed here and used by
    // reshape.
    if (static_cast<int>(size_.size()) < num_) {
      QYLANG_FATAL("split: %d sizes for %d parts\n", static_cast<int>(size_.size()), num_);
    }
    int sum = 0;
    for (int i = 0; i < num_; ++i) sum += size_[i];
    // The parts must cover the axis exactly, because compute advances through each input row by
    // the widths of the outputs.
    QYLANG_CHECK_EQ(this->inputs_[0]->legacy_shape(axis_), sum);
  }
  check_error_inplace(inputs_[0] == outputs_[0], "split");
  // Each output takes the input's bytes as they are: an element of
  // another width would be written past its end or left half written.
  const DataType t = inputs_[0]->get_dtype();
  for (const Tensor* out : outputs_) {
    if (Tensor::get_dtype_size(out->get_dtype()) != Tensor::get_dtype_size(t)) {
      QYLANG_REFUSE_DTYPES("split", std::string("input ") + dtype_name(t) + " with output " +
                                        dtype_name(out->get_dtype()));
    }
  }
}

void SplitBuilder::reshape() {
  const std::vector<int>& in = inputs_[0]->shape();
  // A lone output covers the whole axis, so it takes the input shape unchanged.
  if (outputs_.size() == 1) {
    outputs_[0]->reshape(in);
    return;
  }
  for (int i = 0; i < num_; ++i) {
    std::vector<int> shape = in;
    shape[axis_] = if_avg_split_ ? slice_size_ : size_[i];
    outputs_[i]->reshape(shape);
  }
}

void SplitBuilder::compute() {
  const Tensor& in = *inputs_[0];
  const int64 e = Tensor::get_dtype_size(in.get_dtype());
  const int64 outer = in.count(0, axis_);
  const int64 in_row = in.count(axis_);
  const char* src = static_cast<const char*>(in.get_memdata()->data());
  int64 offset = 0;
  for (Tensor* out : outputs_) {
    // Bytes this output takes from each input row. For input [2, 6] split on axis 1 into 2 and 4
    // with 4-byte elements, the rows are 8 and 16 bytes, an input row is 24, and the second output
    // reads from byte 8 of each.
    const int64 row = out->count(axis_) * e;
    char* dst = static_cast<char*>(out->get_memdata()->data());
    // A part of zero width copies nothing and leaves the offset where it was.
    for (int64 j = 0; j < outer && row > 0; ++j) {
      memcpy(dst + j * row, src + j * in_row * e + offset, static_cast<size_t>(row));
    }
    offset += row;
  }
}

void SplitBuilder::build_for_npu() {
  std::vector<qycompiler::DataInfo> outs;
  for (const Tensor* out : outputs_) {
    qycompiler::DataInfo d = describe_output(*out);
    d.data_type = static_cast<DATA_TYPE_T>(outputs_[0]->get_dtype());
    outs.push_back(d);
  }
  // An equal split is passed as a single entry holding the number of parts, with a count of 1;
  // otherwise the sizes go along with a count of num_.
  std::vector<int> sizes = if_avg_split_ ? std::vector<int>{num_} : size_;
  add_split_layer_unified(p_qycompiler, describe_tensor(*inputs_[0]), outs.data(), num_,
                          inputs_[0]->num_axes(), axis_, sizes.data(), if_avg_split_ ? 1 : num_);
}

}  // namespace qylang
