#include "lut_builder.h"

#include <cstring>

#include "data_info.h"
#include "qycompiler_if_unified_datatype.h"

namespace qylang {

LutBuilder::LutBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs)
    : IRBuilder(inputs, outputs) {}

void LutBuilder::pre_build() {
  QYLANG_CHECK_EQ(static_cast<int>(inputs_.size()), 2);
  QYLANG_CHECK_EQ(static_cast<int>(outputs_.size()), 1);
  const Tensor& table = *inputs_[1];
  QYLANG_CHECK_LE(table.count(), 256);
  QYLANG_CHECK(table.get_dtype() == outputs_[0]->get_dtype());
  const DataType it = inputs_[0]->get_dtype();
  if (it != INT8 && it != UINT8) QYLANG_FATAL_LOG("Data type of tensor_i must be INT8 or UINT8");
  // Every index byte addresses one of 256 entries.
  if (table.count() < 256) {
    QYLANG_FATAL("lut: the table has %lld entries; an index byte can address 256\n",
                 static_cast<long long>(table.count()));
  }
}

void LutBuilder::reshape() { outputs_[0]->reshape(inputs_[0]->shape()); }

void LutBuilder::compute() {
  const Tensor& in = *inputs_[0];
  const uint8* idx = static_cast<const uint8*>(in.get_memdata()->data());
  const char* table = static_cast<const char*>(inputs_[1]->get_memdata()->data());
  char* dst = static_cast<char*>(outputs_[0]->get_memdata()->data());
  const size_t width = Tensor::get_dtype_size(outputs_[0]->get_dtype());
  for (int64 i = 0; i < in.count(); ++i) {
    memcpy(dst + static_cast<size_t>(i) * width, table + idx[i] * width, width);
  }
}

void LutBuilder::build_for_npu() {
  add_lut_layer_unified(p_qycompiler, describe_tensor(*inputs_[0]), describe_tensor(*inputs_[1]),
                        describe_tensor(*outputs_[0]));
}

void lut(const Tensor& tensor_i, const Tensor& table, Tensor& tensor_o) {
  std::vector<const Tensor*> inputs{&tensor_i, &table};
  std::vector<Tensor*> outputs{&tensor_o};
  LutBuilder builder(inputs, outputs);
  builder.build();
}

}  // namespace qylang
