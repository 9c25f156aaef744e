// Joins its inputs along one axis: one concatenation layer when compiling,
// a byte copy when computing.
#ifndef QYLANG_CONCAT_BUILDER_H_
#define QYLANG_CONCAT_BUILDER_H_

#include <vector>

#include "ir_builder.h"
#include "ops_shape.h"

namespace qylang {

class ConcatBuilder : public IRBuilder {
 public:
  ConcatBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs, int axis);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

 private:
  int axis_;
};

}  // namespace qylang

#endif  // QYLANG_CONCAT_BUILDER_H_
