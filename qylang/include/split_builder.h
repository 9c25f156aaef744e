// Cuts a tensor along one axis into num parts, even or of the given sizes.
#ifndef QYLANG_SPLIT_BUILDER_H_
#define QYLANG_SPLIT_BUILDER_H_

#include <vector>

#include "ir_builder.h"
#include "ops_shape.h"

namespace qylang {

class SplitBuilder : public IRBuilder {
 public:
  SplitBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs, int axis,
               int num, std::vector<int> size);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

 private:
  int axis_;
  int num_;
  int slice_size_ = 0;
  std::vector<int> size_;
  bool if_avg_split_ = false;
};

}  // namespace qylang

#endif  // QYLANG_SPLIT_BUILDER_H_
