// Unary activations and element-wise math (the ActiveType table) of float,
// fp16, bf16 and integer tensors: one active or relu layer when compiling,
// the host reference in the input's own precision when computing.
#ifndef QYLANG_ACTIVE_BUILDER_H_
#define QYLANG_ACTIVE_BUILDER_H_

#include <vector>

#include "ir_builder.h"
#include "ops_elementwise.h"

namespace qylang {

class ActiveBuilder : public IRBuilder {
 public:
  ActiveBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
                int active_type, std::vector<float> params);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

  // Applies the activation to count elements in index order; input and
  // output may be one buffer.
  template <typename T>
  void compute(const T* input, T* output, int64 count);

 private:
  template <typename T>
  T apply(T x) const;

  int active_type_;
  std::vector<float> params_;
};

}  // namespace qylang

#endif  // QYLANG_ACTIVE_BUILDER_H_
