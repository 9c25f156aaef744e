// Group normalization of float32 tensors: each batch item's channels split
// into equal groups, each normalised by its own statistics, then an optional
// per-channel scale and bias.
#ifndef QYLANG_GROUP_NORM_BUILDER_H_
#define QYLANG_GROUP_NORM_BUILDER_H_

#include <vector>

#include "batch_norm_builder.h"
#include "ir_builder.h"
#include "qylang_export.h"

namespace qylang {

class GroupNormBuilder : public IRBuilder {
 public:
  GroupNormBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
                   const NormParam& param, int groups);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

  template <typename T>
  void calc();

 private:
  float eps_;
  float scale_;
  bool use_global_stats_;
  int groups_;
  int n, c, inner;
};

QYLANG_API void group_norm(std::vector<Tensor*> inputs, std::vector<Tensor*> outputs, int groups,
                           const NormParam& param);

}  // namespace qylang

#endif  // QYLANG_GROUP_NORM_BUILDER_H_
