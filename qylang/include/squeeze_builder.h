// Removes axes of extent 1: the listed ones, or all of them for an empty list.
#ifndef QYLANG_SQUEEZE_BUILDER_H_
#define QYLANG_SQUEEZE_BUILDER_H_

#include <vector>

#include "ir_builder.h"
#include "ops_shape.h"

namespace qylang {

class SqueezeBuilder : public IRBuilder {
 public:
  SqueezeBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
                 std::vector<int> axis);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

 private:
  std::vector<int> squeeze_axis_;
  std::vector<int> input_shape_;
};

}  // namespace qylang

#endif  // QYLANG_SQUEEZE_BUILDER_H_
