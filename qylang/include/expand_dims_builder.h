// Inserts axes of size 1 at a position; the data are unchanged.
#ifndef QYLANG_EXPAND_DIMS_BUILDER_H_
#define QYLANG_EXPAND_DIMS_BUILDER_H_

#include <vector>

#include "ir_builder.h"
#include "ops_shape.h"

namespace qylang {

class ExpandDimsBuilder : public IRBuilder {
 public:
  ExpandDimsBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
                    const ExpandDimsParam& param);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

 private:
  ExpandDimsParam param_;
  std::vector<int> input_shape_;
};

}  // namespace qylang

#endif  // QYLANG_EXPAND_DIMS_BUILDER_H_
