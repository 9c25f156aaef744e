// The 8-bit softmax along axis 1 of a 2- or 4-axis tensor: exponentials
// from a caller's 256-entry table, requantised to INT8 or UINT8.
#ifndef QYLANG_SOFTMAX_INT_BUILDER_H_
#define QYLANG_SOFTMAX_INT_BUILDER_H_

#include <vector>

#include "ir_builder.h"
#include "ops_elementwise.h"

namespace qylang {

class SoftmaxIntBuilder : public IRBuilder {
 public:
  SoftmaxIntBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
                    const float* table, float scale, int zero_point);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

 private:
  float table_[256];
  float scale_;
  int zero_point_;
};

}  // namespace qylang

#endif  // QYLANG_SOFTMAX_INT_BUILDER_H_
