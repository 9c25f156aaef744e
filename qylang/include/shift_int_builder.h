// Rounding shifts of an integer tensor by one constant or by one count per
// channel, saturated to the output type: one shift layer when compiling.
#ifndef QYLANG_SHIFT_INT_BUILDER_H_
#define QYLANG_SHIFT_INT_BUILDER_H_

#include <vector>

#include "ir_builder.h"
#include "ops_elementwise.h"

namespace qylang {

class ShiftIntBuilder : public IRBuilder {
 public:
  ShiftIntBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
                  bool is_shift_const, int32 shift_val, RoundingMode rounding_mode,
                  bool is_logical);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

 private:
  bool is_shift_const_;
  int32 shift_val_ = 0;
  RoundingMode rounding_mode_;
  bool is_logical_;
};

}  // namespace qylang

#endif  // QYLANG_SHIFT_INT_BUILDER_H_
