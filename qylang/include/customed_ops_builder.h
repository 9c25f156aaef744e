// Custom CPU operations: an operator computed by the host CPU-operator
// library and compiled as a CPU layer of the user kind.
#ifndef QYLANG_CUSTOMED_OPS_BUILDER_H_
#define QYLANG_CUSTOMED_OPS_BUILDER_H_

#include <vector>

#include "ir_builder.h"
#include "qylang_export.h"

namespace qylang {

class CustomedOpsBuilder : public IRBuilder {
 public:
  CustomedOpsBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
                     void* param, int param_size)
      : IRBuilder(inputs, outputs), param_(param), param_size_(param_size) {}

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

 private:
  void* param_;
  int param_size_;
};

// param points at param_size bytes (1 to 12) of the user record.
QYLANG_API void customed_ops(std::vector<Tensor*> tensor_i, std::vector<Tensor*> tensor_o,
                             void* param, int param_size);

}  // namespace qylang

#endif  // QYLANG_CUSTOMED_OPS_BUILDER_H_
