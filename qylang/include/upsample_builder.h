// Nearest-neighbour enlargement of the two spatial axes of [N, C, H, W]
// by an integer factor.
#ifndef QYLANG_UPSAMPLE_BUILDER_H_
#define QYLANG_UPSAMPLE_BUILDER_H_

#include <vector>

#include "ir_builder.h"
#include "ops_resample.h"

namespace qylang {

class UpsampleBuilder : public IRBuilder {
 public:
  UpsampleBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
                  int scale);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

 private:
  template <typename T>
  void compute();

  int scale_;
};

}  // namespace qylang

#endif  // QYLANG_UPSAMPLE_BUILDER_H_
