// Element-by-element conversion of a tensor into its output's data type
// under a rounding mode: one conversion layer when compiling, the chip's
// conversions when computing.
#ifndef QYLANG_CAST_BUILDER_H_
#define QYLANG_CAST_BUILDER_H_

#include <vector>

#include "ir_builder.h"
#include "ops_elementwise.h"

namespace qylang {

class CastBuilder : public IRBuilder {
 public:
  CastBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
              RoundingMode round_mode);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

 private:
  RoundingMode round_mode_;
};

}  // namespace qylang

#endif  // QYLANG_CAST_BUILDER_H_
