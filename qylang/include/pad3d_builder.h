// The pad builder for five-axis tensors.
#ifndef QYLANG_PAD3D_BUILDER_H_
#define QYLANG_PAD3D_BUILDER_H_

#include <vector>

#include "ir_builder.h"
#include "ops_shape.h"

namespace qylang {

// Carries the pad value, mode and amounts from construction to the IRBuilder steps it overrides,
// since none of those steps takes arguments.
class Pad3dBuilder : public IRBuilder {
 public:
  Pad3dBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
               const Scalar& pad_val, std::vector<int> paddings, PadType pad_mode);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

 private:
  Scalar pad_val_;
  PadType pad_mode_;
  // One row per axis, two amounts each.
  int paddings_[5][2];
};

}  // namespace qylang

#endif  // QYLANG_PAD3D_BUILDER_H_
