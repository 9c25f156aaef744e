// FLOAT32 values rounded to integral values, halves away from zero. Built
// directly by its users; no op function.
#ifndef QYLANG_FP_ROUNDING_BUILDER_H_
#define QYLANG_FP_ROUNDING_BUILDER_H_

#include <vector>

#include "ir_builder.h"
#include "qylang_export.h"

namespace qylang {

class QYLANG_API FpRoundingBuilder : public IRBuilder {
 public:
  FpRoundingBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;
};

}  // namespace qylang

#endif  // QYLANG_FP_ROUNDING_BUILDER_H_
