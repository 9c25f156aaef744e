// Quantisation of a float tensor, or requantisation of an integer one, to
// an 8- or 16-bit tensor with float scales and an output zero point, per
// tensor or per channel: one float-scale requantisation layer when
// compiling.
#ifndef QYLANG_REQUANT_FP_BUILDER_H_
#define QYLANG_REQUANT_FP_BUILDER_H_

#include <vector>

#include "ir_builder.h"
#include "ops_elementwise.h"

namespace qylang {

class RequantFp32toIntBuilder : public IRBuilder {
 public:
  RequantFp32toIntBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
                          bool is_scale_pc, float scale_val, const std::vector<float>& scale_vec,
                          bool is_offset_pc, int32 offset_val, const std::vector<int32>& offset_vec,
                          float offset_fp_val, const std::vector<float>& offset_fp_vec, int32 mode,
                          RoundingMode round_mode);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

 private:
  void expand();

  bool is_scale_pc_;
  bool is_offset_pc_;
  int32 mode_;
  float scale_val_ = 0.f;
  float offset_fp_val_ = 0.f;
  std::vector<float> scale_vec_;
  std::vector<float> offset_fp_vec_;
  int32 offset_val_ = 0;
  std::vector<int32> offset_vec_;
  RoundingMode round_mode_;
};

}  // namespace qylang

#endif  // QYLANG_REQUANT_FP_BUILDER_H_
