// Host reference of the quantised rectifier with zero points, an optional
// rescaled negative slope and a clamp window. It has no chip layer.
#ifndef QYLANG_RELU_INT_BUILDER_H_
#define QYLANG_RELU_INT_BUILDER_H_

#include <vector>

#include "ir_builder.h"
#include "ops_elementwise.h"

namespace qylang {

class ReluIntBuilder : public IRBuilder {
 public:
  ReluIntBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
                 int32 input_zero_point, int32 output_zero_point, int32 relu_min, int32 relu_max,
                 bool has_slope, int32 slope_multipler, int32 slope_shift, int32 mode);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

 private:
  int32 input_zero_point_;
  int32 output_zero_point_;
  int32 relu_min_;
  int32 relu_max_;
  int32 mode_;
  bool has_slope_;
  int32 slope_multipler_;
  int32 slope_shift_;
};

}  // namespace qylang

#endif  // QYLANG_RELU_INT_BUILDER_H_
