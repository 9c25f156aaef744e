// Repeats a tensor to fill an output whose shape the caller has set.
#ifndef QYLANG_EXPAND_BUILDER_H_
#define QYLANG_EXPAND_BUILDER_H_

#include <vector>

#include "ir_builder.h"
#include "ops_shape.h"

namespace qylang {

class ExpandBuilder : public IRBuilder {
 public:
  ExpandBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs, int type);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

 private:
  // Repeat factor per output axis, the input aligned to the last axes.
  std::vector<int> tile_;
  int type_;
};

}  // namespace qylang

#endif  // QYLANG_EXPAND_BUILDER_H_
