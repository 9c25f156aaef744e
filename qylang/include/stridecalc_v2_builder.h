// Element-wise arithmetic of two tensors each read with its own step per
// axis: one strided-calculation layer when compiling.
#ifndef QYLANG_STRIDECALC_V2_BUILDER_H_
#define QYLANG_STRIDECALC_V2_BUILDER_H_

#include <vector>

#include "ir_builder.h"
#include "ops_elementwise.h"

namespace qylang {

class StrideCalculateV2Builder : public IRBuilder {
 public:
  StrideCalculateV2Builder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
                           StrideCalcType op, int result_add, std::vector<int> stride0,
                           std::vector<int> stride1);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

 private:
  StrideCalcType op_;
  int result_add_;
  int stride0_[8] = {0};
  int stride1_[8] = {0};
};

}  // namespace qylang

#endif  // QYLANG_STRIDECALC_V2_BUILDER_H_
