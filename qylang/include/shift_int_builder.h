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
  // How many bits the input's values take at most (32: any value of the
  // type): a left count that can take them past 32 bits is refused.
  void set_value_bits(int bits) { value_bits_ = bits; }

 private:
  void refuse_wrapping_left_counts() const;
  int value_bits_ = 32;
  bool is_shift_const_;
  int32 shift_val_ = 0;
  RoundingMode rounding_mode_;
  bool is_logical_;
};

}  // namespace qylang

#endif  // QYLANG_SHIFT_INT_BUILDER_H_
