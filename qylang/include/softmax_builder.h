// Float softmax along any one axis: one softmax layer when compiling, the
// FLOAT32 host reference when computing.
#ifndef QYLANG_SOFTMAX_BUILDER_H_
#define QYLANG_SOFTMAX_BUILDER_H_

#include <vector>

#include "ir_builder.h"
#include "ops_elementwise.h"

namespace qylang {

class SoftmaxBuilder : public IRBuilder {
 public:
  SoftmaxBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs, int axis);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

  template <typename T>
  void calc(const T* input, T* output);
  template <typename T>
  static T get_max_value();

 private:
  // OUTER, N and INNER: the sizes before, at and after the axis.
  void counts(int64* outer, int* n, int64* inner) const;

  int axis_;
};

}  // namespace qylang

#endif  // QYLANG_SOFTMAX_BUILDER_H_
