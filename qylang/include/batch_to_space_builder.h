// Blocks of the batch of [N, C, H, W] moved into the spatial axes, then
// cropped at both ends of height and width.
#ifndef QYLANG_BATCH_TO_SPACE_BUILDER_H_
#define QYLANG_BATCH_TO_SPACE_BUILDER_H_

#include <vector>

#include "ir_builder.h"
#include "ops_resample.h"

namespace qylang {

class BatchToSpaceBuilder : public IRBuilder {
 public:
  BatchToSpaceBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
                      std::vector<int> block_size, std::vector<int> crop_size);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

 private:
  template <typename T>
  void compute(const T* src, T* dst);

  std::vector<int> block_size_;
  std::vector<int> crop_size_;
};

}  // namespace qylang

#endif  // QYLANG_BATCH_TO_SPACE_BUILDER_H_
