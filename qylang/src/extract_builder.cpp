#include "extract_builder.h"

#include <cmath>
#include <cstring>

#include "data_info.h"
#include "qycompiler_if_unified_datatype.h"
#include "qylog.h"
#include "session.h"

namespace qylang {

namespace {

// The first legacy-dimension-0 values of an INT32 tensor, never more than
// it holds.
std::vector<int> int32_values(const Tensor& t) {
  const int32* v = static_cast<const int32*>(t.get_memdata()->data());
  const int64 n = t.num() < t.count() ? t.num() : t.count();
  return std::vector<int>(v, v + n);
}

}  // namespace

ExtractBuilder::ExtractBuilder(const std::vector<const Tensor*>& inputs,
                               std::vector<Tensor*>& outputs, std::vector<int> start,
                               std::vector<int> end, std::vector<int> stride, std::vector<int> mask)
    : IRBuilder(inputs, outputs),
      start_(std::move(start)),
      end_(std::move(end)),
      stride_(std::move(stride)),
      mask_(std::move(mask)) {
  if (inputs.size() > 1) {
    if (inputs.size() != 4) {
      QYLANG_FATAL("extract: %d inputs; it takes 1, or 4 with start, end and stride tensors\n",
                   static_cast<int>(inputs.size()));
    }
    QYLANG_CHECK(inputs[1]->get_dtype() == INT32);
    QYLANG_CHECK(inputs[2]->get_dtype() == INT32);
    QYLANG_CHECK(inputs[3]->get_dtype() == INT32);
    start_ = int32_values(*inputs[1]);
    end_ = int32_values(*inputs[2]);
    stride_ = int32_values(*inputs[3]);
  }
}

bool ExtractBuilder::begin_masked(int axis) const { return !mask_.empty() && mask_[2 * axis] == 1; }

bool ExtractBuilder::end_masked(int axis) const {
  return !mask_.empty() && mask_[2 * axis + 1] == 1;
}

void ExtractBuilder::pre_build() {
  QYLANG_CHECK_EQ((int)this->outputs_.size(), 1);
  const Tensor& in = *inputs_[0];
  const int inp_axes = in.num_axes();
  QYLANG_CHECK_LE((int)start_.size(), inp_axes);
  QYLANG_CHECK_LE((int)end_.size(), inp_axes);
  QYLANG_CHECK_LE((int)stride_.size(), inp_axes);
  const int mask_size = static_cast<int>(mask_.size());
  QYLANG_CHECK(mask_size == inp_axes * 2 || mask_size == 0);
  for (int i = 0; i < static_cast<int>(end_.size()); ++i) {
    if (mask_.empty() || (mask_[2 * i] == 0 && mask_[2 * i + 1] == 0)) {
      QYLANG_CHECK_LE(end_[i], in.legacy_shape(i));
      if (i < static_cast<int>(start_.size())) QYLANG_CHECK_LE(start_[i], in.legacy_shape(i));
    }
  }
  for (int j = 0; j < inp_axes; ++j) {
    if (j >= static_cast<int>(start_.size())) start_.push_back(0);
    if (j >= static_cast<int>(end_.size())) end_.push_back(in.legacy_shape(j));
    if (j >= static_cast<int>(stride_.size())) stride_.push_back(1);
    if (begin_masked(j)) start_[j] = 0;
    if (end_masked(j)) end_[j] = in.legacy_shape(j);
    if (stride_[j] == 0) QYLANG_FATAL("extract: the stride of axis %d is 0\n", j);
  }
  // Reads stay inside each axis, as numpy's slicing keeps them: a forward
  // end past the axis (left unchecked where only the begin is masked) stops
  // at the axis' end, a backward start past it begins at its last element;
  // a backward slice running before the first element is refused.
  for (int j = 0; j < inp_axes; ++j) {
    const int dim = in.legacy_shape(j);
    if (stride_[j] > 0) {
      if (end_[j] > dim) end_[j] = dim;
    } else {
      if (dim > 0 && start_[j] > dim - 1) start_[j] = dim - 1;
      if (end_[j] < -1 && start_[j] > end_[j]) {
        QYLANG_FATAL(
            "extract layer %s: axis %d reads before its first element (start %d, end "
            "%d, stride %d)\n",
            outputs_[0]->name().c_str(), j, start_[j], end_[j], stride_[j]);
      }
    }
  }
  check_error_inplace(inputs_[0] == outputs_[0], "Extract");
}

void ExtractBuilder::reshape() {
  const Tensor& in = *inputs_[0];
  std::vector<int> shape;
  for (int i = 0; i < in.num_axes(); ++i) {
    const int e = end_masked(i) ? in.legacy_shape(i) : end_[i];
    const int s = begin_masked(i) ? 0 : start_[i];
    const int d =
        static_cast<int>(std::ceil(static_cast<float>(e - s) / static_cast<float>(stride_[i])));
    QYLOG_TAG("QYLang", 4) << "Extract axis " << i << ": start=" << start_[i] << ", end=" << end_[i]
                           << ", stride=" << stride_[i] << ", top_shape=" << d;
    shape.push_back(d);
  }
  outputs_[0]->reshape(shape);
}

void ExtractBuilder::compute() {
  const Tensor& in = *inputs_[0];
  Tensor& out = *outputs_[0];
  const DataType t = in.get_dtype();
  if (t == DOUBLE || t > BF16 || t < FLOAT32) QYLANG_FATAL_LOG("Wrong input data type");
  const int64 e = Tensor::get_dtype_size(t);
  const int rank = in.num_axes();
  const char* src = static_cast<const char*>(in.get_memdata()->data());
  char* dst = static_cast<char*>(out.get_memdata()->data());
  std::vector<int> index(static_cast<size_t>(rank));
  for (int64 o = 0; o < out.count(); ++o) {
    int64 rest = o;
    for (int d = rank - 1; d >= 0; --d) {
      const int q = static_cast<int>(rest % out.shape()[d]);
      rest /= out.shape()[d];
      const int64 at = static_cast<int64>(start_[d]) + static_cast<int64>(stride_[d]) * q;
      const int last = in.legacy_shape(d) - 1;
      index[d] = static_cast<int>(at < last ? at : last);
    }
    memcpy(dst + o * e, src + static_cast<int64>(in.offset(index)) * e, static_cast<size_t>(e));
  }
}

void ExtractBuilder::build_for_npu() {
  qycompiler::DataInfo none;
  memset(&none, 0, sizeof(none));
  const bool tensors = inputs_.size() == 4;
  int begin_mask = 0;
  int end_mask = 0;
  for (int i = 0; i < inputs_[0]->num_axes() && !mask_.empty(); ++i) {
    if (mask_[2 * i] == 1) begin_mask |= 1 << i;
    if (mask_[2 * i + 1] == 1) end_mask |= 1 << i;
  }
  add_stride_slice_layer_unified(
      p_qycompiler, static_cast<int>(inputs_.size()), begin_mask, end_mask, start_.data(),
      end_.data(), describe_tensor(*inputs_[0]), tensors ? describe_tensor(*inputs_[1]) : none,
      tensors ? describe_tensor(*inputs_[2]) : none, tensors ? describe_tensor(*inputs_[3]) : none,
      describe_tensor(*outputs_[0]), stride_.data());
}

}  // namespace qylang
