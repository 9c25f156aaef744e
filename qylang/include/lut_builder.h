// A 256-entry table looked up by every byte of an 8-bit index tensor.
#ifndef QYLANG_LUT_BUILDER_H_
#define QYLANG_LUT_BUILDER_H_

#include <vector>

#include "ir_builder.h"
#include "qylang_export.h"

namespace qylang {

class LutBuilder : public IRBuilder {
 public:
  LutBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;
};

QYLANG_API void lut(const Tensor& tensor_i, const Tensor& table, Tensor& tensor_o);

}  // namespace qylang

#endif  // QYLANG_LUT_BUILDER_H_
