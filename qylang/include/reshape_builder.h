// Gives a tensor a new shape from a list of shape codes (or from an INT32
// shape tensor); the data are unchanged.
#ifndef QYLANG_RESHAPE_BUILDER_H_
#define QYLANG_RESHAPE_BUILDER_H_

#include <vector>

#include "ir_builder.h"
#include "ops_shape.h"
#include "qylang_export.h"

namespace qylang {

class QYLANG_API ReshapeBuilder : public IRBuilder {
 public:
  ReshapeBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
                 std::vector<int> reshape_param);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

  // The output shape that the codes give for an input shape.
  static std::vector<int> resolve(const std::vector<int>& in, const std::vector<int>& codes);

 private:
  std::vector<int> reshape_param_;
  std::vector<int> input_shape_;
};

}  // namespace qylang

#endif  // QYLANG_RESHAPE_BUILDER_H_
