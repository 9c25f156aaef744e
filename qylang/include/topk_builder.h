// The k largest or smallest values along one axis with their positions.
#ifndef QYLANG_TOPK_BUILDER_H_
#define QYLANG_TOPK_BUILDER_H_

#include <vector>

#include "ir_builder.h"
#include "ops_resample.h"

namespace qylang {

class TopkBuilder : public IRBuilder {
 public:
  TopkBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs, int k,
              int dim, bool descending);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

 private:
  template <typename T>
  void compute();

  // After reshape: the count kept per line, -1 for the whole axis.
  int k_;
  int dim_;
  bool descending_;
  // The count as given; reshape derives k_ from it on every run.
  int k_given_;
};

}  // namespace qylang

#endif  // QYLANG_TOPK_BUILDER_H_
