/*
 * Fills a tensor with 0, 1, 2 and so on, its shape taken from the values of an int32 input tensor.
 * reshape reads those values from host memory, so they must be present at build time, also when
 * build_for_npu only adds a layer to the compiler. compute relies on the output already having
 * that shape.
 */
#include "sequence_gen_builder.h"

#include "data_info.h"
#include "qycompiler_if_unified_datatype.h"

namespace qylang {

SequenceGenBuilder::SequenceGenBuilder(const std::vector<const Tensor*>& inputs,
                                       std::vector<Tensor*>& outputs)
    : IRBuilder(inputs, outputs) {}

void SequenceGenBuilder::pre_build() {
  QYLANG_CHECK_EQ(static_cast<int>(inputs_.size()), 1);
  QYLANG_CHECK_EQ(static_cast<int>(outputs_.size()), 1);
  const DataType out = outputs_[0]->get_dtype();
  // The counts are checked first because the type checks index element 0.
  if (out != FLOAT32 && out != INT32)
    QYLANG_FATAL("sequence gen output must be float32 or int32\n");
  if (inputs_[0]->get_dtype() != INT32) QYLANG_FATAL("sequence input must be int32\n");
}

void SequenceGenBuilder::reshape() {
  const Tensor& in = *inputs_[0];
  const int axes = in.num();
  // The shape values are read from the buffer: they must all be there.
  QYLANG_CHECK_LE(axes, in.count());
  const int32* data = static_cast<const int32*>(in.get_memdata()->data());
  std::vector<int> shape(static_cast<size_t>(axes));
  // Each value becomes one output dimension, so input values {2, 3} give a 2 x 3 output; zero and
  // negative entries are refused.
  for (int i = 0; i < axes; ++i) {
    if (data[i] == 0) QYLANG_FATAL("data cant't be 0\n");
    if (data[i] < 0) QYLANG_FATAL("sequence_gen: shape entry %d is %d\n", i, data[i]);
    shape[static_cast<size_t>(i)] = data[i];
  }
  outputs_[0]->reshape(shape);
}

void SequenceGenBuilder::compute() {
  Tensor& out = *outputs_[0];
  void* dst = out.get_memdata()->data();
  // The flat position is the value, whatever the shape: 2 x 3 holds 0 to 5. As float, positions
  // are exact up to 2^24.
  for (int64 i = 0; i < out.count(); ++i) {
    if (out.get_dtype() == INT32) {
      static_cast<int32*>(dst)[i] = static_cast<int32>(i);
    } else {
      static_cast<float*>(dst)[i] = static_cast<float>(i);
    }
  }
}

void SequenceGenBuilder::build_for_npu() {
  qycompiler::DataInfo in = describe_tensor(*inputs_[0]);
  qycompiler::DataInfo out = describe_tensor(*outputs_[0]);
  add_sequence_gen_layer_unifined(p_qycompiler, &in, &out);
}

void sequence_gen(const Tensor& shape_tensor, Tensor& tensor_o) {
  std::vector<const Tensor*> inputs{&shape_tensor};
  // The constructor takes outputs by non-const reference, so it needs a named vector.
  std::vector<Tensor*> outputs{&tensor_o};
  SequenceGenBuilder builder(inputs, outputs);
  builder.build();
}

}  // namespace qylang
