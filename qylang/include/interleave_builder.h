// Two tensors of one shape merged along an axis, step slices from each in
// turn; the output's extent on that axis is twice the inputs'.
#ifndef QYLANG_INTERLEAVE_BUILDER_H_
#define QYLANG_INTERLEAVE_BUILDER_H_

#include <vector>

#include "ir_builder.h"
#include "qylang_export.h"

namespace qylang {

class InterleaveBuilder : public IRBuilder {
 public:
  InterleaveBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
                    int axis, int step);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

 private:
  template <typename T>
  void compute();

  int axis_;
  int step_;
};

QYLANG_API void interleave(const Tensor& tensor_i0, const Tensor& tensor_i1, Tensor& tensor_o,
                           int axis, int step);

}  // namespace qylang

#endif  // QYLANG_INTERLEAVE_BUILDER_H_
