#include "expand_dims_builder.h"

#include "recorded_shape.h"
#include "ops_elementwise.h"
#include "qycompiler_if_unified_datatype.h"
#include "session.h"

namespace qylang {

ExpandDimsBuilder::ExpandDimsBuilder(const std::vector<const Tensor*>& inputs,
                                     std::vector<Tensor*>& outputs, const ExpandDimsParam& param)
    : IRBuilder(inputs, outputs), param_(param) {}

void ExpandDimsBuilder::pre_build() {
  QYLANG_CHECK_EQ((int)this->inputs_.size(), 1);
  QYLANG_CHECK_EQ((int)this->outputs_.size(), 1);
  QYLANG_CHECK_LE(this->inputs_[0]->num_axes(), 8);
  const int n = inputs_[0]->num_axes();
  const int a = param_.axis < 0 ? param_.axis + n + 1 : param_.axis;
  if (a < 0 || a > n) {
    QYLANG_FATAL("expand_dims: axis %d is outside 0..%d for an input of %d axes\n", param_.axis, n,
                 n);
  }
  if (param_.ndims < 0) QYLANG_FATAL("expand_dims: ndims %d is negative\n", param_.ndims);
  if (n + param_.ndims > 8) {
    QYLANG_FATAL("expand_dims: %d new axes on an input of %d give more than the 8 axes a tensor "
                 "can have\n",
                 param_.ndims, n);
  }
  if (outputs_[0]->get_dtype() != inputs_[0]->get_dtype()) {
    QYLANG_FATAL("expand_dims: the output is %s, the input %s; they must agree\n",
                 dtype_name(outputs_[0]->get_dtype()), dtype_name(inputs_[0]->get_dtype()));
  }
  input_shape_ = inputs_[0]->shape();
}

void ExpandDimsBuilder::reshape() {
  const std::vector<int>& s = inputs_[0]->shape();
  const int n = static_cast<int>(s.size());
  const int a = param_.axis < 0 ? param_.axis + n + 1 : param_.axis;
  const int k = param_.ndims;
  std::vector<int> shape;
  for (int i = 0; i < n + k; ++i) shape.push_back(i < a ? s[i] : i < a + k ? 1 : s[i - k]);
  outputs_[0]->reshape(shape);
}

void ExpandDimsBuilder::compute() {
  outputs_[0]->set_data(static_cast<const char*>(inputs_[0]->get_memdata()->data()));
}

void ExpandDimsBuilder::build_for_npu() {
  const qycompiler::DataInfo in = describe_tensor(*inputs_[0], input_shape_);
  add_expand_dims_layer_unified(p_qycompiler, param_.axis, param_.ndims, in,
                                describe_tensor(*outputs_[0]));
}

}  // namespace qylang
