// Pads every axis of a tensor of up to four axes before and after, with a
// constant or a mirror image of its own elements.
#ifndef QYLANG_PAD_BUILDER_H_
#define QYLANG_PAD_BUILDER_H_

#include <vector>

#include "ir_builder.h"
#include "ops_shape.h"

namespace qylang {

class PadBuilder : public IRBuilder {
 public:
  PadBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
             const Scalar& pad_val, std::vector<int> paddings, PadType pad_mode);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

 private:
  Scalar pad_val_;
  PadType pad_mode_;
  int paddings_[4][2];
};

}  // namespace qylang

#endif  // QYLANG_PAD_BUILDER_H_
