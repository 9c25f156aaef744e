// Rescaling of an integer tensor by a fixed-point multiplier, a shift and
// an output zero point, per tensor or per channel, in three arithmetic
// modes: one integer requantisation layer when compiling.
#ifndef QYLANG_REQUANT_INT_BUILDER_H_
#define QYLANG_REQUANT_INT_BUILDER_H_

#include <vector>

#include "ir_builder.h"
#include "ops_elementwise.h"

namespace qylang {

class RequantInt32Builder : public IRBuilder {
 public:
  RequantInt32Builder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
                      bool is_mul_shift_pc, int32 multiplier_val, int8 shift_val,
                      const std::vector<int32>& multiplier_vec, const std::vector<int32>& shift_vec,
                      bool is_offset_pc, int32 offset_val, const std::vector<int32>& offset_vec,
                      int32 mode, RoundingMode round_mode);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

 private:
  bool is_mul_shift_pc_;
  bool is_offset_pc_;
  int32 multiplier_val_ = 0;
  int8 shift_val_ = 0;
  std::vector<int32> multiplier_vec_;
  std::vector<int32> shift_vec_;
  int32 offset_val_ = 0;
  std::vector<int32> offset_vec_;
  int32 mode_;
  RoundingMode round_mode_;
};

}  // namespace qylang

#endif  // QYLANG_REQUANT_INT_BUILDER_H_
