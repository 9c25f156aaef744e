// Sorting along one axis: the permutation (argsort) and, in SORT mode, the
// sorted values as FLOAT32.
#ifndef QYLANG_SORT_BUILDER_H_
#define QYLANG_SORT_BUILDER_H_

#include <vector>

#include "ir_builder.h"
#include "ops_resample.h"

namespace qylang {

class SortBuilder : public IRBuilder {
 public:
  SortBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
              SortType mode, int dim, bool stable, bool descending);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

 private:
  template <typename T>
  void compute();

  const SortType mode_;
  const int dim_;
  const bool stable_;
  const bool descending_;
};

}  // namespace qylang

#endif  // QYLANG_SORT_BUILDER_H_
