#include "shape_fetch_builder.h"

#include "data_info.h"
#include "ops_elementwise.h"
#include "qycompiler_if_unified_datatype.h"
#include "session.h"

namespace qylang {

ShapeFetchBuilder::ShapeFetchBuilder(const std::vector<const Tensor*>& inputs,
                                     std::vector<Tensor*>& outputs, ShapeFetchParam param)
    : IRBuilder(inputs, outputs), param_(param) {}

void ShapeFetchBuilder::pre_build() {
  QYLANG_CHECK_EQ((int)this->inputs_.size(), 1);
  QYLANG_CHECK_EQ((int)this->outputs_.size(), 1);
  // The fetched axes are read from the input's shape, and written as INT32.
  const int rank = inputs_[0]->num_axes();
  if (param_.begin_axis < 0 || param_.begin_axis > param_.end_axis || param_.end_axis > rank ||
      param_.step < 1) {
    QYLANG_FATAL("shape_fetch: axes %d to %d by %d do not lie within the input's %d axes\n",
                 param_.begin_axis, param_.end_axis, param_.step, rank);
  }
  if (outputs_[0]->get_dtype() != INT32) {
    QYLANG_FATAL("shape_fetch: the output is %s; it must be INT32\n",
                 dtype_name(outputs_[0]->get_dtype()));
  }
}

void ShapeFetchBuilder::reshape() {
  const int span = param_.end_axis - param_.begin_axis;
  outputs_[0]->reshape(std::vector<int>{(span + param_.step - 1) / param_.step});
}

void ShapeFetchBuilder::compute() {
  int32* out = static_cast<int32*>(outputs_[0]->get_memdata()->data());
  for (int a = param_.begin_axis; a < param_.end_axis; a += param_.step) {
    *out++ = inputs_[0]->shape()[a];
  }
}

void ShapeFetchBuilder::build_for_npu() {
  qycompiler::QyShapeFetchParam p;
  p.begin_axis = param_.begin_axis;
  p.end_axis = param_.end_axis;
  p.step = param_.step;
  add_shape_fetch_layer_unified(p_qycompiler, &p, describe_tensor(*inputs_[0]),
                                describe_tensor(*outputs_[0]));
}

}  // namespace qylang
