// Host reference of the quantised parametric rectifier: the negative part
// times a broadcast slope tensor, both parts rescaled. It has no chip layer.
#ifndef QYLANG_PRELU_INT_BUILDER_H_
#define QYLANG_PRELU_INT_BUILDER_H_

#include <vector>

#include "ir_builder.h"
#include "ops_elementwise.h"

namespace qylang {

class PreluIntBuilder : public IRBuilder {
 public:
  PreluIntBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
                  int32 input_zero_point, int32 slope_zero_point, int32 output_zero_point,
                  int32 output_multipler1, int32 output_shift1, int32 output_multipler2,
                  int32 output_shift2);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

 private:
  int32 izp_;
  int32 szp_;
  int32 ozp_;
  int32 multipler1_;
  int32 shift1_;
  int32 multipler2_;
  int32 shift2_;
};

}  // namespace qylang

#endif  // QYLANG_PRELU_INT_BUILDER_H_
