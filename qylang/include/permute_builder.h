// Reorders the axes of a tensor: output axis i is input axis order[i]; a
// short order is completed with the remaining axes in their own order.
#ifndef QYLANG_PERMUTE_BUILDER_H_
#define QYLANG_PERMUTE_BUILDER_H_

#include <vector>

#include "ir_builder.h"
#include "ops_shape.h"

namespace qylang {

class PermuteBuilder : public IRBuilder {
 public:
  PermuteBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
                 std::vector<int> order);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

 private:
  std::vector<int> order_;
};

}  // namespace qylang

#endif  // QYLANG_PERMUTE_BUILDER_H_
