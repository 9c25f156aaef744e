// Declares a tensor as constant data of the network being compiled.
#ifndef QYLANG_CONSTDATA_BUILDER_H_
#define QYLANG_CONSTDATA_BUILDER_H_

#include <vector>

#include "ir_builder.h"
#include "ops_shape.h"

namespace qylang {

class ConstdataBuilder : public IRBuilder {
 public:
  ConstdataBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;
};

}  // namespace qylang

#endif  // QYLANG_CONSTDATA_BUILDER_H_
