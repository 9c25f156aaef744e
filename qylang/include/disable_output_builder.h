// Removes a tensor from the outputs of the network being compiled.
#ifndef QYLANG_DISABLE_OUTPUT_BUILDER_H_
#define QYLANG_DISABLE_OUTPUT_BUILDER_H_

#include <vector>

#include "ir_builder.h"
#include "ops_shape.h"

namespace qylang {

class DisableOutputBuilder : public IRBuilder {
 public:
  DisableOutputBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;
};

}  // namespace qylang

#endif  // QYLANG_DISABLE_OUTPUT_BUILDER_H_
