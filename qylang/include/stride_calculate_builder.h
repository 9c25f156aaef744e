// Element-wise arithmetic of two tensors read with a step per axis from a
// start offset per axis (one step shared by both operands; single-element
// coefficient operands act as constants; a copy with one input): one
// strided-calculation layer when compiling.
#ifndef QYLANG_STRIDE_CALCULATE_BUILDER_H_
#define QYLANG_STRIDE_CALCULATE_BUILDER_H_

#include <vector>

#include "ir_builder.h"
#include "ops_elementwise.h"

namespace qylang {

class StrideCalculateBuilder : public IRBuilder {
 public:
  StrideCalculateBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
                         StrideCalcType op, int result_add, std::vector<int> offset,
                         std::vector<int> stride);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

 private:
  StrideCalcType op_;
  int result_add_;
  int offset_[8] = {0};
  int stride_[8] = {0};
  int a_is_const_;
  int b_is_const_;
  int input_dim_;
};

}  // namespace qylang

#endif  // QYLANG_STRIDE_CALCULATE_BUILDER_H_
