// Integer shifts of a tensor by a shift tensor (one value, one per channel
// or one per element, broadcast) or by one scalar count: arithmetic left and
// right shifts and the rounding right shift, with plain integer results
// kept to the output's width. One shift layer when compiling.
#ifndef QYLANG_ELEMENTWISE_SHIFT_BUILDER_H_
#define QYLANG_ELEMENTWISE_SHIFT_BUILDER_H_

#include <vector>

#include "ir_builder.h"
#include "ops_elementwise.h"

namespace qylang {

class ElementwiseShiftBuilder : public IRBuilder {
 public:
  ElementwiseShiftBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
                          ElementwiseShiftType type, uint32 num);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

 private:
  ElementwiseShiftType type_;
  int num_;
  int shift_mode = 0;
  int shift_is_const = 0;
};

}  // namespace qylang

#endif  // QYLANG_ELEMENTWISE_SHIFT_BUILDER_H_
