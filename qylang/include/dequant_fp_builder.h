// Conversion of a quantised 8- or 16-bit tensor back to float: the zero
// point removed, then a float scale, per tensor or per channel: one
// dequantisation layer when compiling.
#ifndef QYLANG_DEQUANT_FP_BUILDER_H_
#define QYLANG_DEQUANT_FP_BUILDER_H_

#include <vector>

#include "ir_builder.h"
#include "ops_elementwise.h"

namespace qylang {

class DequantInttoFp32Builder : public IRBuilder {
 public:
  DequantInttoFp32Builder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
                          bool is_scale_pc, float scale_val, const std::vector<float>& scale_vec,
                          bool is_offset_pc, int32 offset_val,
                          const std::vector<int32>& offset_vec);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

 private:
  void expand();

  bool is_scale_pc_;
  bool is_offset_pc_;
  float scale_val_ = 0.f;
  std::vector<float> scale_vec_;
  int32 offset_val_ = 0;
  std::vector<int32> offset_vec_;
};

}  // namespace qylang

#endif  // QYLANG_DEQUANT_FP_BUILDER_H_
