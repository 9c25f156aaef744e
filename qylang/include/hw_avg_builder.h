// Division of a four-axis tensor by the product of a run-time height and
// width held in a two-element tensor.
#ifndef QYLANG_HW_AVG_BUILDER_H_
#define QYLANG_HW_AVG_BUILDER_H_

#include <vector>

#include "ir_builder.h"
#include "ops_elementwise.h"

namespace qylang {

class HWAvgBuilder : public IRBuilder {
 public:
  HWAvgBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs, int32 mode);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

 private:
  int32 mode_;
};

}  // namespace qylang

#endif  // QYLANG_HW_AVG_BUILDER_H_
