// The spatial axes of [N, C, H, W] zero-padded and cut into blocks whose
// positions move into the batch axis.
#ifndef QYLANG_SPACE_TO_BATCH_BUILDER_H_
#define QYLANG_SPACE_TO_BATCH_BUILDER_H_

#include <vector>

#include "ir_builder.h"
#include "ops_resample.h"

namespace qylang {

class SpaceToBatchBuilder : public IRBuilder {
 public:
  SpaceToBatchBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
                      std::vector<int> block_size, std::vector<int> pad);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

 private:
  template <typename T>
  void compute(const T* src, T* dst);

  std::vector<int> block_size_;
  std::vector<int> pad_;
};

}  // namespace qylang

#endif  // QYLANG_SPACE_TO_BATCH_BUILDER_H_
