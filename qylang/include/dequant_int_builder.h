// Widening of a quantised integer tensor: the zero point removed, then a
// fixed-point multiplier and a rounding right shift, per tensor or per
// channel: one integer dequantisation layer when compiling.
#ifndef QYLANG_DEQUANT_INT_BUILDER_H_
#define QYLANG_DEQUANT_INT_BUILDER_H_

#include <vector>

#include "ir_builder.h"
#include "ops_elementwise.h"

namespace qylang {

class DequantIntBuilder : public IRBuilder {
 public:
  DequantIntBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
                    int32 lshift, bool is_mul_shift_pc, int32 mul_val, int32 shift_val,
                    const std::vector<int32>& mul_vec, const std::vector<int32>& shift_vec,
                    bool is_offset_pc, int32 offset_val, const std::vector<int32>& offset_vec,
                    int32 mode, RoundingMode round_mode);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

 private:
  void expand();

  bool is_mul_shift_pc_;
  bool is_offset_pc_;
  int32 mul_val_ = 0;
  int32 shift_val_ = 0;
  int32 offset_val_ = 0;
  int32 lshift_;
  int32 mode_;
  std::vector<int32> mul_vec_;
  std::vector<int32> shift_vec_;
  std::vector<int32> offset_vec_;
  RoundingMode round_mode_;
};

}  // namespace qylang

#endif  // QYLANG_DEQUANT_INT_BUILDER_H_
