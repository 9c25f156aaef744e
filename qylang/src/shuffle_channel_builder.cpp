#include "shuffle_channel_builder.h"

#include <cstring>

#include "ops_elementwise.h"
#include "qycompiler_if.h"
#include "qycompiler_if_fix8b.h"
#include "session.h"

namespace qylang {

ShuffleChannelBuilder::ShuffleChannelBuilder(const std::vector<const Tensor*>& inputs,
                                             std::vector<Tensor*>& outputs, int group)
    : IRBuilder(inputs, outputs), group_(group) {}

void ShuffleChannelBuilder::pre_build() {
  QYLANG_CHECK_EQ(this->inputs_.size(), 1);
  QYLANG_CHECK_EQ(this->outputs_.size(), 1);
  QYLANG_CHECK_GT(group_, 0);
  const DataType input_dtype = inputs_[0]->get_dtype();
  QYLANG_CHECK_EQ(input_dtype, this->outputs_[0]->get_dtype());
  if (inputs_[0]->num_axes() < 2) {
    QYLANG_FATAL("shuffle_channel: the input has %d axes; it needs [N, C, ...]\n",
                 inputs_[0]->num_axes());
  }
}

void ShuffleChannelBuilder::reshape() { outputs_[0]->reshape(inputs_[0]->shape()); }

// Every element type: the elements are moved as they are.
void ShuffleChannelBuilder::compute() {
  const Tensor& in = *inputs_[0];
  const int chs = in.shape()[1];
  const int group_row = group_;
  const int group_column = chs / group_;
  if (chs % group_ != 0) QYLANG_CHECK_EQ(chs, (group_column * group_row));
  const int64 block = in.count(2) * Tensor::get_dtype_size(in.get_dtype());
  const char* src = static_cast<const char*>(in.get_memdata()->data());
  char* dst = static_cast<char*>(outputs_[0]->get_memdata()->data());
  for (int n = 0; n < in.shape()[0]; ++n) {
    const int64 batch = static_cast<int64>(n) * chs * block;
    for (int i = 0; i < group_row; ++i) {
      for (int j = 0; j < group_column; ++j) {
        memcpy(dst + batch + (static_cast<int64>(j) * group_row + i) * block,
               src + batch + (static_cast<int64>(i) * group_column + j) * block,
               static_cast<size_t>(block));
      }
    }
  }
}

void ShuffleChannelBuilder::build_for_npu() {
  const Tensor& in = *inputs_[0];
  const Tensor& out = *outputs_[0];
  switch (in.get_dtype()) {
    case FLOAT32:
    case FLOAT16:
    case BF16:
      add_shufflechannel_layer(p_qycompiler, in.shape().data(), in.num_axes(), in.name().c_str(),
                               out.shape().data(), out.num_axes(), out.name().c_str(), group_);
      break;
    case INT8:
    case UINT8:
      add_shufflechannel_layer_fix8b(p_qycompiler, in.shape().data(), in.num_axes(),
                                     in.name().c_str(), out.shape().data(), out.num_axes(),
                                     out.name().c_str(), group_, in.get_dtype() == INT8 ? 1 : 0);
      break;
    default:
      // Left out, the network would lose the layer and still compile.
      QYLANG_FATAL("shuffle_channel: no chip form for %s\n", dtype_name(in.get_dtype()));
  }
}

}  // namespace qylang
