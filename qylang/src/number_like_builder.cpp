/*
 * Fills an output shaped like the input tensor with one scalar, converted to the output's element
 * type. The input supplies the shape and element count, and the host path does not read its data.
 * Both the host and the core path take the value from scalar_bits_as(), so they start from the
 * same bits.
 */
#include "number_like_builder.h"

#include <cstring>

#include "data_info.h"
#include "ops_elementwise.h"
#include "qycompiler_if_unified_datatype.h"
#include "scalar_bits.h"

namespace qylang {

NumberLikeBuilder::NumberLikeBuilder(const std::vector<const Tensor*>& inputs, const Scalar& scalar,
                                     std::vector<Tensor*>& outputs)
    : IRBuilder(inputs, outputs), scalar_(scalar) {}

void NumberLikeBuilder::pre_build() {
  QYLANG_CHECK_EQ(static_cast<int>(inputs_.size()), 1);
  QYLANG_CHECK_GE(static_cast<int>(outputs_.size()), 1);
  const DataType out = outputs_[0]->get_dtype();
  // compute() copies each element out of a 32-bit word, which an eight-byte DOUBLE would overrun.
  if (out == DOUBLE || out == UNKNOW_TYPE) {
    QYLANG_FATAL("number_like: no %s output; the element types hold the scalar\n", dtype_name(out));
  }
}

void NumberLikeBuilder::reshape() { outputs_[0]->reshape(inputs_[0]->shape()); }

void NumberLikeBuilder::compute() {
  Tensor& out = *outputs_[0];
  const uint32_t bits = scalar_bits_as(scalar_, out.get_dtype());
  const size_t width = Tensor::get_dtype_size(out.get_dtype());
  char* dst = static_cast<char*>(out.get_memdata()->data());
  for (int64 i = 0; i < inputs_[0]->count(); ++i) {
    // Copies the first width bytes of the word, so a two-byte type takes two of its four bytes.
    memcpy(dst + static_cast<size_t>(i) * width, &bits, width);
  }
}

void NumberLikeBuilder::build_for_npu() {
  const Tensor& in = *inputs_[0];
  const Tensor& out = *outputs_[0];
  // The core takes the value in the output's own type, as the host writes it.
  uint64_t value = scalar_bits_as(scalar_, out.get_dtype());
  const std::string name = "scalar_" + in.name();
  qycompiler::DataInfo scalar;
  // Clears the fields that are not set below.
  memset(&scalar, 0, sizeof(scalar));
  // The descriptor points into the local name and value, so both must stay alive until the layer
  // call returns.
  scalar.name = const_cast<char*>(name.c_str());
  scalar.dim = 1;
  scalar.data = &value;
  scalar.scale = 1;
  scalar.data_type = static_cast<DATA_TYPE_T>(out.get_dtype());
  add_number_like_layer_unified(p_qycompiler, describe_tensor(in), scalar, describe_tensor(out));
}

void number_like(const Tensor& tensor_like, const Scalar& scalar_i, Tensor& tensor_o) {
  std::vector<const Tensor*> inputs{&tensor_like};
  std::vector<Tensor*> outputs{&tensor_o};
  NumberLikeBuilder builder(inputs, scalar_i, outputs);
  builder.build();
}

}  // namespace qylang
