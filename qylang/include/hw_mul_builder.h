// The product of a run-time height and width held in a two-element tensor,
// times a constant.
#ifndef QYLANG_HW_MUL_BUILDER_H_
#define QYLANG_HW_MUL_BUILDER_H_

#include <vector>

#include "ir_builder.h"
#include "ops_elementwise.h"

namespace qylang {

class HWMulBuilder : public IRBuilder {
 public:
  HWMulBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
               const Scalar& scalar);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

 private:
  Scalar scalar_;
};

}  // namespace qylang

#endif  // QYLANG_HW_MUL_BUILDER_H_
