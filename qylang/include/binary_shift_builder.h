// The fixed-point element-wise operator: an integer sum, difference,
// product, minimum or maximum of two tensors (or of a tensor and a scalar)
// shifted right with rounding and narrowed into the output type: one
// binary-shift layer when compiling.
#ifndef QYLANG_BINARY_SHIFT_BUILDER_H_
#define QYLANG_BINARY_SHIFT_BUILDER_H_

#include <vector>

#include "ir_builder.h"
#include "ops_elementwise.h"
#include "qylang_export.h"

namespace qylang {

class QYLANG_API BinaryShiftBuilder : public IRBuilder {
 public:
  BinaryShiftBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
                     const Scalar& scalar, int shift_num, RoundingMode round_mode, int binary_op,
                     int b_is_const, int inversed, bool is_saturate);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

 private:
  Scalar scalar_;
  int shift_num_;
  RoundingMode round_mode_;
  int binary_op_;
  int b_is_const_;
  int inversed_;
  bool is_saturate_;
};

}  // namespace qylang

#endif  // QYLANG_BINARY_SHIFT_BUILDER_H_
